#pragma once
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <optional>

// A file the flow shows (ImageFormats::flowImageExtensions, any case).
bool isFlowImageFile(const QString& fileName);

// A number of points as the log lines write it: the shortest text that reads
// back the same, always with a fraction ("0.0", "1532.5", "-1200.0").
QString decimalText(double value);

// One image of the flow. Equal and hashed by URL alone: one file, one card.
struct ImageItem {
  QUrl url;
  std::optional<QSizeF> size;  // upright pixel size from the file's header
  QStringList tagNames;

  bool operator==(const ImageItem& other) const { return url == other.url; }
  bool operator!=(const ImageItem& other) const { return !(*this == other); }
};
size_t qHash(const ImageItem& item, size_t seed = 0) noexcept;

// One folder card. Equal when every field is; hashed by URL alone.
struct TopicFolder {
  QUrl url;
  int subfolderCount = 0;
  int imageCount = 0;
  std::optional<QUrl> coverLeft;
  std::optional<QUrl> coverRight;
  QStringList tagNames;

  bool operator==(const TopicFolder& other) const;
  bool operator!=(const TopicFolder& other) const { return !(*this == other); }
};
size_t qHash(const TopicFolder& folder, size_t seed = 0) noexcept;

// One keyword card. `id` is its identity in lists; equality and hash use the
// label alone.
struct PropertyCard {
  QUuid id;
  QStringList keywords;
  QString displayText;

  bool operator==(const PropertyCard& other) const { return displayText == other.displayText; }
  bool operator!=(const PropertyCard& other) const { return !(*this == other); }
};
size_t qHash(const PropertyCard& card, size_t seed = 0) noexcept;

// Paging: the first page and the steps by which it grows.
namespace FlowPaging {
inline constexpr int kFirstPage = 60;
inline constexpr int kPageStep = 40;
inline constexpr int kNearEnd = 12;
inline constexpr int kWidthStep = 20;
}  // namespace FlowPaging
