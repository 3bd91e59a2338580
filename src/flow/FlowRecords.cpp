/*
 * Supplies the file-name test, number text, equality and hashes behind the flow's records. Each
 * hash uses only fields that equality compares, so equal records hash alike.
 */
#include "flow/FlowRecords.h"

#include <QHash>
#include <QLocale>

#include "platform/ImageFormats.h"

bool isFlowImageFile(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  return ImageFormats::flowImageExtensions().contains(fileName.mid(dot + 1).toLower());
}

QString decimalText(double value) {
  QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  // 1532 gains ".0" and 0.5 stays; the letters catch "nan" and "inf", which must not get a
  // fraction.
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('n')) && !text.contains(QLatin1Char('i')))
    text += QStringLiteral(".0");
  return text;
}

size_t qHash(const ImageItem& item, size_t seed) noexcept { return qHash(item.url, seed); }

bool TopicFolder::operator==(const TopicFolder& other) const {
  return url == other.url && subfolderCount == other.subfolderCount && imageCount == other.imageCount &&
         coverLeft == other.coverLeft && coverRight == other.coverRight && tagNames == other.tagNames;
}

// Folders differing only in counts, covers or tags share a hash but compare unequal.
size_t qHash(const TopicFolder& folder, size_t seed) noexcept { return qHash(folder.url, seed); }

size_t qHash(const PropertyCard& card, size_t seed) noexcept { return qHash(card.displayText, seed); }
