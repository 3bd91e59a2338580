/*
 * Paints and drives a floating control: a badge with the current mode that opens a bar of mode
 * chips and a full-screen button below it. The parts are not child widgets; computeLayout() works
 * out their rectangles afresh from the mode, the expanded flag, the anchored side and the bar's
 * top, and painting, hit-testing, tooltips and sizing all read that one result. A change to those
 * inputs therefore needs applySize() so that geometry and mask follow. Hover and clicks meet in
 * setExpanded(), and a timer closes the bar after the pointer leaves. addTo() needs a factory set
 * beforehand and leaves the positioning to a CornerKeeper.
 */
#include "browse/common/ModeSwitcherView.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include "browse/common/BrowseModeRoot.h"
#include "ui/Icons.h"
#include "ui/WindowManagementService.h"
#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"

namespace {

QColor black(double opacity) { return QColor(0, 0, 0, qRound(255 * opacity)); }
QColor switcherGray(double opacity = 1.0) { return LabelColors::withOpacity(LabelColors::gray(), opacity); }

QFont numberFont() { return ChromeFonts::system(10, QFont::Bold); }
QFont shortTitleFont() { return ChromeFonts::system(10, QFont::Bold); }
QFont badgeFont() { return ChromeFonts::system(8, QFont::Medium); }
QFont chipNumberFont() { return ChromeFonts::system(12, QFont::Bold); }
QFont chipCaptionFont() { return ChromeFonts::system(11); }

double textWidth(const QFont& f, const QString& s) { return QFontMetricsF(f).horizontalAdvance(s); }
double textHeight(const QFont& f) { return QFontMetricsF(f).height(); }

// With the default border width of 0 no outline is drawn and the border colour is ignored.
void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& border = {},
                 double borderWidth = 0) {
  p.setBrush(fill);
  p.setPen(borderWidth > 0 ? QPen(border, borderWidth) : QPen(Qt::NoPen));
  p.drawRoundedRect(r, radius, radius);
}

void drawText(QPainter& p, const QRectF& r, const QFont& f, const QColor& c, const QString& s) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, Qt::AlignCenter, s);
}

}  // namespace

// Rectangles in widget coordinates. While the control is collapsed those of the bar stay null and
// the chip list stays empty, so a reader has to check the expanded flag or cope with null.
struct ModeSwitcherView::Layout {
  QSizeF size;
  // collapsed
  QRectF collapsedButton, collapsedSymbol, collapsedNumber;
  // expanded
  QRectF bar, collapseButton, shortTitle, badge, divider1, switchLabel, divider2, fullScreen;
  QList<QPair<AppMode, QRectF>> chips;
};

ModeSwitcherView::ModeSwitcherView(QELModeState& state, Binding<AppMode> currentMode, Binding<bool> isFullScreen,
                                   std::function<void(AppMode)> onModeChange, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_currentMode(std::move(currentMode)),
      m_isFullScreen(std::move(isFullScreen)),
      m_onModeChange(std::move(onModeChange)) {
  setAttribute(Qt::WA_Hover);
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Runs a plain 0 to 1 progress that only the painting reads. The widget's real size never
  // animates; applySize() sets it in one step.
  m_transition = new QVariantAnimation(this);
  m_transition->setStartValue(0.0);
  m_transition->setEndValue(1.0);
  connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_transitionProgress = v.toDouble();
    update();
  });
  // Observed like every browse view: a change of the shared state redraws.
  connect(&state, &Observable::changed, this, [this](int) { update(); });
  applySize();
}

// The order here is the order of the chips from left to right.
QList<AppMode> ModeSwitcherView::switcherModes() {
  return {AppMode::creative, AppMode::corvantRoll, AppMode::waterfallTamblor};
}

// For changes that alter the layout, such as a longer mode title; update() alone would repaint
// inside the old size and mask.
void ModeSwitcherView::refresh() {
  applySize();
  update();
}

// A timer that has fired stays in the pointer until the next cancel, so the pointer alone does not
// tell whether a collapse is still due.
bool ModeSwitcherView::hasPendingCollapse() const { return m_collapseTimer && m_collapseTimer->isActive(); }

QString ModeSwitcherView::fullScreenSymbol() const {
  return m_isFullScreen.get() ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                              : QStringLiteral("arrow.up.left.and.arrow.down.right");
}

// Nothing is cached, so the result is valid only for the state at the time of the call. The bar is
// first laid out from its own origin and then moved to its place under the badge.
ModeSwitcherView::Layout ModeSwitcherView::computeLayout() const {
  Layout l;
  const AppMode mode = m_currentMode.get();
  // The badge (the collapsed button) is drawn in both states, in the same
  // place, so the pointer that opened the bar stays on it.
  const double symbol = 14;
  const QString number = AppModes::numberText(mode);
  const double nw = textWidth(numberFont(), number) + 4;
  const double nh = textHeight(numberFont()) + 2;
  const double badgeRowH = std::max(symbol, nh);
  // Padding is 8 at each side and 6 above and below, with 4 between symbol and number. A number 20
  // wide gives 14 + 4 + 20 + 16 = 54.
  const QSizeF badge(symbol + 4 + nw + 16, badgeRowH + 12);
  auto placeBadge = [&](double x) {
    l.collapsedButton = QRectF(x, 0, badge.width(), badge.height());
    l.collapsedSymbol = QRectF(x + 8, 6 + (badgeRowH - symbol) / 2, symbol, symbol);
    l.collapsedNumber = QRectF(x + 8 + symbol + 4, 6 + (badgeRowH - nh) / 2, nw, nh);
  };
  if (!m_isExpanded) {
    placeBadge(0);
    l.size = badge;
    return l;
  }
  // Items of the bar, left to right, with 12 between them.
  const double titleW = textWidth(shortTitleFont(), AppModes::shortTitle(mode));
  const double titleH = textHeight(shortTitleFont());
  const double badgeW = textWidth(badgeFont(), AppModes::badgeText(mode)) + 6;
  const double badgeH = textHeight(badgeFont()) + 2;
  const double labelH = std::max(titleH, badgeH);
  // The title and its small label share one click target, padded by 6 at each side and 2 above and
  // below; the two rectangles placed inside it further down use the same figures.
  const QSizeF collapseSize(titleW + 4 + badgeW + 12, labelH + 4);
  const QString switchText = QStringLiteral("切换:");
  const QSizeF switchSize(textWidth(ChromeFonts::caption(), switchText), textHeight(ChromeFonts::caption()));
  QList<QSizeF> chipSizes;
  for (AppMode m : switcherModes()) {
    // "[number]", a gap of 4, then the caption. paintEvent() splits the chip by the same gap and
    // the same padding of 8, so the two places must change together.
    const double w = textWidth(chipNumberFont(), QStringLiteral("[%1]").arg(AppModes::numberText(m))) + 4 +
                     textWidth(chipCaptionFont(), AppModes::caption(m));
    const double h = std::max(textHeight(chipNumberFont()), textHeight(chipCaptionFont()));
    chipSizes << QSizeF(w + 16, h + 8);
  }
  const double fsSymbol = textHeight(ChromeFonts::system(12, QFont::Medium));
  const QSizeF fsSize(fsSymbol + 12, fsSymbol + 8);

  // The row is as high as its highest item; 16 stands for the dividers.
  double rowH = std::max({collapseSize.height(), 16.0, switchSize.height(), fsSize.height()});
  for (const QSizeF& s : chipSizes) rowH = std::max(rowH, s.height());
  // Centres an item vertically in the row and moves x past it and the gap, so the calls below must
  // run in visual order.
  auto place = [&](double& x, const QSizeF& s) {
    const QRectF r(x, 8 + (rowH - s.height()) / 2, s.width(), s.height());
    x += s.width() + 12;
    return r;
  };
  double x = 12;
  l.collapseButton = place(x, collapseSize);
  l.shortTitle = QRectF(l.collapseButton.left() + 6, l.collapseButton.top() + 2 + (labelH - titleH) / 2, titleW, titleH);
  l.badge = QRectF(l.shortTitle.right() + 4, l.collapseButton.top() + 2 + (labelH - badgeH) / 2, badgeW, badgeH);
  l.divider1 = place(x, QSizeF(1, 16));
  l.switchLabel = place(x, switchSize);
  const QList<AppMode> modes = switcherModes();
  for (int i = 0; i < modes.size(); ++i) l.chips.append({modes[i], place(x, chipSizes[i])});
  l.divider2 = place(x, QSizeF(1, 16));
  l.fullScreen = place(x, fsSize);
  // The last place() added a gap that no item follows. With the full-screen button ending at 400,
  // x is 412 here, goes back to 400, and the right padding makes the bar 412 wide.
  x -= 12;
  l.bar = QRectF(0, 0, x + 12, rowH + 16);

  // The bar hangs below the badge (and below the page's top bar), flush with
  // the badge's outer edge: it opens away from the pointer, and nothing of
  // it lands under the pointer or over the top bar's buttons.
  const double width = std::max(badge.width(), l.bar.width());
  // With a badge of 54 and a bar of 412 the widget is 412 wide: anchored right, the badge starts
  // at 358, otherwise at 0.
  placeBadge(m_trailingAnchored ? width - badge.width() : 0);
  // The bar's top is the lower of two positions: just under the badge, or the one given by
  // setBarTop(). A small or zero value there can thus never push the bar over the badge.
  const QPointF offset(m_trailingAnchored ? width - l.bar.width() : 0,
                       std::max(badge.height() + kBarGap, double(m_barTop)));
  // The chips live in a list and are moved separately below; a new rectangle of the bar has to be
  // added here or it stays at the unshifted origin.
  for (QRectF* r : {&l.bar, &l.collapseButton, &l.shortTitle, &l.badge, &l.divider1, &l.switchLabel, &l.divider2,
                    &l.fullScreen})
    r->translate(offset);
  for (auto& chip : l.chips) chip.second.translate(offset);
  l.size = QSizeF(width, l.bar.bottom());
  return l;
}

// Only the open bar depends on this value. While collapsed it is just stored, and the next
// expansion picks it up through applySize().
void ModeSwitcherView::setBarTop(int y) {
  if (y == m_barTop) return;
  m_barTop = y;
  if (m_isExpanded) refresh();
}

// Rounded up with one pixel to spare, so that fractional text widths are not cut off at the right
// or bottom edge.
QSize ModeSwitcherView::sizeHint() const {
  const QSizeF s = computeLayout().size;
  return {int(std::ceil(s.width())) + 1, int(std::ceil(s.height())) + 1};
}

// Brings size, position and mask in line with the current state. The order counts: the anchored
// side is decided from the geometry before the resize, and both computeLayout() and sizeHint()
// read it.
void ModeSwitcherView::applySize() {
  QWidget* p = parentWidget();
  const bool managedByLayout = p && p->layout() && p->layout()->indexOf(this) >= 0;
  // A floating control keeps the edge it sits nearest to.
  const QRect g = geometry();
  // Judged by the control's centre: at 930 in a parent 1000 wide it is anchored right. Under a
  // parent's layout, or without a parent, it is left-anchored.
  m_trailingAnchored = p && !managedByLayout && g.center().x() > p->width() / 2;
  const Layout l = computeLayout();
  const QSize s = sizeHint();
  updateGeometry();
  if (size() != s) {
    // A layout decides the position itself, so there only the size is set. Otherwise the anchored
    // edge stays put: QRect::right() is left + width - 1, hence the + 1. A badge at 900 and 60
    // wide that grows to 412 moves to 959 + 1 - 412 = 548 and still ends at 960.
    if (!p || managedByLayout)
      resize(s);
    else
      setGeometry(m_trailingAnchored ? g.right() + 1 - s.width() : g.left(), g.top(), s.width(), s.height());
  }
  // Only the badge and the bar take the pointer, not the room between them.
  if (m_isExpanded)
    setMask(QRegion(l.collapsedButton.toAlignedRect()) | QRegion(l.bar.toAlignedRect()));
  else
    clearMask();
}

// The badge has a rectangle in both states. The parts of the bar give a null one while collapsed,
// and so does a chip asked for without a mode or with one the switcher does not offer.
QRectF ModeSwitcherView::elementRect(Element element, std::optional<AppMode> mode) const {
  const Layout l = computeLayout();
  switch (element) {
    case Element::collapsedButton: return l.collapsedButton;
    case Element::collapseButton: return m_isExpanded ? l.collapseButton : QRectF();
    case Element::fullScreenButton: return m_isExpanded ? l.fullScreen : QRectF();
    case Element::chip:
      for (const auto& c : l.chips)
        if (mode && c.first == *mode) return c.second;
      return {};
    case Element::none: break;
  }
  return {};
}

// The clamp is needed because the OutBack curve runs past 1 before it settles. While expanded the
// badge fades out as the bar comes in: progress 0.25 leaves it at 0.75.
double ModeSwitcherView::collapsedButtonOpacity() const {
  const double t = std::clamp(m_transitionProgress, 0.0, 1.0);
  return m_isExpanded ? 1.0 - t : t;
}

QRectF ModeSwitcherView::barRect() const { return m_isExpanded ? computeLayout().bar : QRectF(); }

// The badge is tested first and in both states; the bar's parts count only while it is open.
ModeSwitcherView::Hit ModeSwitcherView::elementAt(const QPointF& pos) const {
  const Layout l = computeLayout();
  if (l.collapsedButton.contains(pos)) return {Element::collapsedButton, std::nullopt};
  if (!m_isExpanded) return {};
  if (l.collapseButton.contains(pos)) return {Element::collapseButton, std::nullopt};
  if (l.fullScreen.contains(pos)) return {Element::fullScreenButton, std::nullopt};
  for (const auto& c : l.chips)
    if (c.second.contains(pos)) return {Element::chip, c.first};
  return {};
}

// The badge has no tip once the bar is open, since its text speaks of opening. Dereferencing the
// mode relies on elementAt() filling it in for each chip hit.
QString ModeSwitcherView::toolTipAt(const QPointF& pos) const {
  const Hit hit = elementAt(pos);
  switch (hit.element) {
    case Element::collapsedButton: return m_isExpanded ? QString() : QStringLiteral("模式切换器 - 悬停展开");
    case Element::collapseButton: return QStringLiteral("点击收缩模式选择栏");
    case Element::chip: return AppModes::caption(*hit.mode);
    case Element::fullScreenButton:
      return m_isFullScreen.get() ? QStringLiteral("退出全屏") : QStringLiteral("全屏模式");
    case Element::none: break;
  }
  return {};
}

// MARK: behaviour

void ModeSwitcherView::setExpanded(bool expanded, Spring spring) {
  // A repeated request for the same state leaves a running animation alone, so entering again
  // while the bar opens does not restart it.
  if (expanded == m_isExpanded) return;
  m_isExpanded = expanded;
  // The full room and the mask are set before the first frame, since the bar is painted growing
  // inside them.
  applySize();
  // Stopped before the progress is set below; a running expansion would otherwise go on
  // overwriting it.
  m_transition->stop();
  switch (spring) {
    case Spring::expand:
      m_transition->setDuration(400);
      m_transition->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
      break;
    case Spring::clickCollapse:
      m_transition->setDuration(300);
      m_transition->setEasingCurve(QEasingCurve::OutCubic);
      break;
    case Spring::timedCollapse:
      m_transition->setDuration(500);
      m_transition->setEasingCurve(QEasingCurve::OutCubic);
      break;
  }
  if (expanded) {
    m_transitionProgress = 0.0;
    m_transition->start();
  } else {
    // The badge never left; only the bar goes.
    m_transitionProgress = 1.0;
  }
  update();
}

// Leaving does not close the bar at once but starts a countdown of 1.8 s, and coming back within
// that time cancels it.
void ModeSwitcherView::handleHover(bool inside) {
  m_isHovered = inside;
  if (inside) {
    cancelCollapseTimer();
    setExpanded(true, Spring::expand);
  } else {
    startCollapseTimer();
  }
}

// Cancelling first keeps at most one countdown pending, and each new start gets the full time.
void ModeSwitcherView::startCollapseTimer() {
  cancelCollapseTimer();
  m_collapseTimer = new QTimer(this);
  m_collapseTimer->setSingleShot(true);
  connect(m_collapseTimer, &QTimer::timeout, this, [this] { setExpanded(false, Spring::timedCollapse); });
  m_collapseTimer->start(1800);
}

void ModeSwitcherView::cancelCollapseTimer() {
  if (!m_collapseTimer) return;
  m_collapseTimer->stop();
  // Deleted later, once control is back in the event loop, while the member is cleared at once so
  // that hasPendingCollapse() is right immediately.
  m_collapseTimer->deleteLater();
  m_collapseTimer = nullptr;
}

// The countdown starts right with the click, and also when the bar was already open, because only
// setExpanded() ignores the repeat. A later hover cancels it.
void ModeSwitcherView::expandFromButton() {
  cancelCollapseTimer();
  setExpanded(true, Spring::expand);
  startCollapseTimer();
}

void ModeSwitcherView::collapse() {
  setExpanded(false, Spring::clickCollapse);
  cancelCollapseTimer();
}

// Choosing the mode already shown just closes the bar. For another mode only the callback runs:
// neither the bound mode nor the expanded state is changed here.
void ModeSwitcherView::selectMode(AppMode mode) {
  if (AppModes::rawValue(mode) == AppModes::rawValue(m_currentMode.get())) {
    setExpanded(false, Spring::clickCollapse);
    cancelCollapseTimer();
    return;
  }
  if (m_onModeChange) m_onModeChange(mode);
}

// MARK: events

void ModeSwitcherView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only the first show forces the collapsed state. Progress 1 is the resting value there: it
  // paints the badge at full opacity and normal scale.
  if (!m_appeared) {
    m_appeared = true;
    m_isExpanded = false;
    m_transitionProgress = 1.0;
    applySize();
  }
  QWidget* top = window();
  // The top-level window can differ from one show to the next, so the filter moves along with it
  // and is taken off the old window. A switcher that is itself the window watches nothing.
  if (top != this && top != m_watchedWindow) {
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    top->installEventFilter(this);
  }
}

bool ModeSwitcherView::eventFilter(QObject* watched, QEvent* event) {
  // The full-screen button follows the window.
  if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) update();
  return QWidget::eventFilter(watched, event);
}

void ModeSwitcherView::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  handleHover(true);
}

void ModeSwitcherView::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  handleHover(false);
}

// The action depends on where the button is released, not on where it was pressed.
void ModeSwitcherView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const Hit hit = elementAt(e->position());
  switch (hit.element) {
    case Element::collapsedButton: expandFromButton(); break;
    case Element::collapseButton: collapse(); break;
    case Element::chip: selectMode(*hit.mode); break;
    case Element::fullScreenButton: WindowManagementService::toggleFullScreen(); break;
    case Element::none: break;
  }
}

// The parts are painted, not widgets, so a tip has to be looked up by position. Where there is
// none, one still showing is hidden.
bool ModeSwitcherView::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, this);
    return true;
  }
  return QWidget::event(e);
}

void ModeSwitcherView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const Layout l = computeLayout();
  const AppMode mode = m_currentMode.get();
  const double t = m_transitionProgress;

  // One of the two at a time: the badge eases in when it is all there is,
  // and fades as the bar comes (its place still holds the pointer).
  const double badgeOpacity = collapsedButtonOpacity();
  // The save and restore around the badge keep its opacity and scaling from carrying over to the
  // bar.
  if (badgeOpacity > 0) {
    p.save();
    p.setOpacity(badgeOpacity);
    if (!m_isExpanded) {
      const double scale = 1.2 - 0.2 * t;
      const QPointF c = l.collapsedButton.center();
      // Moving to the centre, scaling and moving back makes the badge scale about its own middle
      // instead of the widget's corner.
      p.translate(c);
      p.scale(scale, scale);
      p.translate(-c);
    }
    // The inset of half a pixel keeps the outline, one pixel wide and centred on its path, inside
    // the rectangle.
    fillRounded(p, l.collapsedButton.adjusted(0.5, 0.5, -0.5, -0.5), 6, black(0.8), switcherGray(0.4), 1);
    p.drawPixmap(l.collapsedSymbol.topLeft(),
                 Icons::pixmap(AppModes::symbolName(mode), int(l.collapsedSymbol.width()), Qt::white,
                               devicePixelRatioF()));
    fillRounded(p, l.collapsedNumber, 2, black(0.6));
    drawText(p, l.collapsedNumber, numberFont(), switcherGray(), AppModes::numberText(mode));
    p.restore();
  }
  if (!m_isExpanded) return;

  // The bar grows from 0.8 out of its corner under the badge.
  p.setOpacity(std::clamp(t, 0.0, 1.0));
  // Unlike the opacity, the scale uses the progress unclamped, which gives the slight overshoot of
  // the spring: 0.5 gives 0.9, and 1.1 would give 1.02.
  const double scale = 0.8 + 0.2 * t;
  // The fixed point is the top corner on the anchored side, so the bar unfolds away from the
  // badge's outer edge.
  const QPointF anchor(m_trailingAnchored ? l.bar.right() : l.bar.left(), l.bar.top());
  p.translate(anchor);
  p.scale(scale, scale);
  p.translate(-anchor);
  // Nearly opaque: what lies underneath must not show through.
  fillRounded(p, l.bar.adjusted(0.5, 0.5, -0.5, -0.5), 8, black(0.94), switcherGray(0.3), 1);

  fillRounded(p, l.collapseButton, 3, black(0.5), switcherGray(0.4), 0.5);
  drawText(p, l.shortTitle, shortTitleFont(), Qt::white, AppModes::shortTitle(mode));
  fillRounded(p, l.badge, 2, black(0.4));
  drawText(p, l.badge, badgeFont(), switcherGray(), AppModes::badgeText(mode));

  p.setPen(Qt::NoPen);
  p.setBrush(switcherGray(0.4));
  p.drawRect(l.divider1);
  drawText(p, l.switchLabel, ChromeFonts::caption(), switcherGray(), QStringLiteral("切换:"));

  for (const auto& [chipMode, r] : l.chips) {
    const bool selected = AppModes::rawValue(chipMode) == AppModes::rawValue(mode);
    fillRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 4, selected ? SystemColors::accent() : switcherGray(0.3),
                selected ? SystemColors::accent() : switcherGray(0.5), 1);
    const QColor text = selected ? QColor(Qt::white) : switcherGray();
    const QString number = QStringLiteral("[%1]").arg(AppModes::numberText(chipMode));
    const double nw = textWidth(chipNumberFont(), number);
    drawText(p, QRectF(r.left() + 8, r.top(), nw, r.height()), chipNumberFont(), text, number);
    // What is left for the caption is the chip without its padding, number and gap: for a chip 80
    // wide with a number of 24, 80 - 16 - 24 - 4 = 36.
    drawText(p, QRectF(r.left() + 8 + nw + 4, r.top(), r.width() - 16 - nw - 4, r.height()), chipCaptionFont(), text,
             AppModes::caption(chipMode));
  }

  p.setPen(Qt::NoPen);
  p.setBrush(switcherGray(0.4));
  p.drawRect(l.divider2);

  const bool full = m_isFullScreen.get();
  fillRounded(p, l.fullScreen.adjusted(0.5, 0.5, -0.5, -0.5), 4, full ? SystemColors::accent() : switcherGray(0.3),
              full ? SystemColors::accent() : switcherGray(0.5), 1);
  // Undoes the padding of computeLayout(): 8 in height gives back the symbol's side, and 6 and 4
  // below are the halves of 12 and 8.
  const int s = int(l.fullScreen.height() - 8);
  p.drawPixmap(QPointF(l.fullScreen.left() + 6, l.fullScreen.top() + 4),
               Icons::pixmap(fullScreenSymbol(), s, Qt::white, devicePixelRatioF()));
}

// MARK: placing on a page

namespace {
// A static inside the function exists from its first use, so setFactory() does not depend on the
// order in which other statics are built. It stays empty until then.
ModeSwitcherView::Factory& factory() {
  static ModeSwitcherView::Factory f;
  return f;
}

// Keeps a page's switcher in its top-trailing corner and above the page's
// own children.
class CornerKeeper : public QObject {
 public:
  // The switcher is the parent, so the keeper goes when the switcher goes. Only a BrowseModeRoot
  // page supplies a top bar; elsewhere m_topBar stays null and place() passes 0.
  CornerKeeper(QWidget* page, ModeSwitcherView* switcher) : QObject(switcher), m_page(page), m_switcher(switcher) {
    if (auto* root = qobject_cast<BrowseModeRoot*>(page)) m_topBar = root->topBar();
    page->installEventFilter(this);
    switcher->installEventFilter(this);
    if (m_topBar) m_topBar->installEventFilter(this);
    place();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    // Put off to the next turn of the event loop: ChildAdded arrives while the new child may still
    // be under construction, and raise() has to come after it has taken its place in the stacking
    // order.
    if (watched == m_page && (type == QEvent::Resize || type == QEvent::Show || type == QEvent::ChildAdded)) {
      QPointer<CornerKeeper> self(this);
      QTimer::singleShot(0, this, [self] {
        if (self) self->place();
      });
    } else if ((watched == m_switcher && type == QEvent::Resize) ||
               (watched == m_topBar && (type == QEvent::Resize || type == QEvent::Move))) {
      place();
    }
    // The filter only watches; the page, the bar and the switcher still handle their own events.
    return false;
  }
  // Setting the bar's top can resize an open switcher, which leads back here through the filter.
  // That ends there, because setBarTop() returns early on an unchanged value.
  void place() {
    // The open bar starts below the page's top bar.
    int barTop = 0;
    // isVisibleTo() also answers correctly before the page itself is shown. The switcher sits
    // kCornerInset below the page's top, so that inset is taken off to turn page coordinates into
    // its own.
    if (m_topBar && m_topBar->isVisibleTo(m_page))
      barTop = m_topBar->mapTo(m_page, QPoint(0, m_topBar->height())).y() + ModeSwitcherView::kBarGap -
               ModeSwitcherView::kCornerInset;
    m_switcher->setBarTop(barTop);
    // A switcher not yet sized would be placed as if it had no width, so its hint stands in.
    const QSize s = m_switcher->size().isEmpty() ? m_switcher->sizeHint() : m_switcher->size();
    m_switcher->move(m_page->width() - s.width() - ModeSwitcherView::kCornerInset, ModeSwitcherView::kCornerInset);
    m_switcher->raise();
  }

 private:
  QWidget* m_page;
  ModeSwitcherView* m_switcher;
  QPointer<QWidget> m_topBar;
};
}  // namespace

void ModeSwitcherView::setFactory(Factory f) { factory() = std::move(f); }

// Can be called repeatedly: a switcher already sitting directly on the page is returned as it is,
// while one deeper in a nested page does not count. Returns null without a page, without a
// factory, or when the factory yields nothing.
ModeSwitcherView* ModeSwitcherView::addTo(QWidget* page) {
  if (!page) return nullptr;
  if (auto* existing = page->findChild<ModeSwitcherView*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  if (!factory()) return nullptr;
  ModeSwitcherView* switcher = factory()(page);
  if (!switcher) return nullptr;
  switcher->setObjectName(QStringLiteral("modeSwitcher"));
  // Sized before the keeper is made, because the keeper's constructor places it at once, and shown
  // only when it is in its corner.
  switcher->resize(switcher->sizeHint());
  new CornerKeeper(page, switcher);
  switcher->show();
  return switcher;
}

// Lets a page keep its trailing controls clear of the badge without having a switcher at hand. The
// figures repeat the badge width in computeLayout() and must follow it: if "11" measures 14, the
// badge takes 14 + 4 + 18 + 16 = 52, plus the inset twice.
int ModeSwitcherView::reservedTrailingWidth() {
  // The collapsed button at its widest number, its inset, and a gap.
  const double symbol = 14;
  const double nw = QFontMetricsF(numberFont()).horizontalAdvance(QStringLiteral("11")) + 4;
  return int(std::ceil(symbol + 4 + nw + 16)) + 2 * kCornerInset;
}
