#pragma once
#include <QImage>
#include <QRectF>
#include <QStringList>
#include <QUrl>
#include <optional>

class QPainter;
class QPalette;

// The longest side a cover thumbnail needs (points): a 2:1 picture filling a side.
inline constexpr double kCoverThumbnailPoints = 360;

// What a folder card shows.
struct FoldCardInfo {
  QUrl url;
  int subfolderCount = 0;
  int imageCount = 0;
  std::optional<QUrl> coverLeft;
  std::optional<QUrl> coverRight;
  QStringList tagNames;
};

// The card of one sub-folder: two covers side by side in a rounded frame,
// the border showing whether the folder is selected. Painted by its host.
struct TopicCoverView {
  static constexpr double kWidth = 280;
  static constexpr double kHeight = 180;
  static constexpr double kSideWidth = 138;

  FoldCardInfo folderInfo;

  static constexpr double kMarkSize = 26;

  // Each cover is cropped to fill its side; a null image leaves it grey. In
  // selection mode the top-right corner carries the selection mark.
  void paint(QPainter& painter, const QRectF& frame, const QImage& left, const QImage& right, bool selected,
             bool selectionMode, const QPalette& palette) const;
  static QRectF selectionMarkRect(const QRectF& frame);
};
