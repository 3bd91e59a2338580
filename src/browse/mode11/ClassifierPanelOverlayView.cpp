/*
 * Lays out the classifier tools as a grid of tiles in a floating card, under a header with a close
 * button. The constructor makes one tile per action and then calls layoutCard(), which lets the
 * base place the card and hands over to layoutContent(). That method gets the column widths from
 * classifierColumnWidths() and measures each tile with heightFor(), using the same font and flags
 * as the painting. Positions are set by hand rather than by a Qt layout, so a change to a tile's
 * parts has to be made in both heightFor() and paintEvent().
 */
#include "browse/mode11/ClassifierPanelOverlayView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <utility>
#include <cmath>

#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {
constexpr int kClassifierPadding = 18;
constexpr int kRowSpacing = 14;
constexpr int kHeaderPaddingV = 10;
constexpr int kHeaderSpacing = 10;

constexpr int kTilePaddingV = 14;  // two rows, header and padding fit the root's 280-point card
constexpr int kTileCircle = 42;
constexpr int kTileIcon = 24;
constexpr int kTileGap = 10;
constexpr double kClassifierTileRadius = 10;

QColor classifierGray(double opacity) {
  QColor c(142, 142, 147);
  c.setAlphaF(float(opacity));
  return c;
}

QFont tileTitleFont() { return ChromeFonts::system(12, QFont::DemiBold); }
// Shared by measuring and drawing; if the two differed, a wrapped title could be cut off at the
// tile's lower edge.
constexpr int kTitleFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
}  // namespace

// One tile: the symbol on an accent disc over the title. Pressing it closes
// the panel and then runs the tool, so a question the tool asks at once does
// not open over the panel.
class ClassifierPanelActionButton : public QAbstractButton {
 public:
  ClassifierPanelActionButton(ClassifierPanelAction action, std::function<void()> onClose, QWidget* parent)
      : QAbstractButton(parent), m_action(std::move(action)), m_onClose(std::move(onClose)) {
    setObjectName(m_action.id);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(m_action.title);
    setAccessibleName(m_action.title);
    connect(this, &QAbstractButton::clicked, this, [this] {
      // Copies: the tool or the close may take the panel down with this tile.
      const auto action = m_action.action;
      // Both callbacks are optional, so each is tested before it is called.
      const auto onClose = m_onClose;
      if (onClose) onClose();
      if (action) action();
    });
  }

  const ClassifierPanelAction& action() const { return m_action; }

  // The fixed parts add up to 14 + 42 + 10 + 14 = 80, so a title 15 high gives a tile of 95. The
  // title wraps at the given width, which makes a narrow tile taller; 100000 merely leaves the
  // height unbounded.
  static int heightFor(const QString& title, int width) {
    const QFontMetrics fm(tileTitleFont());
    // An empty title still counts as one line, so its tile is not shorter than one with a
    // single-line title.
    const int textH = title.isEmpty()
                          ? fm.height()
                          : fm.boundingRect(QRect(0, 0, std::max(1, width), 100000), kTitleFlags, title).height();
    return kTilePaddingV + kTileCircle + kTileGap + textH + kTilePaddingV;
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      // The title as written, never read as markup.
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), Qt::convertFromPlainText(m_action.title), this);
      // Returning here keeps QAbstractButton from showing its own tooltip, which could take a
      // title with tags as rich text.
      return true;
    }
    return QAbstractButton::event(e);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) p.setOpacity(0.7);  // a plain button dims while held
    // Half a pixel inward puts the one-pixel outline wholly inside the widget and onto whole
    // pixels; on the bare rect its outer half would be clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kClassifierTileRadius, kClassifierTileRadius);
    p.fillPath(shape, classifierGray(0.08));
    p.setPen(QPen(classifierGray(0.2), 1));
    p.drawPath(shape);

    const QRectF disc((width() - kTileCircle) / 2.0, kTilePaddingV, kTileCircle, kTileCircle);
    QColor accent = SystemColors::accent();
    accent.setAlphaF(0.7f);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(disc);
    // The pixmap is asked for at the screen's pixel ratio so that it stays sharp. It may come back
    // null, and the disc is then drawn without a symbol.
    const QPixmap icon = Icons::pixmap(m_action.systemImage, kTileIcon, Qt::white, devicePixelRatioF());
    if (!icon.isNull())
      p.drawPixmap(QPointF(disc.center().x() - kTileIcon / 2.0, disc.center().y() - kTileIcon / 2.0), icon);

    p.setFont(tileTitleFont());
    p.setPen(SystemColors::label());
    // The title starts at 14 + 42 + 10 = 66, the same sum that heightFor() puts above the text.
    const int top = kTilePaddingV + kTileCircle + kTileGap;
    p.drawText(QRect(0, top, width(), height() - top), kTitleFlags, m_action.title);
  }

 private:
  ClassifierPanelAction m_action;
  std::function<void()> m_onClose;
};

// The order here is the order of the tiles, filled row by row. The first text of an entry becomes
// the tile's object name, the second its title and tooltip, the third its symbol.
QList<ClassifierPanelAction> classifierPanelActions(std::function<void()> startNameGrouping,
                                                    std::function<void()> startPrefixCleanup,
                                                    std::function<void()> startWatermarkReading,
                                                    std::function<void()> startOrganizeByAppID) {
  return {
      {QStringLiteral("nameGrouping"), QStringLiteral("文件名分组"), QStringLiteral("folder.badge.gearshape"),
       std::move(startNameGrouping)},
      {QStringLiteral("removePrefixes"), QStringLiteral("清理前缀"), QStringLiteral("arrow.uturn.backward.circle"),
       std::move(startPrefixCleanup)},
      {QStringLiteral("watermarkRead"), QStringLiteral("APP ID 水印"), QStringLiteral("text.bubble"),
       std::move(startWatermarkReading)},
      {QStringLiteral("organizeByAppID"), QStringLiteral("按 APP ID 归类"), QStringLiteral("folder.badge.plus"),
       std::move(startOrganizeByAppID)},
  };
}

// Divides the width among the columns after taking off the gaps and the fixed columns. Two
// flexible columns with a gap of 14 in a width of 314 get 150 each; if the first may be at most
// 100, it takes 100 and the second gets the remaining 200.
QList<double> classifierColumnWidths(const QList<ClassifierGridColumn>& columns, double width) {
  QList<double> widths(columns.size(), 0.0);
  if (columns.isEmpty()) return widths;
  double remaining = width;
  // The last column's spacing is left out, as no column follows it.
  for (int i = 0; i + 1 < columns.size(); ++i) remaining -= columns[i].spacing;
  QList<int> open;
  for (int i = 0; i < columns.size(); ++i) {
    if (columns[i].kind == ClassifierGridColumn::Kind::fixed) {
      widths[i] = columns[i].minimum;
      remaining -= widths[i];
    } else {
      open << i;
    }
  }
  // Equal shares; a column its bounds hold elsewhere takes its bound and the
  // others share again what is left.
  while (!open.isEmpty()) {
    // Never below zero, so columns that do not fit fall back to their minimum and the row becomes
    // wider than asked. Width 20, gap 14 and two minimums of 10 leave 6: the first column takes
    // 10, the share drops to 0, and the second takes 10 too.
    const double share = std::max(0.0, remaining) / open.size();
    bool settled = true;
    for (int k = 0; k < open.size(); ++k) {
      const ClassifierGridColumn& c = columns[open[k]];
      double bound = share;
      if (c.maximum && share > *c.maximum) bound = *c.maximum;
      // Tested after the maximum, so the minimum wins where the two contradict each other.
      if (share < c.minimum) bound = c.minimum;
      // An exact comparison is enough, because bound is a plain copy of share unless a limit
      // replaced it.
      if (bound != share) {
        widths[open[k]] = bound;
        remaining -= bound;
        open.removeAt(k);
        settled = false;
        // The removal shifts the positions and changes the share, so the round starts over. Each
        // round settles or takes one column out, which is why the loop ends.
        break;
      }
    }
    if (settled) {
      for (int i : open) widths[i] = share;
      break;
    }
  }
  return widths;
}

QList<ClassifierGridColumn> ClassifierPanelOverlayView::rootColumns() {
  return {ClassifierGridColumn::flexible(10, std::nullopt, 14), ClassifierGridColumn::flexible(10, std::nullopt, 14)};
}

// A panel size that is negative, infinite or not a number becomes 0, since cardSize() rounds it to
// an integer and that has no defined result for such values.
ClassifierPanelOverlayView::ClassifierPanelOverlayView(QList<ClassifierPanelAction> actions,
                                                       std::function<void()> onClose, double panelWidth,
                                                       double panelHeight, QList<ClassifierGridColumn> columns,
                                                       QWidget* parent)
    : FloatingCardOverlay(std::move(onClose), parent),
      m_actions(std::move(actions)),
      m_panelWidth(std::isfinite(panelWidth) ? std::max(0.0, panelWidth) : 0.0),
      m_panelHeight(std::isfinite(panelHeight) ? std::max(0.0, panelHeight) : 0.0),
      m_columns(std::move(columns)) {
  setObjectName(QStringLiteral("classifierPanelOverlay"));
  card()->setObjectName(QStringLiteral("classifierPanelCard"));

  m_content = new QWidget(body());
  m_header = new QWidget(m_content);
  auto* row = new QHBoxLayout(m_header);
  row->setContentsMargins(kClassifierPadding, kHeaderPaddingV, kClassifierPadding, kHeaderPaddingV);
  row->setSpacing(kHeaderSpacing);
  m_headerSymbol = new SymbolLabel(QStringLiteral("rectangle.grid.2x2.fill"), 16, SystemColors::accent(), m_header);
  m_headerTitle = new QLabel(tr("CLASSIFIER PANEL"), m_header);
  m_headerTitle->setTextFormat(Qt::PlainText);
  m_headerTitle->setFont(ChromeFonts::system(14, QFont::Medium));
  QPalette titlePalette = m_headerTitle->palette();
  titlePalette.setColor(QPalette::WindowText, SystemColors::label());
  m_headerTitle->setPalette(titlePalette);
  m_close = makeCloseButton(QStringLiteral("classifierPanelClose"), m_header);
  row->addWidget(m_headerSymbol, 0, Qt::AlignVCenter);
  row->addWidget(m_headerTitle, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(m_close, 0, Qt::AlignVCenter);

  m_divider = makeDivider(m_content);

  // Uses the base's onClose(), because the constructor argument of that name has been moved from.
  for (const ClassifierPanelAction& action : m_actions)
    m_tiles << new ClassifierPanelActionButton(action, this->onClose(), m_content);

  // Has to come last: it reads the header, the divider and the tiles made above. A virtual call in
  // a constructor reaches this class's version, not one of a further subclass.
  layoutCard();
}

QList<QAbstractButton*> ClassifierPanelOverlayView::tiles() const {
  QList<QAbstractButton*> out;
  // Copied one by one, because a list of the derived pointers does not convert to a list of base
  // pointers.
  for (auto* tile : m_tiles) out << tile;
  return out;
}

QSize ClassifierPanelOverlayView::cardSize() const {
  return {int(std::lround(m_panelWidth)), int(std::lround(m_panelHeight))};
}

void ClassifierPanelOverlayView::layoutCard() {
  // The base goes first, as layoutContent() reads the size of body().
  FloatingCardOverlay::layoutCard();
  layoutContent();
}
void ClassifierPanelOverlayView::layoutContent() {
  const int cardW = body()->width();
  const int headerH = m_header->sizeHint().height();
  // The 1 is the divider's pixel row, set below the header at the end of this method.
  const int gridTop = headerH + 1 + kClassifierPadding;
  // A card 400 wide leaves 364 between the paddings. The two root columns with their gap of 14
  // then get 175 each and start at x 18 and 207.
  const QList<double> widths = classifierColumnWidths(m_columns, cardW - 2.0 * kClassifierPadding);

  // Tiles row by row; each stands centred in its column and row.
  int y = gridTop;
  const int columnCount = int(m_columns.size());
  for (int first = 0; columnCount > 0 && first < m_tiles.size(); first += columnCount) {
    // The last row may be short: five tiles in two columns end with a row holding the fifth alone,
    // in the first column.
    const int last = std::min<int>(first + columnCount, int(m_tiles.size()));
    int rowH = 0;
    for (int i = first; i < last; ++i)
      rowH = std::max(rowH, ClassifierPanelActionButton::heightFor(m_tiles[i]->action().title,
                                                                   int(std::lround(widths[i - first]))));
    double x = kClassifierPadding;
    for (int i = first; i < last; ++i) {
      const int c = i - first;
      // Rounded just as in the measuring loop above, so the height found here never exceeds rowH
      // and the centring offset is never negative.
      const int w = int(std::lround(widths[c]));
      const int h = ClassifierPanelActionButton::heightFor(m_tiles[i]->action().title, w);
      m_tiles[i]->setGeometry(int(std::lround(x)), y + (rowH - h) / 2, w, h);
      m_tiles[i]->show();
      // x keeps its fraction and is rounded only when a tile is placed, so rounding errors do not
      // add up across the columns.
      x += widths[c] + m_columns[c].spacing;
    }
    // The gap is added between rows but not after the last one, where the bottom padding follows.
    y += rowH + (last < m_tiles.size() ? kRowSpacing : 0);
  }
  // Without columns the tiles have no place. The loop above is skipped, since a step of 0 would
  // never end, and contentH covers the header and the paddings.
  if (columnCount == 0)
    for (auto* tile : m_tiles) tile->hide();
  // A content 300 high in a body of 280 is placed at y -10, so top and bottom lose 10 each.
  const int contentH = y + kClassifierPadding;

  // The stack keeps its own height and stands centred in the card; what
  // overflows is cut at the card's edge.
  m_content->setGeometry(0, (body()->height() - contentH) / 2, cardW, contentH);
  m_header->setGeometry(0, 0, cardW, headerH);
  m_divider->setGeometry(0, headerH, cardW, 1);
}
