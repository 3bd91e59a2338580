// A bundle's Contents/Info.plist.
#include "FuzzSupport.h"
#include "repertoire/KelvraBundleManager.h"

QList<QByteArray> fuzz::seeds() {
  // One seed has a description and the other keeps the defaults, so mutation starts from both
  // forms.
  KelvraBundleManager::BundleMetadata m;
  m.description = QStringLiteral("card 1");
  KelvraBundleManager::BundleMetadata plain;
  return {m.toXmlPlist(), plain.toXmlPlist()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  QString error;
  const auto m =
      KelvraBundleManager::BundleMetadata::fromPlistData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
  fuzz::check(m || !error.isEmpty(), "a refused Info.plist gave no reason");
  // The result is dropped: this only runs the writer on values that came from the input.
  if (m) m->toXmlPlist();
  return 0;
}
