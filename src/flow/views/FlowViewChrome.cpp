// Hiding the top bar and sidebar on scroll, the chrome steps, the toast.
#include <QTimer>
#include <cmath>

#include "flow/views/FlowView.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {
constexpr bool kTopBarHideDebugLoggingEnabled = false;
constexpr double kToggleThreshold = 60.0;
constexpr double kMinimumMove = 2.0;
constexpr double kToggleGap = 0.18;  // seconds between two toggles
}  // namespace

void FlowView::postTopBarHidden(bool hidden) {
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowTopBarHiddenChanged"), QVariant(),
                                           {{QStringLiteral("hidden"), hidden}});
}

void FlowView::postSidebarHidden(bool hidden) {
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowSidebarHiddenChanged"), QVariant(),
                                           {{QStringLiteral("hidden"), hidden}});
}

void FlowView::setTopBarHidden(bool hidden) {
  isTopBarHidden = hidden;
  emit chromeChanged();
}

void FlowView::handleNativeScrollOffset(double y) {
  if (kTopBarHideDebugLoggingEnabled) Log::line(QStringLiteral("[FlowView] native scroll y=%1").arg(y));
  handleScrollOffsetChange(-y);
}

void FlowView::handleScrollOffsetChange(double offset) {
  if (!isItemBarCollapsed) return;
  if (!hasInitialScrollOffset) {
    lastScrollOffsetY = offset;
    hasInitialScrollOffset = true;
    return;
  }
  const double previous = lastScrollOffsetY;
  lastScrollOffsetY = offset;
  if (std::abs(offset - previous) < kMinimumMove) return;
  const double delta = offset - previous;
  scrollDeltaAccumulator += delta;
  const double t = now();
  if (kTopBarHideDebugLoggingEnabled)
    Log::line(QStringLiteral("[FlowView] scrollOffset=%1, delta=%2, acc=%3, hidden=%4")
                  .arg(offset)
                  .arg(delta)
                  .arg(scrollDeltaAccumulator)
                  .arg(isTopBarHidden ? "true" : "false"));
  if (scrollDeltaAccumulator <= -kToggleThreshold) {
    if (!isTopBarHidden && t - lastToggleTimestamp > kToggleGap) {
      setTopBarHidden(true);
      postTopBarHidden(true);
      lastToggleTimestamp = t;
      scrollDeltaAccumulator = 0;
    }
  } else if (scrollDeltaAccumulator >= kToggleThreshold) {
    if (isTopBarHidden && t - lastToggleTimestamp > kToggleGap) {
      setTopBarHidden(false);
      postTopBarHidden(false);
      lastToggleTimestamp = t;
      scrollDeltaAccumulator = 0;
    }
  }
  m_scrollStopDebounceTimer->start();
}

bool FlowView::isScrollStopTimerActive() const { return m_scrollStopDebounceTimer->isActive(); }

void FlowView::showScrollProgressToastBriefly() {
  showScrollProgressToast = true;
  m_scrollToastHideTimer->start();
  emit chromeChanged();
}

void FlowView::hideScrollProgressToast() {
  showScrollProgressToast = false;
  emit chromeChanged();
}

void FlowView::collapseChromeStep() {
  if (isSidebarCollapsed) {
    isItemBarCollapsed = true;
    emit chromeChanged();
    postTopBarHidden(true);
    return;
  }
  isSidebarCollapsed = true;
  emit chromeChanged();
  postSidebarHidden(true);
}

void FlowView::expandChromeStep() {
  if (isItemBarCollapsed) {
    revealChrome();
  } else if (isSidebarCollapsed) {
    isSidebarCollapsed = false;
    emit chromeChanged();
    postSidebarHidden(false);
  }
}

// Item bar and top bar back, the scroll rule starting afresh.
void FlowView::revealChrome() {
  isItemBarCollapsed = false;
  isTopBarHidden = false;
  scrollDeltaAccumulator = 0;
  lastToggleTimestamp = now();
  emit chromeChanged();
  postTopBarHidden(false);
}

void FlowView::scrollToTopAndReveal() {
  revealChrome();
  emit scrollToTopRequested();
}

void FlowView::revealTopBarFromHover() {
  if (isItemBarCollapsed && isTopBarHidden) setTopBarHidden(false);
}

void FlowView::invalidateTimers() {
  m_scrollStopDebounceTimer->stop();
  m_scrollToastHideTimer->stop();
  m_channelHomeNavTimer->stop();
  m_repertoireIndicatorTimer->stop();
}
