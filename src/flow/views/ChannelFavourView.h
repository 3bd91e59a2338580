#pragma once
#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "flow/FavouriteChannel.h"
#include "flow/FlowRecords.h"

class FavourManager;
class GridThumbnailLoader;
class ImageCardHost;
class QLabel;
class FavouriteGridArea;

// The flow's favourites channel: a header with the count, a row naming the
// favourites whose files are gone, and a painted grid of image cards with the
// image card's own tools (only what is on screen is drawn). Loads when shown and again on every
// "FavourStateChanged", on the flow's folder-load worker (the cards shown stay
// until the newest load is back); posts "FlowViewLoaded" after each load is shown.
class ChannelFavourView : public QWidget {
  Q_OBJECT
 public:
  explicit ChannelFavourView(FavourManager& manager, QWidget* parent = nullptr);
  ~ChannelFavourView() override;

  QList<ImageItem> items;
  int missingFileCount = 0;

  // "N 个文件找不到路径": the missing-file row's text, and the grid's while no
  // favourite is found.
  static QString missingText(int count);
  // A load has been shown (until then the grid says nothing).
  bool hasAnswered() const { return m_answered; }

  // Asks for the channel as it stands; shown once it is back.
  void loadFavourites();
  QLabel* countLabel() const { return m_count; }
  QWidget* missingRow() const { return m_missingRow; }
  QLabel* missingLabel() const { return m_missingLabel; }
  QAbstractScrollArea* grid() const;
  // The image card tools of the grid (hover tool, badges, mark keys).
  ImageCardHost& cards() const;
  // The picture held for card `index` (null until it is made).
  QImage thumbnail(int index) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showFavourites(FavouriteChannelContent content);

  std::unique_ptr<FavouriteChannelLoader> m_loader;
  QLabel* m_count;
  QWidget* m_missingRow;
  QLabel* m_missingLabel;
  FavouriteGridArea* m_grid;
  bool m_loaded = false;
  bool m_answered = false;
};
