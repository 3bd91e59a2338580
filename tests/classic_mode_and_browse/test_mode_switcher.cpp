/*
 * Pins the table of application modes and the behaviour of the floating mode switcher. The
 * switcher is a small state machine: a click or hover opens it, a timer of 1.8 s closes it unless
 * the pointer is over it, and a chip either reports another mode or closes the bar. SwitcherHost
 * supplies the state, the two bound values and the callback, and the tests find clickable parts
 * through elementRect() instead of fixed coordinates.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "TestSupport.h"
#include "state/QELModeState.h"
#include "state/AppMode.h"
#include "browse/common/ModeSwitcherView.h"

TEST(AppModeTable, RawValuesTitlesAndChipTexts) {
  struct Row {
    AppMode mode;
    int raw;
    const char* title;
    const char* caption;
    const char* shortTitle;
    const char* badge;
    const char* symbol;
  };
  // The rows stand in the order of AppModes::allCases(), because the list built from them is
  // compared with it. A new mode therefore needs a row at the matching place.
  const Row rows[] = {
      {AppMode::classic, 1, "CLASSIC - 经典 - 标准模式1", "CLASSIC - 经典 - 标准模式1", "CLASSIC", "经典",
       "rectangle.3.group"},
      {AppMode::corvant, 2, "CORVANT - tamblor - 专业模式2", "CORVANT - tamblor - 专业模式2", "CORVANT", "tamblor",
       "person.text.rectangle.fill"},
      {AppMode::corvantRoll, 3, "ROLL - tamblor 专业模式3", "roll 胶片模式", "ROLL", "tamblor",
       "person.text.rectangle.fill"},
      {AppMode::waterfallTamblor, 4, "WATERFALL - tamblor 瀑布流布局4", "basic 基础模式", "WATERFALL", "tamblor",
       "rectangle.stack.fill"},
      {AppMode::creative, 11, "CREATIVE - @tamblor - 创作模式11", "create 创作模式", "CREATIVE", "@tamblor",
       "paintbrush.fill"},
  };
  QList<AppMode> order;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.raw);
    order << r.mode;
    EXPECT_EQ(AppModes::rawValue(r.mode), r.raw);
    EXPECT_EQ(AppModes::fromRawValue(r.raw), r.mode);
    EXPECT_EQ(AppModes::title(r.mode), QString::fromUtf8(r.title));
    EXPECT_EQ(AppModes::caption(r.mode), QString::fromUtf8(r.caption));
    EXPECT_EQ(AppModes::shortTitle(r.mode), QString::fromUtf8(r.shortTitle));
    EXPECT_EQ(AppModes::badgeText(r.mode), QString::fromUtf8(r.badge));
    EXPECT_EQ(AppModes::symbolName(r.mode), QString::fromUtf8(r.symbol));
    EXPECT_EQ(AppModes::numberText(r.mode), QString::number(r.raw));
  }
  EXPECT_EQ(AppModes::allCases(), order);
  // Covers zero, a negative number, the whole gap between 4 and 11, and values past the last mode.
  for (int bad : {0, -1, 5, 6, 7, 8, 9, 10, 12, 100}) EXPECT_FALSE(AppModes::fromRawValue(bad).has_value()) << bad;
}

namespace {

// The view is bound to the mode and fullScreen fields, and its callback captures this, so a host
// must stay where it was built. Members are destroyed in reverse order: the window, which owns the
// view as its child, goes before the values the view is bound to.
struct SwitcherHost {
  QELModeState state;
  AppMode mode = AppMode::classic;
  bool fullScreen = false;
  QList<AppMode> changes;
  QWidget window;
  ModeSwitcherView* view;

  explicit SwitcherHost(AppMode m = AppMode::classic) : mode(m) {
    window.resize(900, 200);
    view = new ModeSwitcherView(
        state, Binding<AppMode>::to(mode), Binding<bool>::to(fullScreen), [this](AppMode m) { changes << m; },
        &window);
    view->move(20, 20);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
  }
  // The mode argument matters for chips; other elements are asked for without one. An empty
  // rectangle means the element is not on show. The ASSERT then leaves this helper without
  // clicking, but the calling test goes on.
  void click(ModeSwitcherView::Element e, std::optional<AppMode> m = std::nullopt) {
    const QRectF r = view->elementRect(e, m);
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(view, Qt::LeftButton, {}, r.center().toPoint());
  }
};

}  // namespace

TEST(ModeSwitcher, StartsCollapsedAndNamesTheCurrentMode) {
  SwitcherHost host(AppMode::classic);
  EXPECT_FALSE(host.view->isExpanded());
  const QRectF button = host.view->elementRect(ModeSwitcherView::Element::collapsedButton);
  EXPECT_EQ(host.view->toolTipAt(button.center()), QStringLiteral("模式切换器 - 悬停展开"));

  EXPECT_EQ(host.view->collapsedButtonOpacity(), 1.0);
  host.click(ModeSwitcherView::Element::collapsedButton);
  EXPECT_TRUE(host.view->isExpanded());
  EXPECT_TRUE(host.view->hasPendingCollapse());  // a click starts the 1.8 s timer
  // One of the two at a time: the open bar, not the badge beside it.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return host.view->collapsedButtonOpacity() == 0.0; }, 1500));
  EXPECT_TRUE(host.view->toolTipAt(button.center()).isEmpty());
  EXPECT_EQ(host.view->toolTipAt(host.view->elementRect(ModeSwitcherView::Element::collapseButton).center()),
            QStringLiteral("点击收缩模式选择栏"));
  // Chips only for creative, roll and waterfall, in that order, captioned.
  QList<AppMode> chips;
  // Starts below zero so that a first chip at x = 0 would pass too.
  double lastX = -1;
  for (AppMode m : AppModes::allCases()) {
    const QRectF r = host.view->elementRect(ModeSwitcherView::Element::chip, m);
    // Modes without a chip give an empty rectangle. This loop runs in table order, so it can show
    // which chips exist but not how they are laid out; the x positions in the loop over
    // switcherModes() show that.
    if (r.isEmpty()) continue;
    chips << m;
    EXPECT_EQ(host.view->toolTipAt(r.center()), AppModes::caption(m));
  }
  EXPECT_EQ(QSet<AppMode>(chips.begin(), chips.end()),
            QSet<AppMode>({AppMode::creative, AppMode::corvantRoll, AppMode::waterfallTamblor}));
  for (AppMode m : ModeSwitcherView::switcherModes()) {
    const double x = host.view->elementRect(ModeSwitcherView::Element::chip, m).x();
    EXPECT_GT(x, lastX);
    lastX = x;
  }
  // Without hover the bar closes by itself after 1.8 s, and the badge is back.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !host.view->isExpanded(); }, 4000));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return host.view->collapsedButtonOpacity() == 1.0; }, 1500));
}

TEST(ModeSwitcher, ChipsChangeOtherModesAndCollapseOnTheCurrentOne) {
  SwitcherHost host(AppMode::corvantRoll);
  host.view->expandFromButton();
  // Without a running timer, a slow run cannot close the bar before the chip is clicked, and the
  // collapse checked below can be put down to the click.
  host.view->cancelCollapseTimer();

  host.click(ModeSwitcherView::Element::chip, AppMode::corvantRoll);
  EXPECT_TRUE(host.changes.isEmpty());
  EXPECT_FALSE(host.view->isExpanded());

  host.view->expandFromButton();
  host.click(ModeSwitcherView::Element::chip, AppMode::creative);
  EXPECT_EQ(host.changes, QList<AppMode>{AppMode::creative});
  EXPECT_TRUE(host.view->isExpanded());  // stays open for the owner to switch
}

TEST(ModeSwitcher, HoverKeepsItOpenAndLeavingStartsTheTimer) {
  SwitcherHost host;
  // Hover is reported by a direct call, so the test does not depend on where the real pointer is.
  host.view->handleHover(true);
  EXPECT_TRUE(host.view->isExpanded());
  EXPECT_FALSE(host.view->hasPendingCollapse());
  host.view->handleHover(false);
  EXPECT_TRUE(host.view->hasPendingCollapse());
  // 600 ms is well inside the 1.8 s, so the bar is still open when hover returns. The 2000 ms wait
  // further down is longer than the timer, so one that had not been cancelled would have closed
  // the bar by then.
  TestSupport::spin(600);
  host.view->handleHover(true);  // back within 1.8 s
  EXPECT_FALSE(host.view->hasPendingCollapse());
  TestSupport::spin(2000);
  EXPECT_TRUE(host.view->isExpanded());
  host.view->collapse();
  EXPECT_FALSE(host.view->isExpanded());
}

TEST(ModeSwitcher, FullScreenButtonFollowsTheFlag) {
  SwitcherHost host;
  host.view->expandFromButton();
  const QPointF fs = host.view->elementRect(ModeSwitcherView::Element::fullScreenButton).center();
  EXPECT_EQ(host.view->fullScreenSymbol(), QStringLiteral("arrow.up.left.and.arrow.down.right"));
  EXPECT_EQ(host.view->toolTipAt(fs), QStringLiteral("全屏模式"));
  // The field is changed without telling the view. The symbol and tooltip follow at once, so they
  // are worked out from the bound value when asked for and not from a stored copy. The point taken
  // earlier still hits the button.
  host.fullScreen = true;
  EXPECT_EQ(host.view->fullScreenSymbol(), QStringLiteral("arrow.down.right.and.arrow.up.left"));
  EXPECT_EQ(host.view->toolTipAt(fs), QStringLiteral("退出全屏"));
}
