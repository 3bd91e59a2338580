#pragma once
#include <QByteArray>
#include <QString>

// Writes image metadata back into files without re-encoding pixels. Files
// keep their inode, so owner, mode and extended attributes (colour labels)
// stay with them.
namespace ImageMetadataWriter {

// Sets the EXIF/TIFF orientation code (1..8) of a JPEG or TIFF-structured
// file (TIFF, DNG, ...). An existing value is overwritten where it stands
// (2 or 4 bytes); a file without one, or with an XMP copy of it, is rewritten
// by exiv2 with only the orientation changed. False with `error` set when the
// file is not such an image or cannot be written; the file is then as before.
bool writeOrientation(const QString& path, int orientation, QString* error = nullptr);

// Replaces the content of the existing file `path` with `data` in place. The
// old content is kept in a hidden file beside it until the new content is on
// disk, and written back if the write fails.
bool replaceContents(const QString& path, const QByteArray& data, QString* error = nullptr);

}  // namespace ImageMetadataWriter
