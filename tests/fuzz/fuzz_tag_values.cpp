// Tag values other programs write into a file's "user.xdg.tags" attribute,
// as the labels read and write them back: any bytes, not always UTF-8.
// Written back as read, every distinct piece keeps its bytes and its place;
// with one tag taken away, only the pieces that read as it go.
#include "FuzzSupport.h"
#include "platform/FileTags.h"

namespace {

QList<QByteArray> distinctPieces(const QByteArray& value) {
  QList<QByteArray> out;
  for (const QByteArray& piece : value.split(','))
    if (!piece.isEmpty() && !out.contains(piece)) out << piece;
  return out;
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {"红色,蓝色,Project X",        "a,,a,b,",     QByteArray("\xff,\xef\xbf\xbd,x", 8),
          QByteArray("\xef\xbf\xbd,\xff\xfe,\xff", 9), "Green\n6,Red\n0", QByteArray("a\0b,c", 5),
          "\xef\xbb\xbf,\xef\xbb\xbf" "a,a"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray value(reinterpret_cast<const char*>(data), qsizetype(size));
  const QStringList tags = FileTags::tagsOfAttribute(value);
  for (const QString& tag : tags) fuzz::check(!tag.isEmpty() && !tag.contains(','), "a tag read is empty or holds a comma");

  const QList<QByteArray> pieces = distinctPieces(value);
  fuzz::check(FileTags::attributeFor(tags, value) == pieces.join(','), "a tag written back as read changed the attribute");

  if (tags.isEmpty()) return 0;
  const QString gone = tags[qsizetype(size) % tags.size()];
  QStringList kept = tags;
  kept.removeAll(gone);
  QList<QByteArray> expected;
  for (const QByteArray& piece : pieces)
    if (FileTags::tagsOfAttribute(piece).value(0) != gone) expected << piece;
  fuzz::check(FileTags::attributeFor(kept, value) == expected.join(','), "taking one tag away changed another's bytes");
  return 0;
}
