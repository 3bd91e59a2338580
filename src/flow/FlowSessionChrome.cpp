// Hiding the top bar and sidebar on scroll, the chrome steps, the toast and
// the panels' timers.
#include <QTimer>
#include <cmath>

#include "flow/FlowSession.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {
constexpr bool kTopBarHideDebugLoggingEnabled = false;
// Distance the summed offsets must reach, in either direction, before the top bar toggles. After a
// baseline of 0, offsets -25, -50 and -75 sum to -75, so the third move hides it.
constexpr double kToggleThreshold = 60.0;
// A smaller step is left out of the sum but still becomes the last offset, so a drift of 1 per
// event never adds up to a toggle.
constexpr double kMinimumMove = 2.0;
constexpr double kToggleGap = 0.18;  // seconds between two toggles

void postTopBarHidden(bool hidden) {
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowTopBarHiddenChanged"), QVariant(),
                                           {{QStringLiteral("hidden"), hidden}});
}

void postSidebarHidden(bool hidden) {
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowSidebarHiddenChanged"), QVariant(),
                                           {{QStringLiteral("hidden"), hidden}});
}
}  // namespace

void FlowSession::setTopBarHidden(bool hidden) { m_model.isTopBarHidden = hidden; }

void FlowSession::handleNativeScrollOffset(double y) {
  if (kTopBarHideDebugLoggingEnabled) Log::line(QStringLiteral("[FlowView] native scroll y=%1").arg(y));
  // The sign is flipped so that scrolling down counts as negative: a native y going from 0 to 60
  // arrives as 0 to -60, the direction that hides the bar.
  handleScrollOffsetChange(-y);
}

void FlowSession::handleScrollOffsetChange(double offset) {
  if (!m_model.isItemBarCollapsed) return;
  // The first offset only sets the baseline. Without this, a flow first reported at a far offset
  // would count that whole distance as one move.
  if (!m_model.hasInitialScrollOffset) {
    m_model.lastScrollOffsetY = offset;
    m_model.hasInitialScrollOffset = true;
    return;
  }
  const double previous = m_model.lastScrollOffsetY;
  m_model.lastScrollOffsetY = offset;
  if (std::abs(offset - previous) < kMinimumMove) return;
  const double delta = offset - previous;
  m_model.scrollDeltaAccumulator = m_model.scrollDeltaAccumulator + delta;
  const double t = now();
  if (kTopBarHideDebugLoggingEnabled)
    Log::line(QStringLiteral("[FlowView] scrollOffset=%1, delta=%2, acc=%3, hidden=%4")
                  .arg(offset)
                  .arg(delta)
                  .arg(m_model.scrollDeltaAccumulator)
                  .arg(m_model.isTopBarHidden ? "true" : "false"));
  // The sum is cleared only when a toggle happens. If the gap has not passed yet it is kept, so
  // the next move can still toggle while the sum stays past the threshold.
  if (m_model.scrollDeltaAccumulator <= -kToggleThreshold) {
    if (!m_model.isTopBarHidden && t - m_model.lastToggleTimestamp > kToggleGap) {
      setTopBarHidden(true);
      postTopBarHidden(true);
      m_model.lastToggleTimestamp = t;
      m_model.scrollDeltaAccumulator = 0;
    }
  } else if (m_model.scrollDeltaAccumulator >= kToggleThreshold) {
    if (m_model.isTopBarHidden && t - m_model.lastToggleTimestamp > kToggleGap) {
      setTopBarHidden(false);
      postTopBarHidden(false);
      m_model.lastToggleTimestamp = t;
      m_model.scrollDeltaAccumulator = 0;
    }
  }
  // Starting a running QTimer restarts it, so it fires only once moves of at least kMinimumMove
  // have paused for its full interval.
  m_scrollStopDebounceTimer->start();
}

bool FlowSession::isScrollStopTimerActive() const { return m_scrollStopDebounceTimer->isActive(); }

void FlowSession::showScrollProgressToastBriefly() {
  m_model.showScrollProgressToast = true;
  m_scrollToastHideTimer->start();
}

void FlowSession::hideScrollProgressToast() { m_model.showScrollProgressToast = false; }

// Folds one level per call: the sidebar first, then the item bar. The scroll rule works only after
// the second step, since it needs isItemBarCollapsed.
void FlowSession::collapseChromeStep() {
  if (m_model.isSidebarCollapsed) {
    m_model.isItemBarCollapsed = true;
    postTopBarHidden(true);
    return;
  }
  m_model.isSidebarCollapsed = true;
  postSidebarHidden(true);
}

// Undoes collapseChromeStep in reverse order, one level per call; with both levels open it does
// nothing.
void FlowSession::expandChromeStep() {
  if (m_model.isItemBarCollapsed) {
    revealChrome();
  } else if (m_model.isSidebarCollapsed) {
    m_model.isSidebarCollapsed = false;
    postSidebarHidden(false);
  }
}

// Item bar and top bar back, the scroll rule starting afresh.
void FlowSession::revealChrome() {
  m_model.isItemBarCollapsed = false;
  m_model.isTopBarHidden = false;
  m_model.scrollDeltaAccumulator = 0;
  // Counts as a toggle, so a scroll within the next 0.18 s cannot hide the bar again at once.
  m_model.lastToggleTimestamp = now();
  postTopBarHidden(false);
}

void FlowSession::scrollToTopAndReveal() {
  // Revealing comes first because it clears isItemBarCollapsed, which makes
  // handleScrollOffsetChange ignore the offsets the requested scroll produces.
  revealChrome();
  emit scrollToTopRequested();
}

void FlowSession::revealTopBarFromHover() {
  if (m_model.isItemBarCollapsed && m_model.isTopBarHidden) setTopBarHidden(false);
}

// The show flags are left as they are; resumePanelTimers reads them to know which timers to start
// again.
void FlowSession::invalidateTimers() {
  m_scrollStopDebounceTimer->stop();
  m_scrollToastHideTimer->stop();
  m_channelHomeNavTimer->stop();
  m_repertoireIndicatorTimer->stop();
}

// A panel still on screen gets its timer back after a hide that stopped it.
void FlowSession::resumePanelTimers() {
  // The isActive check keeps a countdown already under way from starting over. A stopped one
  // begins again with its full interval, not the time it had left.
  if (m_model.showChannelHomeNav && !m_channelHomeNavTimer->isActive()) m_channelHomeNavTimer->start();
  if (m_model.showRepertoireNumberIndicator && !m_repertoireIndicatorTimer->isActive())
    m_repertoireIndicatorTimer->start();
  if (m_model.showScrollProgressToast && !m_scrollToastHideTimer->isActive()) m_scrollToastHideTimer->start();
}
