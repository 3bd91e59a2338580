// Folder bookmark data as stored in the settings.
#include <QDir>

#include "FuzzSupport.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

QList<QByteArray> fuzz::seeds() {
  QList<QByteArray> out;
  fuzz::setUpOnce();
  const QString dir = QDir::homePath();  // the sandbox's
  if (auto b = Bookmark::create(dir)) out << *b;
  out << UserDefaults::toBinaryPlist(QVariantMap{{"path", dir + "/none"}, {"device", 2049}, {"inode", 12345}});
  // A folder gone from its path, looked for beside it by what proves it the same.
  out << UserDefaults::toBinaryPlist(
      QVariantMap{{"path", dir + "/none"}, {"device", 2049}, {"inode", 12345}, {"born", 1700000000000000000LL}});
  out << UserDefaults::toXmlPlist(QVariantMap{{"path", dir}});
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  Bookmark::resolve(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  return 0;
}
