// Hiding the top bar and sidebar on scroll, the chrome steps, the toast.
#include <QTimer>
#include <cmath>

#include "flow/views/FlowView.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {
constexpr bool kTopBarHideDebugLoggingEnabled = false;
constexpr double kToggleThreshold = 60.0;
// Smaller steps are ignored by the scroll rule.
constexpr double kMinimumMove = 2.0;
constexpr double kToggleGap = 0.18;  // seconds between two toggles
}  // namespace

// Only tells the listeners; the model is changed separately by setTopBarHidden(), which in turn
// posts nothing.
void FlowView::postTopBarHidden(bool hidden) {
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowTopBarHiddenChanged"), QVariant(),
                                           {{QStringLiteral("hidden"), hidden}});
}

void FlowView::postSidebarHidden(bool hidden) {
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowSidebarHiddenChanged"), QVariant(),
                                           {{QStringLiteral("hidden"), hidden}});
}

void FlowView::setTopBarHidden(bool hidden) {
  m_model.isTopBarHidden = hidden;
}

void FlowView::handleNativeScrollOffset(double y) {
  if (kTopBarHideDebugLoggingEnabled) Log::line(QStringLiteral("[FlowView] native scroll y=%1").arg(y));
  // The sign is turned so that scrolling down counts negative: y going from 0 to 70 gives a delta
  // of -70.
  handleScrollOffsetChange(-y);
}

void FlowView::handleScrollOffsetChange(double offset) {
  if (!m_model.isItemBarCollapsed) return;
  // The first offset only sets the baseline; measured against nothing, it could pass for a large
  // jump.
  if (!m_model.hasInitialScrollOffset) {
    m_model.lastScrollOffsetY = offset;
    m_model.hasInitialScrollOffset = true;
    return;
  }
  const double previous = m_model.lastScrollOffsetY;
  // Moves on even when the step is then ignored, so steps below 2 do not add up: ten steps of 1.5
  // leave the accumulator unchanged.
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
  // Three downward steps of 25 give -25, -50 and -75; the third passes -60, hides the bar and sets
  // the sum back to 0. Inside the 0.18 s gap the sum is kept, so the next counted step after it
  // can still toggle.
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
  // Restarted by every counted step, so it runs out only once the scrolling pauses.
  m_scrollStopDebounceTimer->start();
}

bool FlowView::isScrollStopTimerActive() const { return m_scrollStopDebounceTimer->isActive(); }

void FlowView::showScrollProgressToastBriefly() {
  m_model.showScrollProgressToast = true;
  m_scrollToastHideTimer->start();
}

void FlowView::hideScrollProgressToast() {
  m_model.showScrollProgressToast = false;
}

// One step per call: the sidebar first, the item bar at the next call. isTopBarHidden is left to
// the scroll rule, which starts to work once the item bar is collapsed.
void FlowView::collapseChromeStep() {
  if (m_model.isSidebarCollapsed) {
    m_model.isItemBarCollapsed = true;
    postTopBarHidden(true);
    return;
  }
  m_model.isSidebarCollapsed = true;
  postSidebarHidden(true);
}

// Undoes the steps in reverse, the item bar before the sidebar.
void FlowView::expandChromeStep() {
  if (m_model.isItemBarCollapsed) {
    revealChrome();
  } else if (m_model.isSidebarCollapsed) {
    m_model.isSidebarCollapsed = false;
    postSidebarHidden(false);
  }
}

// Item bar and top bar back, the scroll rule starting afresh.
void FlowView::revealChrome() {
  m_model.isItemBarCollapsed = false;
  m_model.isTopBarHidden = false;
  m_model.scrollDeltaAccumulator = 0;
  m_model.lastToggleTimestamp = now();
  postTopBarHidden(false);
}

void FlowView::scrollToTopAndReveal() {
  revealChrome();
  emit scrollToTopRequested();
}

void FlowView::revealTopBarFromHover() {
  // Brings back the top bar alone: the item bar stays collapsed and no notification is posted.
  if (m_model.isItemBarCollapsed && m_model.isTopBarHidden) setTopBarHidden(false);
}

// Stops the timers but leaves what they control as it is, such as a half-run countdown or a
// visible toast.
void FlowView::invalidateTimers() {
  m_scrollStopDebounceTimer->stop();
  m_scrollToastHideTimer->stop();
  m_channelHomeNavTimer->stop();
  m_repertoireIndicatorTimer->stop();
}
