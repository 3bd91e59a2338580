#pragma once
#include <QObject>
#include <QRectF>
#include <QUrl>
#include <optional>

#include "favourites/FavourType.h"

class FavourManager;
class QPainter;
class QTimer;
class QVariantAnimation;
struct Notification;

// The favourite badge in the bottom-trailing corner of an image card: a gold
// letter for Nx/S/H marks, a red heart for a favourite without type, the
// mark's text in blue otherwise. It reads the store when it comes on screen
// and when told of a change, and fades out while the pointer rests on the card.
class ImageCardEmoji : public QObject {
  Q_OBJECT
 public:
  static constexpr double kInset = 8;

  ImageCardEmoji(const QUrl& url, FavourManager& favourManager, QObject* parent = nullptr);
  ~ImageCardEmoji() override;

  QUrl url() const { return m_url; }
  void setUrl(const QUrl& url);

  bool isHovered = false;
  bool isFavour = false;
  std::optional<FavourType> favourType;
  double emojiSize = 36;
  double hideDelay = 0.2;
  // The first read after coming on screen waits this long (seconds).
  double firstLoadDelay = 0.5;

  std::optional<QString> badgeText() const;
  // Reads the store now; the result is applied on the main queue.
  void loadFavourState();
  void handleHoverChange(const Notification& notification);

  // 0 hidden .. 1 shown; follows isHovered with a 0.3 s fade.
  double opacity() const { return m_opacity; }
  bool isHidePending() const;
  QRectF badgeRect(const QRectF& thumbnailArea) const;
  void paint(QPainter& painter, const QRectF& thumbnailArea) const;

 signals:
  void changed();

 private:
  bool matchesPath(const QVariant& object) const;
  void setHovered(bool hovered);

  QUrl m_url;
  FavourManager& m_favourManager;
  QTimer* m_hideTimer;
  QVariantAnimation* m_fade;
  double m_opacity = 1;
};
