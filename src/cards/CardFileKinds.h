#pragma once
#include <QString>
#include <QStringList>

#include "platform/ImageFormats.h"

// Which card files an import takes and where they go. RAW and video kinds
// are the application's own lists (platform/ImageFormats.h): every RAW kind
// LibRaw reads and every clip kind a camera card holds. They are wider on
// purpose than the short lists a card import started with (nine RAW and five
// video kinds, most of them Canon's and Apple's), so that no camera's RAW
// file or clip that the application knows is left on the card; what is left
// (HEIF, sidecars, ...) the import dialog counts. JPG stays its own list: the
// roll's "JPG" folder receives camera JPEGs only.
namespace CardFileKinds {

enum class Kind { none, jpg, raw, video };

inline const QStringList& jpgExtensions() {
  static const QStringList list{"jpg", "jpeg"};
  return list;
}

inline QString lowerSuffix(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  return dot <= slash ? QString() : fileName.mid(dot + 1).toLower();
}

inline Kind kindOf(const QString& fileName) {
  const QString s = lowerSuffix(fileName);
  if (s.isEmpty()) return Kind::none;
  if (jpgExtensions().contains(s)) return Kind::jpg;
  if (ImageFormats::rawExtensions().contains(s)) return Kind::raw;
  if (ImageFormats::videoExtensions().contains(s)) return Kind::video;
  return Kind::none;
}

}  // namespace CardFileKinds
