// Folder bookmark data as stored in the settings.
#include "FuzzSupport.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

QList<QByteArray> fuzz::seeds() {
  QList<QByteArray> out;
  if (auto b = Bookmark::create(QStringLiteral("/tmp"))) out << *b;
  out << UserDefaults::toBinaryPlist(QVariantMap{{"path", "/tmp/none"}, {"device", 2049}, {"inode", 12345}});
  out << UserDefaults::toXmlPlist(QVariantMap{{"path", "/tmp"}});
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  Bookmark::resolve(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  return 0;
}
