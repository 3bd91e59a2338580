#include "browse/mode11/ClassifierPanelOverlayView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QToolTip>
#include <QVariantAnimation>
#include <algorithm>
#include <utility>
#include <vector>
#include <cmath>

#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {
constexpr int kPadding = 18;
constexpr int kRowSpacing = 14;
constexpr int kHeaderPaddingV = 10;
constexpr int kHeaderSpacing = 10;
constexpr double kCardRadius = 12;
constexpr int kTransitionMs = 350;

constexpr int kTilePaddingV = 14;  // two rows, header and padding fit the root's 280-point card
constexpr int kTileCircle = 42;
constexpr int kTileIcon = 24;
constexpr int kTileGap = 10;
constexpr double kTileRadius = 10;

QColor gray(double opacity) {
  QColor c(142, 142, 147);
  c.setAlphaF(float(opacity));
  return c;
}

constexpr int kShadowMargin = 24;
constexpr int kShadowBox = 5;  // three box passes of this radius come close to the soft shadow

// Black at 0.33 under the card's shape, blurred; `kShadowMargin` around it.
QImage cardShadow(QSize card) {
  const int w = card.width() + 2 * kShadowMargin;
  const int h = card.height() + 2 * kShadowMargin;
  if (card.isEmpty()) return {};
  QImage shape(w, h, QImage::Format_Alpha8);
  shape.fill(0);
  {
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(kShadowMargin, kShadowMargin, card.width(), card.height()), kCardRadius, kCardRadius);
    p.fillPath(path, QColor(0, 0, 0, int(0.33 * 255)));
  }
  std::vector<int> a(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[size_t(y) * w + x] = shape.constScanLine(y)[x];
  std::vector<int> line(std::max(w, h));
  const int span = 2 * kShadowBox + 1;
  auto pass = [&](int count, int length, auto at) {
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < length; ++k) line[k] = at(i, k);
      int sum = 0;
      for (int k = -kShadowBox; k <= kShadowBox; ++k) sum += (k >= 0 && k < length) ? line[k] : 0;
      for (int k = 0; k < length; ++k) {
        at(i, k) = sum / span;
        const int out = k - kShadowBox, in = k + kShadowBox + 1;
        sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    pass(h, w, [&](int y, int x) -> int& { return a[size_t(y) * w + x]; });
    pass(w, h, [&](int x, int y) -> int& { return a[size_t(y) * w + x]; });
  }
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = qRgba(0, 0, 0, std::clamp(a[size_t(y) * w + x], 0, 255));
  }
  return out;
}

QFont tileTitleFont() { return ChromeFonts::system(12, QFont::DemiBold); }
constexpr int kTitleFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
}  // namespace

// One tile: the symbol on an accent disc over the title. Pressing it runs the
// tool and then closes the panel.
class ClassifierPanelActionButton : public QAbstractButton {
 public:
  ClassifierPanelActionButton(ClassifierPanelAction action, std::function<void()> onClose, QWidget* parent)
      : QAbstractButton(parent), m_action(std::move(action)), m_onClose(std::move(onClose)) {
    setObjectName(m_action.id);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(m_action.title);
    setAccessibleName(m_action.title);
    connect(this, &QAbstractButton::clicked, this, [this] {
      // Copies: the tool or the close may take the panel down with this tile.
      const auto action = m_action.action;
      const auto onClose = m_onClose;
      if (action) action();
      if (onClose) onClose();
    });
  }

  const ClassifierPanelAction& action() const { return m_action; }

  static int heightFor(const QString& title, int width) {
    const QFontMetrics fm(tileTitleFont());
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
      return true;
    }
    return QAbstractButton::event(e);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) p.setOpacity(0.7);  // a plain button dims while held
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kTileRadius, kTileRadius);
    p.fillPath(shape, gray(0.08));
    p.setPen(QPen(gray(0.2), 1));
    p.drawPath(shape);

    const QRectF disc((width() - kTileCircle) / 2.0, kTilePaddingV, kTileCircle, kTileCircle);
    QColor accent = SystemColors::accent();
    accent.setAlphaF(0.7f);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(disc);
    const QPixmap icon = Icons::pixmap(m_action.systemImage, kTileIcon, Qt::white, devicePixelRatioF());
    if (!icon.isNull())
      p.drawPixmap(QPointF(disc.center().x() - kTileIcon / 2.0, disc.center().y() - kTileIcon / 2.0), icon);

    p.setFont(tileTitleFont());
    p.setPen(SystemColors::label());
    const int top = kTilePaddingV + kTileCircle + kTileGap;
    p.drawText(QRect(0, top, width(), height() - top), kTitleFlags, m_action.title);
  }

 private:
  ClassifierPanelAction m_action;
  std::function<void()> m_onClose;
};

namespace {
// The card's face: window background, hairline outline, rounded corners.
class CardSurface : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    p.fillPath(shape, SystemColors::windowBackground());
  }
};

// The outline lies over the content, as the card's clip edge.
class CardOutline : public QWidget {
 public:
  explicit CardOutline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(SystemColors::separator(), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
  }
};
}  // namespace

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

QList<double> classifierColumnWidths(const QList<ClassifierGridColumn>& columns, double width) {
  QList<double> widths(columns.size(), 0.0);
  if (columns.isEmpty()) return widths;
  double remaining = width;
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
    const double share = std::max(0.0, remaining) / open.size();
    bool settled = true;
    for (int k = 0; k < open.size(); ++k) {
      const ClassifierGridColumn& c = columns[open[k]];
      double bound = share;
      if (c.maximum && share > *c.maximum) bound = *c.maximum;
      if (share < c.minimum) bound = c.minimum;
      if (bound != share) {
        widths[open[k]] = bound;
        remaining -= bound;
        open.removeAt(k);
        settled = false;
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

ClassifierPanelOverlayView::ClassifierPanelOverlayView(QList<ClassifierPanelAction> actions,
                                                       std::function<void()> onClose, double panelWidth,
                                                       double panelHeight, QList<ClassifierGridColumn> columns,
                                                       QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_onClose(std::move(onClose)),
      m_panelWidth(std::isfinite(panelWidth) ? std::max(0.0, panelWidth) : 0.0),
      m_panelHeight(std::isfinite(panelHeight) ? std::max(0.0, panelHeight) : 0.0),
      m_columns(std::move(columns)) {
  setObjectName(QStringLiteral("classifierPanelOverlay"));

  m_card = new CardSurface(this);
  m_card->setObjectName(QStringLiteral("classifierPanelCard"));
  m_card->setAttribute(Qt::WA_NoMousePropagation);  // clicks on the card never reach the backdrop

  m_content = new QWidget(m_card);
  m_header = new QWidget(m_content);
  auto* row = new QHBoxLayout(m_header);
  row->setContentsMargins(kPadding, kHeaderPaddingV, kPadding, kHeaderPaddingV);
  row->setSpacing(kHeaderSpacing);
  m_headerSymbol = new SymbolLabel(QStringLiteral("rectangle.grid.2x2.fill"), 16, SystemColors::accent(), m_header);
  m_headerTitle = new QLabel(tr("CLASSIFIER PANEL"), m_header);
  m_headerTitle->setTextFormat(Qt::PlainText);
  m_headerTitle->setFont(ChromeFonts::system(14, QFont::Medium));
  QPalette titlePalette = m_headerTitle->palette();
  titlePalette.setColor(QPalette::WindowText, SystemColors::label());
  m_headerTitle->setPalette(titlePalette);
  auto* close = new ChromeButton(m_header);
  close->setObjectName(QStringLiteral("classifierPanelClose"));
  close->setSymbol(QStringLiteral("xmark"));
  close->setSymbolFont(ChromeFonts::system(12, QFont::DemiBold));
  close->setColors({Qt::transparent, SystemColors::label(), Qt::transparent});
  close->setBorderWidth(0);
  close->setMetrics(0, 0, 0);
  m_close = close;
  row->addWidget(m_headerSymbol, 0, Qt::AlignVCenter);
  row->addWidget(m_headerTitle, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(m_close, 0, Qt::AlignVCenter);
  connect(m_close, &QAbstractButton::clicked, this, [this] {
    const auto onClose = m_onClose;  // it may take the panel down
    if (onClose) onClose();
  });

  m_divider = new QWidget(m_content);
  m_divider->setAutoFillBackground(true);
  QPalette dividerPalette = m_divider->palette();
  dividerPalette.setColor(QPalette::Window, SystemColors::separator());
  m_divider->setPalette(dividerPalette);

  for (const ClassifierPanelAction& action : m_actions)
    m_tiles << new ClassifierPanelActionButton(action, m_onClose, m_content);

  m_outline = new CardOutline(m_card);

  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  layoutCard();
}

QList<QAbstractButton*> ClassifierPanelOverlayView::tiles() const {
  QList<QAbstractButton*> out;
  for (auto* tile : m_tiles) out << tile;
  return out;
}

QRect ClassifierPanelOverlayView::cardRect() const {
  const int w = int(std::lround(m_panelWidth));
  const int h = int(std::lround(m_panelHeight));
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void ClassifierPanelOverlayView::layoutCard() {
  QRect r = cardRect();
  // Away, the card sits just above the top edge.
  r.translate(0, -int(std::lround((1.0 - m_presence) * (r.bottom() + 1))));
  m_card->setGeometry(r);
  m_outline->setGeometry(m_card->rect());
  layoutContent();
}

void ClassifierPanelOverlayView::layoutContent() {
  const int cardW = m_card->width();
  const int headerH = m_header->sizeHint().height();
  const int gridTop = headerH + 1 + kPadding;
  const QList<double> widths = classifierColumnWidths(m_columns, cardW - 2.0 * kPadding);

  // Tiles row by row; each stands centred in its column and row.
  int y = gridTop;
  const int columnCount = int(m_columns.size());
  for (int first = 0; columnCount > 0 && first < m_tiles.size(); first += columnCount) {
    const int last = std::min<int>(first + columnCount, int(m_tiles.size()));
    int rowH = 0;
    for (int i = first; i < last; ++i)
      rowH = std::max(rowH, ClassifierPanelActionButton::heightFor(m_tiles[i]->action().title,
                                                                   int(std::lround(widths[i - first]))));
    double x = kPadding;
    for (int i = first; i < last; ++i) {
      const int c = i - first;
      const int w = int(std::lround(widths[c]));
      const int h = ClassifierPanelActionButton::heightFor(m_tiles[i]->action().title, w);
      m_tiles[i]->setGeometry(int(std::lround(x)), y + (rowH - h) / 2, w, h);
      m_tiles[i]->show();
      x += widths[c] + m_columns[c].spacing;
    }
    y += rowH + (last < m_tiles.size() ? kRowSpacing : 0);
  }
  if (columnCount == 0)
    for (auto* tile : m_tiles) tile->hide();
  const int contentH = y + kPadding;

  // The stack keeps its own height and stands centred in the card; what
  // overflows is cut at the card's edge.
  m_content->setGeometry(0, (m_card->height() - contentH) / 2, cardW, contentH);
  m_header->setGeometry(0, 0, cardW, headerH);
  m_divider->setGeometry(0, headerH, cardW, 1);
}

bool ClassifierPanelOverlayView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void ClassifierPanelOverlayView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutCard();
}

void ClassifierPanelOverlayView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Backdrop and shadow fade with the card; the shadow is drawn here so the
  // card needs no second effect while it fades.
  p.setOpacity(m_presence);
  p.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.35 * 255))));
  if (m_shadow.isNull() || m_shadow.size() != m_card->size() + QSize(2 * kShadowMargin, 2 * kShadowMargin))
    m_shadow = cardShadow(m_card->size());
  if (!m_shadow.isNull()) p.drawImage(m_card->pos() - QPoint(kShadowMargin, kShadowMargin), m_shadow);
}

void ClassifierPanelOverlayView::mousePressEvent(QMouseEvent* event) {
  // The card keeps its own clicks; a tap is a press and a release both on the backdrop.
  m_backdropPressed = event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint());
  event->accept();
}

void ClassifierPanelOverlayView::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = m_backdropPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
                   !m_card->geometry().contains(event->position().toPoint());
  m_backdropPressed = false;
  event->accept();
  if (!tap) return;
  const auto onClose = m_onClose;  // it may take the panel down
  if (onClose) onClose();
}

void ClassifierPanelOverlayView::setPresence(double presence) {
  m_presence = std::clamp(presence, 0.0, 1.0);
  if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_card->graphicsEffect())) fade->setOpacity(m_presence);
  layoutCard();
  update();
}

bool ClassifierPanelOverlayView::isTransitioning() const {
  return m_transition && m_transition->state() == QAbstractAnimation::Running;
}

void ClassifierPanelOverlayView::present() {
  setPresence(0);
  show();
  raise();
  runTransition(1, {});
}

void ClassifierPanelOverlayView::dismiss(std::function<void()> done) { runTransition(0, std::move(done)); }

void ClassifierPanelOverlayView::runTransition(double to, std::function<void()> done) {
  if (!m_transition) {
    m_transition = new QVariantAnimation(this);
    m_transition->setDuration(kTransitionMs);
    m_transition->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPresence(v.toDouble()); });
    connect(m_transition, &QAbstractAnimation::finished, this, [this] {
      const double target = m_transitionTarget;
      const auto done = std::exchange(m_transitionDone, {});
      setPresence(target);
      if (target >= 1) m_card->setGraphicsEffect(nullptr);  // no offscreen pass while it stands still
      if (target <= 0) hide();
      if (done) done();  // may take the panel down
    });
  }
  // A run cut short never reports its end.
  m_transition->stop();
  m_transitionTarget = to;
  m_transitionDone = std::move(done);
  if (!m_card->graphicsEffect()) m_card->setGraphicsEffect(new QGraphicsOpacityEffect(m_card));
  setPresence(m_presence);
  m_transition->setStartValue(m_presence);
  m_transition->setEndValue(to);
  m_transition->start();
}
