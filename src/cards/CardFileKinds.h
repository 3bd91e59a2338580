#pragma once
#include <QString>
#include <QStringList>

#include "platform/ImageFormats.h"

// Which card files an import takes and where they go. RAW and video kinds
// are the application's own lists (platform/ImageFormats.h), so a maker's RAW
// kind that the browser knows is never left on the card. JPG stays its own
// list: the roll's "JPG" folder receives camera JPEGs only.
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
