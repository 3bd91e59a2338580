/*
 * Assembles the folder browser's screen and ties it to the session held in m_session. Input from
 * the channel bar, the column and the auto-scroll becomes session calls; changes return through
 * model observers and session signals, which show, hide or swap the widgets. Show and hide events
 * resume and stop the session's timers, while the restore of the last state runs once per widget.
 */
#include "flow/views/FlowView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/channels/views/ChannelBar.h"
#include "flow/views/FlowAutoScroll.h"
#include "flow/views/FlowColumnOverlay.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowTopBar.h"
#include "platform/BackgroundAnswers.h"
#include "ui/NoticeBox.h"

FlowView::FlowView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FlowView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setFocusPolicy(Qt::StrongFocus);
  FlowModel& flowModel = m_session.model();

  ChannelBarCallbacks callbacks;
  callbacks.onChannelSelected = [this](const ChannelItem& channel) { m_session.handleChannelBarSelection(channel); };
  callbacks.onShowEmojiSelection = [this](const ChannelItem& channel, const QPointF& point) {
    m_session.showEmojiSelection(channel, point);
  };
  callbacks.onFavourChannelSelected = [this] { m_session.openFavourChannel(); };
  callbacks.onToggleCollapse = [this] { m_session.collapseChromeStep(); };
  callbacks.onDigitKeyPressed = [this](int digit) { m_session.switchRepertoireTarget(digit); };
  // The captured reference names the session's model, not a local object, so these bindings stay
  // valid after the constructor returns. The two setters differ: a new channel list is written
  // straight to the model, a selection goes through the session.
  m_channelBar = new ChannelBar(
      Binding<std::optional<ChannelItem>>([&flowModel] { return flowModel.selectedChannel.get(); },
                                          [this](const std::optional<ChannelItem>& c) {
                                            m_session.takeSelectionFromBar(c);
                                          }),
      Binding<QList<ChannelItem>>([&flowModel] { return flowModel.channels.get(); },
                                  [&flowModel](const QList<ChannelItem>& l) { flowModel.channels = l; }),
      callbacks, this);

  m_column = new QWidget(this);
  auto* columnLayout = new QVBoxLayout(m_column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  // The bar receives a view still under construction. Its constructor may use session() and
  // model(), since m_session is complete by now, but members assigned further down are still null.
  m_topBar = new FlowTopBar(*this, m_column);
  m_content = new QStackedWidget(m_column);
  m_scrollArea = new FlowScrollArea(*this, m_content);
  m_content->addWidget(m_scrollArea);
  columnLayout->addWidget(m_topBar);
  columnLayout->addWidget(m_content, 1);
  // Not added to the column's layout, so it floats over the column instead of taking space; being
  // created after the top bar and the content, it stacks above both.
  m_overlay = new FlowColumnOverlay(*this, m_column);
  m_scrollArea->installEventFilter(this);
  m_autoScroll = new FlowAutoScrollBridge(
      m_scrollArea, [this] { m_session.stopAutoScrollOnUserInteraction(); }, this);
  // At 60 frames a second this makes 4 pixels a frame.
  m_autoScroll->setPixelsPerSecond(240);
  m_autoScroll->setOwnKeyReceiver(this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_channelBar);
  layout->addWidget(m_column, 1);

  // A map on screen follows the folder the flow moves to (going up).
  connect(&m_session, &FlowSession::contentChanged, this, [this] {
    if (m_session.model().isFlowMapMode) syncContentPage();
  });
  connect(&m_session, &FlowSession::channelsReloaded, m_channelBar, &ChannelBar::reloadChannels);
  using F = FlowModel::Field;
  flowModel.observe(this, {F::isItemBarCollapsed, F::isTopBarHidden}, [this] {
    const FlowModel& model = m_session.model();
    // The channel bar goes with the item bar alone, whereas the top bar also waits for
    // isTopBarHidden.
    m_channelBar->setVisible(!model.isItemBarCollapsed);
    m_channelBar->setTopBarHidden(model.isTopBarHidden);
  });
  flowModel.observe(this, {F::isFavourChannelActive, F::isFlowMapMode}, [this] { syncContentPage(); });
  flowModel.observe(this, {F::isAutoScrollRunning}, [this] { syncAutoScroll(); });
  // Told as the browse modes tell it, about the folder shown: it goes when
  // the flow leaves that folder (another folder, the favourites, another tab).
  connect(&m_session, &FlowSession::leftOut, this, [this](const QString& path, const QString& title, const QString& message) {
    NoticeBox::showForFolder(this, path, QStringLiteral("folderNamesLeftOut"), title, message);
  });
  flowModel.observe(this, {F::currentFolderURL, F::resolvedURL, F::homePath, F::isFavourChannelActive}, [this] {
    // Without a shown folder an empty path is passed, so the call is made for that change too.
    NoticeBox::folderShown(this, m_session.shownFolderPath().value_or(QString()));
  });
}

FlowView::~FlowView() {
  // The session and the child widgets all still exist here. After this body m_session is destroyed
  // first and the children later, by the QWidget base, so a child's destructor must not reach for
  // the session or its model.
  m_session.invalidateTimers();
  m_autoScroll->setRunning(false);  // ends its watch on the application's input
}

FoldCardSelectionManager& FlowView::foldCardSelectionManager() const { return FoldCardSelectionManager::shared(); }

void FlowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs at every show, also when a minimised window returns, where hideEvent() had stopped
  // nothing; it has to cope with timers that are still running.
  m_session.resumePanelTimers();
  if (m_restored) return;
  // Set before the restore, so a show event arriving during it cannot start a second one.
  m_restored = true;
  m_session.restoreOnAppear();
  // Asked for after the restore, because focusFlow() picks its target by the page that is current.
  Background::onMain(this, [this] { focusFlow(); });
}

// A minimised window hides the flow spontaneously; it has not left, so its
// offer, badge and toast keep counting.
void FlowView::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) m_session.invalidateTimers();
  QWidget::hideEvent(event);
}

void FlowView::mousePressEvent(QMouseEvent* event) {
  focusFlow();
  QWidget::mousePressEvent(event);
}

void FlowView::focusFlow() {
  // The stack hides the pages that are not current, and a hidden widget cannot hold the keyboard
  // focus.
  if (m_content->currentWidget() == m_scrollArea)
    m_scrollArea->setFocus(Qt::OtherFocusReason);
  else
    setFocus(Qt::OtherFocusReason);
}
