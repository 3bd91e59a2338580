#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

class QFileDevice;
namespace WriteBack {
class File;
}

// Writes image metadata back into files without re-encoding pixels. Files
// keep their inode, so owner, mode and extended attributes (colour labels)
// stay with them.
namespace ImageMetadataWriter {

// Sets the EXIF/TIFF orientation code (1..8) of a JPEG or TIFF-structured
// file (TIFF, DNG, ...). An existing value is overwritten where it stands
// (2 or 4 bytes); a file without one, or with an XMP copy of it, is rewritten
// by exiv2 with only the orientation changed. False with `error` set when the
// file is not such an image or cannot be written; the file is then as before.
// `code` gets the errno when the file system refused (ENOSPC ...), else 0:
// the text's words may be translated, the number is not.
bool writeOrientation(const QString& path, int orientation, QString* error = nullptr, int* code = nullptr);
// The same on a file opened for reading and writing before the caller looked
// at it: what is written goes only over the file that was opened. Another
// program's save since then (by rename or in place) stays, and the call
// fails with `code` WriteBack::kChangedElsewhere. `beforeWrite`, when set, is
// given the whole content as read and as it will be, once, just before the
// write.
using BeforeWrite = std::function<void(const QByteArray& before, const QByteArray& after)>;
bool writeOrientation(WriteBack::File& file, int orientation, QString* error = nullptr, int* code = nullptr,
                      const BeforeWrite& beforeWrite = {});

// IFD0's Orientation entry (tag 274) of a TIFF structure (TIFF, CR2, DNG,
// the Exif block of a JPEG), read by hand. The one place that decides whether
// the value may be overwritten in place: an IFD0 or entry that is out of
// bounds or malformed is damage, and nothing may be written then.
struct OrientationField {
  enum class Status {
    found,       // type, count, valueOffset and value are set
    tooShort,    // no room for a TIFF header
    byteOrder,   // neither "II" nor "MM"
    magic,       // not 42 (magic)
    ifdOutside,  // IFD0 (ifd0) is not within the bytes given
    entryCount,  // IFD0 claims an impossible number of entries (entries)
    missing,     // no Orientation entry
    malformed,   // the entry is not one SHORT or LONG (type, count)
  };
  Status status = Status::tooShort;
  bool littleEndian = true;
  quint32 magic = 0;
  quint32 ifd0 = 0;  // from the start of the structure, as stored
  quint32 entries = 0;
  quint16 type = 0;
  quint32 count = 0;
  qint64 valueOffset = 0;  // of the value field, from the start of the bytes given
  quint32 value = 0;

  // IFD0 or the entry is malformed (not merely absent or not TIFF).
  bool isDamage() const;
  QString damageText() const;
};

// Whether an error text of writeOrientation says the file's orientation
// data or the structure leading to it is damaged (rather than that the file
// system refused, or that the file is no such image).
bool isDamageError(const QString& error);

// Reads the TIFF structure that starts at `base` in `bytes` and ends at `end`
// (the structure's end in the file; -1: the end of `bytes`). `bytes` may hold
// only a prefix of the file: IFD0 must lie in it, and entries past it end the
// search, while entry counts that do not fit before `end` are damage.
OrientationField findOrientationField(const QByteArray& bytes, qint64 base = 0, qint64 end = -1);

// Overwrites the value of a found SHORT or LONG entry of the open `file` with
// `orientation`, in the file's byte order and width, and flushes it to disk.
// Nothing else of the file is written.
bool writeOrientationField(QFileDevice& file, const OrientationField& field, int orientation,
                           QString* error = nullptr, int* code = nullptr);

// Overwrites the value of a found entry of the held `file` (opened for
// writing, `field` found in what it read) once it is still the file read.
bool writeOrientationField(WriteBack::File& file, const OrientationField& field, int orientation,
                           QString* error = nullptr, int* code = nullptr);

// Replaces the content of the held `file` (opened for writing, its content
// `old` as read through it) with `data` in place, once it is still the file
// read. The old content is kept in a hidden file beside it until the new
// content is on disk, and written back if the write fails.
bool replaceContents(WriteBack::File& file, const QByteArray& old, const QByteArray& data, QString* error = nullptr,
                     int* code = nullptr);

}  // namespace ImageMetadataWriter
