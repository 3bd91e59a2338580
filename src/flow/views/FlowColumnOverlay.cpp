/*
 * Keeps the widgets floating over the flow column in step with the flow model. A change in an
 * observed model field leads to refresh(), which sets visibility and text, has place() position
 * things and then fixes the stacking order. Clicks go the other way: the two buttons call the
 * session, and the result shows here once the model changes. An event filter on the column and the
 * scroll viewport keeps the overlay at the column's size and watches for the pointer near the top
 * edge.
 */
#include "flow/views/FlowColumnOverlay.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "flow/views/FlowOverlayPanels.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowView.h"

namespace {
QToolButton* chevronButton(const QString& text, const QString& help, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(help);
  b->setFixedSize(32, 32);
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid rgba(128,128,128,0.3); border-radius: 8px;"
                                  " font-size: 12px; font-weight: 600; color: palette(mid); background: palette(base); }"));
  return b;
}
constexpr int kHoverStripHeight = 30;
}  // namespace

FlowColumnOverlay::FlowColumnOverlay(FlowView& flow, QWidget* column) : QWidget(column), m_flow(flow), m_session(flow.session()), m_model(flow.model()) {
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  setAttribute(Qt::WA_NoSystemBackground);
  // Child of the column, not of this overlay: WA_TransparentForMouseEvents, set on the overlay
  // further down, covers a widget's children too, so buttons parented to the overlay could not be
  // clicked.
  m_buttons = new QWidget(column);
  auto* stack = new QVBoxLayout(m_buttons);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  m_expand = chevronButton(QStringLiteral("›"), QStringLiteral("展开"), m_buttons);
  m_top = chevronButton(QStringLiteral("⌃"), QStringLiteral("返回顶部"), m_buttons);
  m_expand->setObjectName(QStringLiteral("flowExpandButton"));
  m_top->setObjectName(QStringLiteral("flowTopButton"));
  stack->addWidget(m_expand);
  stack->addWidget(m_top);
  connect(m_expand, &QToolButton::clicked, &flow.session(), &FlowSession::expandChromeStep);
  connect(m_top, &QToolButton::clicked, &flow.session(), &FlowSession::scrollToTopAndReveal);

  m_toast = new QLabel(column);
  m_toast->setObjectName(QStringLiteral("flowScrollToast"));
  m_toast->setTextFormat(Qt::PlainText);
  m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_toast->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0,0,0,140); border-radius: 8px;"
                                        " padding: 6px 10px; font-size: 11px; }"));
  m_homeNav = new ChannelHomeNavPanel(flow.session(), column);
  m_badge = new RepertoireNumberBadge(flow.session(), column);
  m_emoji = new EmojiSelectionOverlay(flow.session(), column);
  // The overlay itself takes no clicks; it watches the pointer over the column.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  flow.scrollArea()->viewport()->installEventFilter(this);
  column->installEventFilter(this);
  // Without tracking, move events come only while a mouse button is held, and plain hovering would
  // not reach eventFilter().
  flow.scrollArea()->viewport()->setMouseTracking(true);
  using F = FlowModel::Field;
  // A field that refresh() reads but that is missing from this list would leave the overlay stale
  // when it changes alone.
  m_model.observe(this,
                  {F::isItemBarCollapsed, F::isTopBarHidden, F::showScrollProgressToast, F::visibleCount,
                   F::isFlowMode, F::imageItems, F::flowModeImageItems, F::topicFolders, F::isFavourChannelActive,
                   F::showChannelHomeNav, F::channelHomeNavCountdown, F::channelHomeNavChannelTitle,
                   F::channelHomeNavLastFolderName, F::showRepertoireNumberIndicator, F::repertoireNumberIndicator,
                   F::showingEmojiSelection, F::channelToChangeEmoji, F::emojiPanelPosition},
                  [this] { refresh(); });
  refresh();
}

void FlowColumnOverlay::refresh() {
  const bool collapsed = m_model.isItemBarCollapsed;
  // Hidden with the top bar: invisible and not clickable.
  m_buttons->setVisible(collapsed && !m_model.isTopBarHidden);
  m_toast->setVisible(m_model.showScrollProgressToast);
  // 12 visible out of 80 shown items gives "12/80". The label is resized before place(), which
  // aligns it by its width and height.
  m_toast->setText(QStringLiteral("%1/%2").arg(m_model.visibleCount).arg(m_session.shownList().size()));
  m_toast->adjustSize();
  // The channel-home offer stays hidden over an empty folder, even while showChannelHomeNav is
  // set.
  const bool folderShowsSomething =
      !m_model.topicFolders->isEmpty() || !m_model.imageItems->isEmpty() || m_model.isFlowMode;
  m_homeNav->setVisible(m_model.showChannelHomeNav && folderShowsSomething && !m_model.isFavourChannelActive);
  if (m_homeNav->isVisible()) m_homeNav->refresh();
  m_badge->setVisible(collapsed && m_model.showRepertoireNumberIndicator);
  m_badge->update();
  place();
  // Later calls end up on top, so the badge lies above the offer, the toast and the buttons. The
  // icon panel goes last and raises itself while open, covering them all.
  m_buttons->raise();
  m_toast->raise();
  m_homeNav->raise();
  m_badge->raise();
  m_emoji->refresh();
}

// Works in column coordinates, which match rect() as long as the overlay fills the column. In a
// column 400 wide, a toast 50 wide gets x = 399 - 50 - 16 = 333.
void FlowColumnOverlay::place() {
  const QRect area = rect();
  m_buttons->adjustSize();
  m_buttons->move(8, 10 + (m_model.isTopBarHidden ? 0 : 32));
  m_toast->move(area.right() - m_toast->width() - 16, area.bottom() - m_toast->height() - 32);
  const QWidget* content = m_flow.scrollArea()->parentWidget();
  // mapTo() requires the column to be an ancestor of the scroll area's parent.
  const QPoint contentTop = content->mapTo(parentWidget(), QPoint(0, 0));
  m_homeNav->move(contentTop + QPoint(16, 20));
  m_badge->resize(m_badge->sizeHint());
  m_badge->move(16, area.bottom() - m_badge->height() - 32);
}

void FlowColumnOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool FlowColumnOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    // A new size leads to resizeEvent() and so to place(). The icon panel is not handled there, so
    // it is refitted separately.
    setGeometry(parentWidget()->rect());
    m_emoji->refresh();
  }
  // The y tested is relative to whichever watched widget got the move. The event is not consumed,
  // so the column still handles it.
  if (event->type() == QEvent::MouseMove && m_model.isItemBarCollapsed && m_model.isTopBarHidden) {
    auto* move = static_cast<QMouseEvent*>(event);
    if (move->position().y() < kHoverStripHeight) m_session.revealTopBarFromHover();
  }
  return QObject::eventFilter(watched, event);
}
