#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Every list of image file kinds the application uses, in one place. The
// lists differ on purpose; each says why. Extensions are lower case, no dot.
// Adding a format: the decoder (ImageSource) first, then the lists below
// that should show, protect or turn it.

// What ImageSource can decode; recognised from the file's first bytes.
enum class ImageFormat { unknown, jpeg, png, gif, bmp, tiff, webp, heif, raw };

namespace ImageFormats {

// Pictures the browser lists and decodes through Qt's plugins or libheif.
// RAW files are not here: only the ones in listedRawExtensions() are listed.
inline const QStringList& standardImageExtensions() {
  static const QStringList list{"jpg", "jpeg", "png", "heic", "heif", "tiff", "tif", "bmp", "gif", "webp"};
  return list;
}

// Pictures the HOME tab's flow lists: the standard ones less "heif", and no
// RAW files (the flow shows finished pictures; RAW culling is the browse modes').
inline const QStringList& flowImageExtensions() {
  static const QStringList list{"jpg", "jpeg", "png", "heic", "tiff", "tif", "bmp", "gif", "webp"};
  return list;
}

// A roll's pictures: the standard ones and Canon's two RAW kinds. The
// creative project counts them and the roll sync indexes them, so both see
// the same pictures in a roll folder.
inline const QStringList& rollPictureExtensions() {
  static const QStringList list = standardImageExtensions() + QStringList{"cr2", "cr3"};
  return list;
}

// RAW files the browser lists beside the standard ones: only CR2, the one RAW
// kind whose orientation can be changed in the file itself.
inline const QStringList& listedRawExtensions() {
  static const QStringList list{"cr2"};
  return list;
}

// Every file the browser lists: the two lists above.
inline const QStringList& browsableExtensions() {
  static const QStringList list = standardImageExtensions() + listedRawExtensions();
  return list;
}

// Every camera RAW kind LibRaw reads. TIFF-structured RAW files (CR2, NEF,
// DNG, ARW, ...) start like a TIFF, so this list, not the content, tells them
// from a plain TIFF.
inline const QStringList& rawExtensions() {
  static const QStringList list{"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf", "rw2",
                                "raf", "pef", "srw", "x3f", "3fr", "iiq", "erf", "mef", "mos", "kdc", "rwl"};
  return list;
}

inline bool isRawExtension(const QString& suffix) { return rawExtensions().contains(suffix.toLower()); }

// ISO base media brands of HEIF/AVIF stills (the "ftyp" box); "crx " is CR3.
inline const QList<QByteArray>& heifBrands() {
  static const QList<QByteArray> list{"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
  return list;
}

// Video kinds a folder's access repair also covers: photographers' cards hold
// clips beside the pictures, and they need the same access. The card import
// takes these same kinds off a card.
inline const QStringList& videoExtensions() {
  static const QStringList list{"mp4", "mov", "m4v", "avi", "mkv", "hevc", "prores"};
  return list;
}

// RAW kinds the directory map counts as pictures beside the standard ones.
// The map counts names and never decodes, so this is its own table of camera
// RAW endings, not rawExtensions() (what LibRaw reads): it has the generic
// "raw" and "mrw" and lacks a few rarer kinds LibRaw reads.
inline const QStringList& dirMapRawExtensions() {
  static const QStringList list{"raw", "cr2", "cr3", "nef", "arw", "orf", "rw2", "dng", "raf",
                                "srw", "3fr", "kdc", "mef", "mrw", "pef", "mos", "rwl", "sr2"};
  return list;
}

// Pictures the directory map counts: the standard ones and its RAW kinds.
inline const QStringList& dirMapImageExtensions() {
  static const QStringList list = standardImageExtensions() + dirMapRawExtensions();
  return list;
}

// Videos the directory map counts: by name only, so every common container,
// wider than videoExtensions() (which the access repair and the card import
// act on).
inline const QStringList& dirMapVideoExtensions() {
  static const QStringList list{"mov", "mp4", "m4v", "avi", "mkv", "wmv", "flv", "mts", "m2ts", "mpg", "mpeg", "webm"};
  return list;
}

// RAW kinds the folder merge gathers beside the pictures it takes: the main
// makers' current kinds (Canon, Nikon, Sony, Panasonic, Olympus, Fujifilm,
// DNG). It gathers a shoot's pictures, so it is narrower than rawExtensions()
// (what LibRaw reads) and has no generic "raw".
inline const QStringList& mergeRawExtensions() {
  static const QStringList list{"cr2", "cr3", "nef", "arw", "rw2", "orf", "raf", "dng"};
  return list;
}

// RAW kinds a favourite copy may have when its PNG is paired back with it:
// the merge's kinds and the generic "raw", which a favourite may come from.
inline const QStringList& favouriteRawExtensions() {
  static const QStringList list{"raw", "cr2", "cr3", "nef", "arw", "orf", "rw2", "dng", "raf"};
  return list;
}

// Files whose access the permission repair fixes: standard pictures and video
// (RAW files are not repaired).
inline const QStringList& mediaExtensions() {
  static const QStringList list = standardImageExtensions() + videoExtensions();
  return list;
}

// Files a rotation changes on disk: JPEG/TIFF and CR2 get a new orientation
// value, BMP (no orientation value, lossless) gets its pixels turned.
inline const QStringList& rotatableExtensions() {
  static const QStringList list{"jpg", "jpeg", "tiff", "tif", "bmp", "cr2"};
  return list;
}

// RAW files whose rotation is only shown on screen (a display override), the
// file untouched: changing them would need a writer for each maker's layout.
// CR2 is here too but is turned on disk first (rotatableExtensions()).
inline const QStringList& rawDisplayRotationExtensions() {
  static const QStringList list{"cr2", "cr3", "nef", "arw", "rw2", "orf", "dng"};
  return list;
}

// Camera RAW endings by brand for the folder tools (RAW pick, clean-up).
// Unlike the lists above, dotted and case-sensitive: tools that copy or trash in bulk leave ".Cr2" alone.
struct RawBrandEndings {
  QString brand;
  QStringList endings;  // lower-case form first, then upper-case
};
inline const QList<RawBrandEndings>& folderToolRawEndingsByBrand() {
  static const QList<RawBrandEndings> table{
      {"Canon", {".cr2", ".CR2", ".cr3", ".CR3", ".crw", ".CRW"}},
      {"Nikon", {".nef", ".NEF", ".nrw", ".NRW"}},
      {"Sony", {".arw", ".ARW", ".srw", ".SRW", ".srf", ".SRF", ".sr2", ".SR2"}},
      {"Fujifilm", {".raf", ".RAF", ".rwz", ".RWZ"}},
      {"Olympus", {".orf", ".ORF"}},
      {"Panasonic", {".rw2", ".RW2"}},
      {"Leica", {".dng", ".DNG", ".rwl", ".RWL"}},
      {"Adobe", {".dng", ".DNG"}},
      {"Hasselblad", {".3fr", ".3FR", ".fff", ".FFF"}},
      {"Phase One", {".iiq", ".IIQ", ".cap", ".CAP"}},
      {"Pentax", {".pef", ".PEF", ".dng", ".DNG"}},
      {"Sigma", {".x3f", ".X3F"}},
      {"Generic", {".raw", ".RAW", ".bay", ".BAY", ".dcs", ".DCS", ".dcr", ".DCR", ".drf", ".DRF", ".k25",
                   ".K25", ".kdc", ".KDC", ".mos", ".MOS", ".mrw", ".MRW", ".r3d", ".R3D", ".srw", ".SRW"}},
  };
  return table;
}

// The distinct endings of the table above, in table order.
inline const QStringList& folderToolRawEndings() {
  static const QStringList list = [] {
    QStringList out;
    for (const auto& row : folderToolRawEndingsByBrand())
      for (const auto& ending : row.endings)
        if (!out.contains(ending)) out << ending;
    return out;
  }();
  return list;
}

// True when the name ends with one of the endings (a plain suffix test).
inline bool hasFolderToolRawEnding(const QString& fileName) {
  for (const auto& ending : folderToolRawEndings())
    if (fileName.endsWith(ending, Qt::CaseSensitive)) return true;
  return false;
}

// The first brand in table order with an ending the name ends with, else
// "Unknown". Shared endings (".dng", ".srw") name the first such brand.
inline QString folderToolRawBrand(const QString& fileName) {
  for (const auto& row : folderToolRawEndingsByBrand())
    for (const auto& ending : row.endings)
      if (fileName.endsWith(ending, Qt::CaseSensitive)) return row.brand;
  return QStringLiteral("Unknown");
}

}  // namespace ImageFormats
