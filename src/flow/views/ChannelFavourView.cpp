/*
 * Shows the favourite images as a scrolling grid of cards, under a header with their number and a
 * row that tells of files not found. The first show and each FavourStateChanged notification ask
 * the loader for the content, and showFavourites() stores the answer and lays out the grid. The
 * grid has no list of its own: it reads the owner's items by index, so its frames must be rebuilt
 * whenever the items change. Thumbnails are requested on layout and on scrolling, and each arrival
 * repaints.
 */
#include "flow/views/ChannelFavourView.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "ui/ChromeWidgets.h"
#include "favourites/FavourManager.h"
#include "flow/FavouriteChannel.h"
#include "flow/MasonryLayout.h"
#include "flow/cards/views/ImageCardHost.h"
#include "flow/cards/views/ImageCardView.h"
#include "platform/NotificationCenter.h"
#include "services/images/GridThumbnailLoader.h"

// The grid of favourite cards: columns of 220 points 16 apart, rows 16
// apart, each row as tall as its tallest card.
class FavouriteGridArea : public QAbstractScrollArea {
 public:
  static constexpr double kCell = 220;
  static constexpr double kGap = 16;

  FavouriteGridArea(ChannelFavourView& owner, FavourManager& manager)
      : QAbstractScrollArea(&owner),
        m_owner(owner),
        m_loader(new GridThumbnailLoader(this)) {
    // Assigned here, not in the list above: the host's constructor already
    // sends viewport events, which must then find no host yet.
    m_cards = new ImageCardHost(
        *this, [this]() -> const QList<ImageItem>& { return m_owner.items; },
        [this]() -> const QList<QRectF>& { return m_frames; }, manager, this);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar there at all times, the viewport's width does not depend on how tall the
    // content is, so the number of columns cannot change because a bar appears.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(40);
    m_loader->setFolder(QStringLiteral("/"), std::nullopt);  // favourites lie anywhere
    connect(m_loader, &GridThumbnailLoader::thumbnailReady, this, [this] { viewport()->update(); });
  }

  void relayout() {
    // The cards' pictures at the size they are shown, as the flow's cards.
    m_loader->setShape(ThumbnailShape::flowCard(ImageCardView::thumbnailPixels(devicePixelRatioF())));
    m_frames.clear();
    const double width = viewport()->width();
    // n columns need n cells and n - 1 gaps; adding one gap to the width makes that n times 236. A
    // width of 1000 gives 984 / 236, so 4 columns, a grid of 928 and a left edge at 36. A viewport
    // too narrow for one column still gets one, starting at 16.
    const int columns = std::max(1, int(std::floor((width - 32 + kGap) / (kCell + kGap))));
    const double gridWidth = columns * kCell + (columns - 1) * kGap;
    const double left = std::max(16.0, (width - gridWidth) / 2);
    const MasonryLayout measure;
    double y = 8;
    const QList<ImageItem>& items = m_owner.items;
    // Each row is walked twice, since its tallest card must be known before any frame is made.
    // Frames are added in item order, so m_frames[i] belongs to items[i]. With 7 items in 4
    // columns the second row holds 3.
    for (int row = 0; row * columns < items.size(); ++row) {
      double rowHeight = 0;
      for (int c = 0; c < columns && row * columns + c < items.size(); ++c)
        rowHeight = std::max(rowHeight, measure.estimatedHeight(items[row * columns + c]));
      for (int c = 0; c < columns && row * columns + c < items.size(); ++c)
        m_frames << QRectF(left + c * (kCell + kGap), y, kCell, rowHeight);
      y += rowHeight + kGap;
    }
    // `y` already includes the gap after the last row; it is taken off and a bottom margin of 16
    // put in its place. A single row 300 tall ends at 308 and gives a height of 324.
    m_height = items.isEmpty() ? 0 : y - kGap + 16;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_height)) - viewport()->height()));
    // The rounded pictures were made for the former frames, and some may belong to items that are
    // gone.
    m_pixmaps.clear();
    // The cards may have moved or gone: nothing stays under the pointer.
    m_cards->setHovered(-1, QPointF());
    requestThumbnails();
    viewport()->update();
  }

  const QList<QRectF>& frames() const { return m_frames; }
  ImageCardHost& cards() const { return *m_cards; }
  // An index outside the list gives a null image.
  QImage thumbnail(int index) const {
    return index >= 0 && index < m_owner.items.size() ? m_loader->image(nameOf(m_owner.items[index])) : QImage();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
  }
  // The image card's own hover, tool clicks and mark keys.
  bool viewportEvent(QEvent* event) override {
    // The host is asked first, and an event it takes does not reach the scroll area's own
    // handling.
    if (m_cards && m_cards->handleViewportEvent(event)) return true;
    return QAbstractScrollArea::viewportEvent(event);
  }
  // No pixels are moved: paintEvent() reads the scroll bar itself, so a full repaint shows the new
  // position. Scrolling also changes which thumbnails are wanted.
  void scrollContentsBy(int, int) override {
    requestThumbnails();
    viewport()->update();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(viewport()->rect(), pal.color(QPalette::Window));
    const double top = verticalScrollBar()->value();
    painter.translate(0, -top);
    // Without items the scroll range is 0, so the fixed positions of the empty state count from
    // the top of the viewport.
    if (m_owner.items.isEmpty()) return paintEmptyState(painter);
    const QRectF visible(0, top, viewport()->width(), viewport()->height());
    // Both lengths are checked because the items belong to the owner, which replaces them before
    // relayout() rebuilds the frames.
    for (int i = 0; i < m_frames.size() && i < m_owner.items.size(); ++i) {
      if (!m_frames[i].intersects(visible)) continue;
      const ImageItem& item = m_owner.items[i];
      const ImageCardView card{item.url, item.size, item.tagNames};
      const QString name = nameOf(item);
      const QPixmap rounded =
          card.roundedThumbnailFor(m_frames[i], m_loader->image(name), m_pixmaps.value(name), devicePixelRatioF());
      // Kept by name and passed back in at the next paint. A null result is not stored, so it
      // cannot push out an earlier picture.
      if (!rounded.isNull()) m_pixmaps.insert(name, rounded);
      card.paint(painter, m_frames[i], rounded, pal);
    }
    // Painted last, to lie over the cards, and with the painter still shifted, so `visible` is in
    // content coordinates here too.
    m_cards->paintOverlays(painter, visible);
  }

 private:
  // The loader's folder is "/", so its names are paths relative to that: /a/b.jpg becomes a/b.jpg.
  // Requests, images and m_pixmaps all use this same key.
  static QString nameOf(const ImageItem& item) { return QDir(QStringLiteral("/")).relativeFilePath(item.url.toLocalFile()); }

  void requestThumbnails() {
    const double top = verticalScrollBar()->value();
    const double vh = viewport()->height();
    const QRectF visible(0, top, viewport()->width(), vh);
    // Half a view above and a whole one below. At top 1000 with a height of 600 it runs from 700
    // to 2200, while the visible part ends at 1600.
    const QRectF ahead(0, top - vh / 2, viewport()->width(), vh * 2.5);
    QStringList urgent, later;
    for (int i = 0; i < m_frames.size() && i < m_owner.items.size(); ++i) {
      if (m_frames[i].intersects(visible))
        urgent << nameOf(m_owner.items[i]);
      else if (m_frames[i].intersects(ahead))
        later << nameOf(m_owner.items[i]);
    }
    const QStringList wanted = urgent + later;
    // The names on screen come first and the count tells where they end: 6 urgent and 9 later ones
    // are passed as 15 names with a count of 6.
    m_loader->request(wanted, int(urgent.size()), QSet<QString>(wanted.begin(), wanted.end()));
  }

  void paintEmptyState(QPainter& painter) {
    // Until the first answer nothing is known: "none added" would be a guess.
    if (!m_owner.hasAnswered()) return;
    const double w = viewport()->width();
    QFont big = font();
    big.setPixelSize(40);
    painter.setFont(big);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(0, 60, w, 56), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("🎏"));
    painter.setFont(ChromeFonts::headline());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // Favourites whose files are all gone are favourites all the same: the
    // channel says they cannot be found, never that none was added.
    if (m_owner.missingFileCount >= 1) {
      painter.drawText(QRectF(0, 128, w, 24), Qt::AlignHCenter | Qt::AlignVCenter,
                       ChannelFavourView::missingText(m_owner.missingFileCount));
      return;
    }
    painter.drawText(QRectF(0, 128, w, 24), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("尚未添加收藏"));
    painter.setFont(ChromeFonts::caption());
    // A box 320 wide centred in the viewport: at a width of 800 it runs from 240 to 560, and
    // longer text wraps inside it.
    painter.drawText(QRectF(w / 2 - 160, 164, 320, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QStringLiteral("在 FLOW 瀑布流中使用心形按钮或类型按钮标记喜欢的图像，这里会自动汇总展示。"));
  }

  ChannelFavourView& m_owner;
  GridThumbnailLoader* m_loader;
  ImageCardHost* m_cards = nullptr;  // see the constructor
  QList<QRectF> m_frames;
  QHash<QString, QPixmap> m_pixmaps;
  double m_height = 0;
};

ChannelFavourView::ChannelFavourView(FavourManager& manager, QWidget* parent)
    : QWidget(parent), m_loader(std::make_unique<FavouriteChannelLoader>(manager)) {
  setObjectName(QStringLiteral("channelFavourView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 16, 16, 0);
  headerRow->setSpacing(8);
  QFont title = font();
  title.setPointSizeF(title.pointSizeF() * 1.6);
  auto* flag = new QLabel(QStringLiteral("🎏"), header);
  flag->setFont(title);
  auto* name = new QLabel(QStringLiteral("已收藏"), header);
  // Set after the flag label has taken its font, so only the name becomes semi-bold.
  title.setWeight(QFont::DemiBold);
  name->setFont(title);
  m_count = new QLabel(QStringLiteral("0"), header);
  m_count->setObjectName(QStringLiteral("favouriteCount"));
  m_count->setFont(ChromeFonts::caption());
  m_count->setForegroundRole(QPalette::PlaceholderText);
  headerRow->addWidget(flag);
  headerRow->addWidget(name);
  headerRow->addWidget(m_count);
  headerRow->addStretch(1);
  column->addWidget(header);

  m_missingRow = new QWidget(this);
  m_missingRow->setAttribute(Qt::WA_StyledBackground);
  m_missingRow->setStyleSheet(QStringLiteral("background: rgba(128,128,128,20);"));
  auto* missing = new QHBoxLayout(m_missingRow);
  missing->setContentsMargins(16, 8, 16, 8);
  missing->setSpacing(8);
  auto* warning = new QLabel(QStringLiteral("⚠"), m_missingRow);
  warning->setStyleSheet(QStringLiteral("color: rgb(255,149,0); background: transparent;"));
  m_missingLabel = new QLabel(m_missingRow);
  m_missingLabel->setFont(ChromeFonts::caption());
  m_missingLabel->setStyleSheet(QStringLiteral("background: transparent;"));
  m_missingLabel->setForegroundRole(QPalette::PlaceholderText);
  missing->addWidget(warning);
  missing->addWidget(m_missingLabel);
  missing->addStretch(1);
  m_missingRow->hide();
  column->addWidget(m_missingRow);
  column->addSpacing(8);

  m_grid = new FavouriteGridArea(*this, manager);
  column->addWidget(m_grid, 1);

  // Runs whether or not the view has been shown. It leaves m_loaded alone, so the first show still
  // makes its own request.
  NotificationCenter::defaultCenter().addObserver(QStringLiteral("FavourStateChanged"), this,
                                                  [this](const Notification&) { loadFavourites(); });
}

// Defined here because destroying a unique_ptr member needs the complete type of what it holds.
ChannelFavourView::~ChannelFavourView() = default;

QString ChannelFavourView::missingText(int count) {
  return QString::number(count) + QStringLiteral(" 个文件找不到路径");
}

QAbstractScrollArea* ChannelFavourView::grid() const { return m_grid; }

ImageCardHost& ChannelFavourView::cards() const { return m_grid->cards(); }

QImage ChannelFavourView::thumbnail(int index) const { return m_grid->thumbnail(index); }

void ChannelFavourView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows reuse what is there; changes in between arrive through the notification.
  if (m_loaded) return;
  m_loaded = true;
  loadFavourites();
}

void ChannelFavourView::loadFavourites() {
  m_loader->request(this, [this](FavouriteChannelContent content) { showFavourites(std::move(content)); });
}

void ChannelFavourView::showFavourites(FavouriteChannelContent content) {
  // Items, missing count and m_answered are all set before relayout(), which reads the items at
  // once and asks for a repaint. The empty state then uses the other two to choose between no
  // text, the missing files and the hint.
  items = std::move(content.items);
  missingFileCount = content.missingFileCount;
  m_answered = true;
  m_count->setText(QString::number(items.size()));
  m_missingRow->setVisible(missingFileCount >= 1);
  m_missingLabel->setText(missingText(missingFileCount));
  m_grid->relayout();
  // Posted last, so whoever listens finds the new items and their frames in place.
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowViewLoaded"));
}
