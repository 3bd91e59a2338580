// The in-place CR2 orientation patch: it changes at most the value's bytes.
#include "FuzzSupport.h"
#include "services/images/ImageRotateService.h"

QList<QByteArray> fuzz::seeds() {
  // A minimal little-endian TIFF/CR2 header: IFD0 with one Orientation SHORT = 1.
  QByteArray le("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 26);
  QByteArray be("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x04\0\0\0\x01\0\0\0\x06\0\0\0\0", 26);
  return {le + QByteArray("CR\x02\0", 4), be};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString path = fuzz::writeTemp(bytes, QStringLiteral("cr2"));
  const auto r = ImageRotateService::shared().patchCR2Orientation(path);
  const QByteArray after = fuzz::readFile(path);
  fuzz::check(after.size() == bytes.size(), "the patch changed the file's size");
  int differing = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) differing += bytes[i] != after[i];
  fuzz::check(differing <= 4, "the patch changed more than the orientation value");
  fuzz::check(r.patched || differing == 0, "a refused patch changed the file");
  return 0;
}
