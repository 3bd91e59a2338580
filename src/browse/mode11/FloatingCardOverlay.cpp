/*
 * Paints a dimmed backdrop with a blurred shadow and slides a card over it, driven by one number,
 * `m_presence`, from 0 (away) to 1 (in place). `present` and `dismiss` start an animation whose
 * steps go through `setPresence`, which updates the card's opacity and calls `layoutCard`.
 * `layoutCard` places the card, sizes the scrolled body and asks for a repaint, so backdrop and
 * shadow fade in step with the card. Resizing the parent takes the same path through `eventFilter`
 * and `resizeEvent`. A backdrop tap or the close button ends in `closePanel`, which leaves hiding
 * to the callback.
 */
#include "browse/mode11/FloatingCardOverlay.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QLayout>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
constexpr double kCardRadius = 12;
constexpr int kTransitionMs = 350;
constexpr double kBackdropOpacity = 0.35;

// Three passes of radius 5 spread the shape by at most 15 pixels, so a margin of 24 keeps the blur
// from being cut off at the image's edge. A larger `kShadowBox` needs this checked again.
constexpr int kShadowMargin = 24;
constexpr int kShadowBox = 5;  // three box passes of this radius come close to the soft shadow

// Black at 0.33 under the card's shape, blurred; `kShadowMargin` around it.
QImage cardShadow(QSize card) {
  const int w = card.width() + 2 * kShadowMargin;
  const int h = card.height() + 2 * kShadowMargin;
  // An empty card gives a null image, which `paintEvent` skips.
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
  // The blur works on plain ints, since sums of 11 alpha values would overflow a byte.
  std::vector<int> a(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[size_t(y) * w + x] = shape.constScanLine(y)[x];
  std::vector<int> line(std::max(w, h));
  const int span = 2 * kShadowBox + 1;
  // One box blur along `count` rows or columns, with `at` choosing the direction. Each line is
  // copied first because results are written back in place, and the window must still read
  // unblurred neighbours. The sum slides: at k = 0 it covers -5 to 5, then gains line[6] and loses
  // line[-5]. Positions outside the line count as 0, so the cost per pixel does not grow with the
  // radius.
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
    // Black stays 0 when multiplied by its alpha, so these values are already valid premultiplied
    // pixels.
    for (int x = 0; x < w; ++x) row[x] = qRgba(0, 0, 0, std::clamp(a[size_t(y) * w + x], 0, 255));
  }
  return out;
}

// The card's face: window background, rounded corners.
class CardSurface : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset matches `CardOutline`, so face and outline share the same curve.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    p.fillPath(shape, SystemColors::windowBackground());
  }
};

// The outline lies over the content, as the card's clip edge.
class CardOutline : public QWidget {
 public:
  // It covers the whole card, so without this it would take the clicks and wheel turns meant for
  // the content below.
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

FloatingCardOverlay::FloatingCardOverlay(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_onClose(std::move(onClose)) {
  m_card = new CardSurface(this);
  m_card->setAttribute(Qt::WA_NoMousePropagation);  // clicks on the card never reach the backdrop
  m_scroll = new QScrollArea(m_card);
  m_scroll->setObjectName(QStringLiteral("floatingCardScroll"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setFocusPolicy(Qt::NoFocus);
  // Created without a parent because `setWidget` hands it to the scroll area. The area is not set
  // to resize its widget, so `layoutCard` must size it.
  m_body = new QWidget;
  m_scroll->setWidget(m_body);
  // The card's face shows through.
  m_scroll->setAutoFillBackground(false);
  m_scroll->viewport()->setAutoFillBackground(false);
  // This has to follow `setWidget`, which turns the body's background filling on.
  m_body->setAutoFillBackground(false);
  m_outline = new CardOutline(m_card);
  // Not shown yet, so no resize reaches the subclass before it is built.
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
}

// In an 800 x 600 overlay the room is 776 x 576. A card wanting 900 x 500 becomes 776 x 500 at
// (12, 50). An overlay smaller than the two gaps gives a room of 0, not a negative size.
QRect FloatingCardOverlay::cardRect() const {
  const QSize room(std::max(0, width() - 2 * kEdgeGap), std::max(0, height() - 2 * kEdgeGap));
  const QSize size = cardSize().boundedTo(room);
  return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

void FloatingCardOverlay::layoutCard() {
  // `bottom()` is the last row inside the rectangle, hence the + 1 in the shift. A card at top 50
  // with height 500 moves up by 550 at presence 0, ending just off screen, and by 275 at presence
  // 0.5.
  QRect r = cardRect();
  // Away, the card sits just above the top edge.
  r.translate(0, -int(std::lround((1.0 - m_presence) * (r.bottom() + 1))));
  m_card->setGeometry(r);
  m_scroll->setGeometry(m_card->rect());
  // The body keeps the height the card wants, and the width its layout
  // needs; where the card is smaller, it scrolls.
  const QSize want = cardSize();
  const QSize shown = m_card->size();
  // Each bar takes room from the other direction. If the card shows 400 wide, is cut in height and
  // the bar takes 15, the body gets 385; if its layout needs 390, it gets 390 and a horizontal
  // bar's height is allowed for as well.
  const int least = m_body->layout() ? m_body->layout()->minimumSize().width() : 0;
  const int barW = want.height() > shown.height() ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
  const int w = std::max(shown.width() - barW, least);
  const int barH = w > shown.width() - barW ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
  m_body->resize(w, std::max(want.height(), shown.height() - barH));
  m_outline->setGeometry(m_card->rect());
  // Raised on each layout, so children a subclass adds to the card later do not cover it.
  m_outline->raise();
  update();
}

void FloatingCardOverlay::backdropTapped() { closePanel(); }

// Running `m_onClose` directly would destroy the callable in mid-call if it deletes this overlay.
// The local copy outlives that, and no member is touched afterwards.
void FloatingCardOverlay::closePanel() {
  const auto onClose = m_onClose;  // it may take the panel down
  if (onClose) onClose();
}

QAbstractButton* FloatingCardOverlay::makeCloseButton(const QString& objectName, QWidget* parent) {
  auto* close = new ChromeButton(parent);
  close->setObjectName(objectName);
  close->setSymbol(QStringLiteral("xmark"));
  close->setSymbolFont(ChromeFonts::system(12, QFont::DemiBold));
  close->setColors({Qt::transparent, SystemColors::label(), Qt::transparent});
  close->setBorderWidth(0);
  close->setMetrics(0, 0, 0);
  connect(close, &QAbstractButton::clicked, this, [this] { closePanel(); });
  return close;
}

QWidget* FloatingCardOverlay::makeDivider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  // A plain widget paints its `Window` colour only with this on. The colour is read once, when the
  // divider is made.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, SystemColors::separator());
  line->setPalette(palette);
  return line;
}

// The parent still gets its event. The new geometry leads to `resizeEvent`, which lays the card
// out again.
bool FloatingCardOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void FloatingCardOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutCard();
}

void FloatingCardOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Backdrop and shadow fade with the card; the shadow is drawn here so the
  // card needs no second effect while it fades.
  p.setOpacity(m_presence);
  p.fillRect(rect(), QColor(0, 0, 0, int(std::lround(kBackdropOpacity * 255))));
  // Sliding changes the card's position but not its size, so one blurred image serves a whole
  // transition; a new size makes a new one.
  if (m_shadow.isNull() || m_shadow.size() != m_card->size() + QSize(2 * kShadowMargin, 2 * kShadowMargin))
    m_shadow = cardShadow(m_card->size());
  if (!m_shadow.isNull()) p.drawImage(m_card->pos() - QPoint(kShadowMargin, kShadowMargin), m_shadow);
}

// Any other button pressed in between clears the flag, so a mixed click does not count as a tap.
// Accepting the event keeps it from the widgets under the overlay.
void FloatingCardOverlay::mousePressEvent(QMouseEvent* event) {
  // The card keeps its own clicks; a tap is a press and a release both on the backdrop.
  m_backdropPressed = event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint());
  event->accept();
}

void FloatingCardOverlay::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const bool tap =
      m_backdropPressed && event->button() == Qt::LeftButton && rect().contains(at) && !m_card->geometry().contains(at);
  // Cleared before the tap is reported, because `backdropTapped` may delete the overlay; that call
  // has to stay last.
  m_backdropPressed = false;
  event->accept();
  if (tap) backdropTapped();
}

// The opacity effect exists only around a transition, so its absence is normal here. `layoutCard`
// is virtual, so a subclass's layout also runs on each animation step and should stay cheap.
void FloatingCardOverlay::setPresence(double presence) {
  m_presence = std::clamp(presence, 0.0, 1.0);
  if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_card->graphicsEffect())) fade->setOpacity(m_presence);
  layoutCard();
}

bool FloatingCardOverlay::isTransitioning() const {
  return m_transition && m_transition->state() == QAbstractAnimation::Running;
}

void FloatingCardOverlay::present() {
  // Set before `show`, or the card could flash in its final place before the slide starts.
  setPresence(0);
  show();
  raise();
  runTransition(1, {});
}

void FloatingCardOverlay::dismiss(std::function<void()> done) { runTransition(0, std::move(done)); }

// Starts from wherever the card stands: a dismissal at presence 0.4 runs from 0.4 to 0, still over
// the full 350 ms.
void FloatingCardOverlay::runTransition(double to, std::function<void()> done) {
  if (!m_transition) {
    m_transition = new QVariantAnimation(this);
    m_transition->setDuration(kTransitionMs);
    m_transition->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPresence(v.toDouble()); });
    connect(m_transition, &QAbstractAnimation::finished, this, [this] {
      const double target = m_transitionTarget;
      // Emptied before the call, so `done` may start another transition with its own callback
      // without losing it.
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
  // Replaces the callback of a run that was cut short. A dismissal overtaken by `present`
  // therefore never calls its `done`.
  m_transitionDone = std::move(done);
  if (!m_card->graphicsEffect()) m_card->setGraphicsEffect(new QGraphicsOpacityEffect(m_card));
  // A new effect starts with Qt's default opacity, so it is given the current presence before
  // anything is painted.
  setPresence(m_presence);
  m_transition->setStartValue(m_presence);
  m_transition->setEndValue(to);
  m_transition->start();
}
