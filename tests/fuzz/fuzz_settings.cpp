// Settings file (XML or binary property list) as read at start.
#include <QFile>

#include "FuzzSupport.h"
#include "platform/UserDefaults.h"

QList<QByteArray> fuzz::seeds() {
  const QVariantMap sample{{"QEL_LastFolder", "/media/card/DCIM"},
                           {"count", 12},
                           {"ratio", 1.5},
                           {"on", true},
                           {"blob", QByteArray("\x01\x02", 2)},
                           {"list", QVariantList{"a", QVariantMap{{"k", 1}}}}};
  return {UserDefaults::toXmlPlist(sample), UserDefaults::toBinaryPlist(sample), UserDefaults::toXmlPlist(QVariantMap{})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  bool ok = false;
  const QVariant value = UserDefaults::fromPlistData(bytes, &ok);
  fuzz::check(ok || !value.isValid(), "a refused input returned a value");
  if (ok && value.typeId() == QMetaType::QVariantMap) {
    // What was read must survive the next save and start.
    bool again = false;
    UserDefaults::fromPlistData(UserDefaults::toXmlPlist(value), &again);
    fuzz::check(again, "settings read from a file cannot be read back after saving");
  }
  // The start-up path itself, now and then (it touches the disk).
  if (size > 0 && data[0] % 16 == 0) {
    const QString path = fuzz::writeTemp(bytes, QStringLiteral("plist"));
    UserDefaults defaults(path);
    defaults.set(QStringLiteral("fuzz"), 1);
    QFile::remove(path);
  }
  return 0;
}
