// The mount table (/proc/self/mountinfo) as the disk monitor reads it. Mount
// points carry card labels, which may hold any byte but '/' and NUL: a
// label from the input, escaped as the kernel writes it, must come back as
// that label, wherever in the table it stands.
#include <QFile>

#include "FuzzSupport.h"
#include "cards/device/DiskDeviceSource.h"

namespace {

// The kernel's escaping of a path field: blank, tab, newline and backslash
// as three octal digits.
QByteArray escaped(const QByteArray& field) {
  QByteArray out;
  for (char c : field) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
      out += '\\' + QByteArray::number(quint8(c), 8).rightJustified(3, '0');
    else
      out += c;
  }
  return out;
}

QByteArray mountLine(const QByteArray& mountPoint) {
  return "412 29 8:17 / " + escaped(mountPoint) + " rw,nosuid,nodev,relatime shared:231 - exfat /dev/sdb1 rw,uid=1000\n";
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  const QByteArray table =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "25 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8000k\n" +
      mountLine("/media/user/EOS_DIGITAL") + mountLine("/media/user/NO NAME") +
      mountLine("/run/media/user/相机 卡\\1") +
      "500 29 0:55 / /media/user/fuse rw - fuse.exfat-fuse /dev/loop3 rw,user_id=0\n"
      "bad line\n";
  // After the table, a NUL, then a label to place in it.
  return {table, table + '\0' + "EOS_DIGITAL", QByteArray("\0a\tb\nc\\d e", 11)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const qsizetype nul = bytes.indexOf('\0');
  const QByteArray table = nul < 0 ? bytes : bytes.left(nul);
  const QList<MountEntry> entries = MountTable::parse(table);
  fuzz::check(entries.size() <= table.count('\n') + 1, "more mounts than lines");
  if (nul < 0) return 0;

  QByteArray label = bytes.mid(nul + 1);
  label.replace('/', "").replace('\0', "");
  if (label.isEmpty()) return 0;
  const QByteArray mountPoint = "/media/user/" + label;
  // The card's line among the others (cut at a line's end): read back as it was.
  const qsizetype cut = table.lastIndexOf('\n', table.size() / 2) + 1;
  const QByteArray withCard = table.left(cut) + mountLine(mountPoint) + table.mid(cut);
  const QList<MountEntry> read = MountTable::parse(withCard);
  const MountEntry expected{QFile::decodeName(mountPoint), QStringLiteral("/dev/sdb1"), QStringLiteral("exfat")};
  fuzz::check(read.contains(expected), "a card's label does not come back from the mount table");
  return 0;
}
