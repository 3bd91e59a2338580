#pragma once
#include <QByteArray>
#include <QString>

// What a picture is for its roll, whatever its name or folder: two digests.
// `file` is of every byte ("sha256:<hex>"); `image` is of the image data
// without the metadata a rotation of ours writes ("image-sha256:<hex>"): for
// a JPEG every segment but the APPn and comment ones, then the scan data; for
// a TIFF structure (TIFF, CR2, DNG ...) every byte but IFD0's orientation
// value. Formats without such a digest leave `image` empty and their file
// digest stands for it. A turned picture keeps its image digest, so it stays
// the picture the roll holds; any other change makes it another picture.
// Where our own rewrite changes more than that (a BMP's pixels turned, a
// TIFF given its orientation entry), the rewrite is recorded (recordRewrite)
// and the content written keeps the picture's key as `image`: an image
// digest, or the whole digest of the file it was made from.
struct PictureContent {
  QString image;
  QString file;

  bool isEmpty() const { return file.isEmpty(); }
  // The digest that says which picture this is.
  const QString& key() const { return image.isEmpty() ? file : image; }
  // The same picture (its key), whatever its metadata.
  bool samePicture(const PictureContent& other) const;

  // "image-sha256:<hex>#sha256:<hex>", or "sha256:<hex>"; empty when unknown.
  // Index images carry it, and the roll's records at the end of their local
  // file id, after a "#".
  QString text() const;
  // A text as text() writes it; an earlier version's "sha256:<hex>" too.
  static PictureContent fromText(const QString& text);
  // The content at the end of a record's local file id ("...#<text>"); empty
  // when the record carries none.
  static PictureContent fromTail(const QString& localFileId);

  // Reads the file (twice where it has an image digest): workers only. Empty
  // when it is not a readable regular file. A content our rewrite made is
  // the picture it was made from.
  static PictureContent of(const QString& picturePath);
  // The same of bytes in memory.
  static PictureContent ofBytes(const QByteArray& bytes);

  // Our rewrite of a picture is about to put `after` where `before` was: the
  // picture stays the one it was, whatever the format does to its bytes.
  // Recorded in the data folder under `after`'s file digest when its own
  // digests would not tell it (any copy of those bytes is that picture).
  // False, and said in the log, when it could not be recorded. Workers only.
  static bool recordRewrite(const QByteArray& before, const QByteArray& after);

  // Whether the picture as it was before a turn of ours has the file digest
  // `fileDigest` (an earlier version recorded the whole file only): with
  // another orientation value where it stands (IFD0 of its TIFF structure,
  // or of a JPEG's Exif block: a turn in place), or a JPEG without its Exif
  // block (the turn of one that had none adds it). Reads the whole file.
  static bool turnedFrom(const QString& picturePath, const QString& fileDigest);

  bool operator==(const PictureContent&) const = default;
};
