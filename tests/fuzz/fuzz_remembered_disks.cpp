// The remembered disks store (an array of JSON objects in the settings).
#include "FuzzSupport.h"
#include "cards/RememberedDisk.h"

// Two inputs: a list of two records, then an empty list. Both come from the encoder, so they begin
// as text in the store's own form.
QList<QByteArray> fuzz::seeds() {
  RememberedDisk d;
  d.id = QStringLiteral("5E2A-91C3");
  d.name = QStringLiteral("EOS_DIGITAL");
  d.lastKnownMountPath = QStringLiteral("/media/user/EOS_DIGITAL");
  d.rememberedAt = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
  d.lastEjectedAt = QDateTime::fromSecsSinceEpoch(1765003600, Qt::UTC);
  d.format = QStringLiteral("exfat");
  d.totalCapacity = 128000000000;
  d.availableCapacity = 64000000000;
  d.vendor = QStringLiteral("SanDisk");
  d.readSpeed = 300;
  d.cameraType = QStringLiteral("Canon");
  // A copy of the full record under its own id, with three optional values reset. One seed thus
  // holds each of those values both present and absent.
  RememberedDisk plain = d;
  plain.id = QStringLiteral("0001-0002");
  plain.lastEjectedAt.reset();
  plain.vendor.reset();
  plain.readSpeed.reset();
  return {RememberedDiskCoding::encode({d, plain}), RememberedDiskCoding::encode({})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const auto decoded = RememberedDiskCoding::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  for (const RememberedDisk& d : decoded.disks) {
    fuzz::check(d.rememberedAt.isValid(), "a remembered disk was read with no valid date");
    // An absent eject date is fine; only one that is present and invalid fails.
    fuzz::check(!d.lastEjectedAt || d.lastEjectedAt->isValid(), "an eject date was read that is no date");
  }
  // Only the number of records is compared, so this catches a record that the encoder writes but
  // the decoder then drops.
  const auto again = RememberedDiskCoding::decode(RememberedDiskCoding::encode(decoded.disks));
  fuzz::check(again.disks.size() == decoded.disks.size(), "read disks do not read back");
  return 0;
}
