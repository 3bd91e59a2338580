#pragma once
#include <QString>

// What a picture is for its roll, whatever its name or folder: two digests.
// `file` is of every byte ("sha256:<hex>"); `image` is of the image data
// without the metadata a rotation of ours writes ("image-sha256:<hex>"): for
// a JPEG every segment but the APPn and comment ones, then the scan data; for
// a TIFF structure (TIFF, CR2, DNG ...) every byte but IFD0's orientation
// value. Formats without such a digest leave `image` empty and their file
// digest stands for it. A turned picture keeps its image digest, so it stays
// the picture the roll holds; any other change makes it another picture.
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
  // when it is not a readable regular file.
  static PictureContent of(const QString& picturePath);

  // Whether the picture as it was before a turn of ours has the file digest
  // `fileDigest` (an earlier version recorded the whole file only): with
  // another orientation value where it stands (IFD0 of its TIFF structure,
  // or of a JPEG's Exif block: a turn in place), or a JPEG without its Exif
  // block (the turn of one that had none adds it). Reads the whole file.
  static bool turnedFrom(const QString& picturePath, const QString& fileDigest);

  bool operator==(const PictureContent&) const = default;
};
