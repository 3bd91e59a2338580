// The film-roll and waterfall pages inside the main window: they fill the
// area the window gives them, and their columns never overlap or run past
// it, in full screen, after Escape, with the sidebar shown and folded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include "SmallJpegs.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "app/ContentView.h"
#include "app/UnifiedQELModeView.h"
#include "state/QELModeState.h"
#include "browse/common/ProfessionalModeRoot.h"
#include "browse/common/ProfessionalPreview.h"
#include "browse/common/ProfessionalStatusBar.h"
#include "browse/common/ProfessionalToolbar.h"
#include "browse/mode3/BrowseAreaView3.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/BrowseAreaView4.h"
#include "browse/mode4/QELMode4View.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

void modepageSizeResetDefaults() {
  auto& d = UserDefaults::standard();
  for (const QString& k : d.keys()) d.remove(k);
}

QString makeShoot(int images) { return TestSupport::colouredJpegShoot(TestSupport::makeTempDir("page"), images); }

QWidget* browseOf(QWidget* page) {
  if (auto* m3 = qobject_cast<QELMode3View*>(page)) return m3->browseArea();
  if (auto* m4 = qobject_cast<QELMode4View*>(page)) return m4->browseArea();
  return nullptr;
}

QRect in(QWidget* w, QWidget* page) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); }

// The page covers its host, which covers the detail area; the preview and the
// column of toolbar, browse area and status bar sit side by side inside it.
void expectPageFits(ContentView& view, const char* when) {
  SCOPED_TRACE(when);
  TestSupport::spin(150);
  UnifiedQELModeView* host = view.modeHost();
  ASSERT_NE(host, nullptr);
  auto* page = qobject_cast<ProfessionalModeRoot*>(host->modeView());
  ASSERT_NE(page, nullptr);
  QWidget* browse = browseOf(page);
  ASSERT_NE(browse, nullptr);
  // Under load the last relayout can come after the first look: give it time.
  TestSupport::waitUntil([&] {
    const QRect shown = in(page->previewArea(), page);
    return shown.right() < in(page->toolbar(), page).left() && shown.right() < in(browse, page).left() &&
           in(browse, page).right() == page->rect().right();
  }, 3000);
  QWidget* detail = view.detailView();
  const QRect area(detail->mapTo(&view, QPoint(0, 0)), detail->size());
  EXPECT_TRUE(view.rect().contains(area));
  EXPECT_EQ(QRect(host->mapTo(&view, QPoint(0, 0)), host->size()), area);
  EXPECT_EQ(page->geometry(), host->rect());

  const QRect pageRect = page->rect();
  const QRect preview = in(page->previewArea(), page);
  for (QWidget* part : {static_cast<QWidget*>(page->previewArea()), static_cast<QWidget*>(page->toolbar()), browse,
                        static_cast<QWidget*>(page->statusBar())}) {
    SCOPED_TRACE(part->metaObject()->className());
    EXPECT_TRUE(pageRect.contains(in(part, page))) << in(part, page).right() << " past " << pageRect.right();
  }
  for (QWidget* right : {static_cast<QWidget*>(page->toolbar()), browse, static_cast<QWidget*>(page->statusBar())})
    EXPECT_LT(preview.right(), in(right, page).left());
  EXPECT_GE(browse->width(), browse->minimumWidth());
  EXPECT_EQ(in(browse, page).right(), pageRect.right()) << "the column reaches the page's edge";

  const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
  if (!out.isEmpty())
    view.grab().save(QStringLiteral("%1/modepage-%2-%3.png")
                         .arg(out, page->metaObject()->className(), QString::fromLatin1(when).replace(' ', '-')));
}

}  // namespace

TEST(ModePageSize, FillsTheAreaWithoutOverlapInEveryWindowState) {
  const QString shoot = makeShoot(12);
  for (AppMode mode : {AppMode::corvantRoll, AppMode::waterfallTamblor}) {
    SCOPED_TRACE(AppModes::title(mode).toStdString());
    modepageSizeResetDefaults();
    UserDefaults::standard().set("QEL_HasRequestedPermissions", true);
    ContentView view(LoginManager::shared());
    view.resize(1400, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolderAndMode", QUrl::fromLocalFile(shoot),
                                             {{"mode", QVariant::fromValue(mode)}});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return view.isFullScreen() && view.window()->isFullScreen(); }, 2000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return view.sharedQELState().imageFiles->size() == 12; }));
    // The test screen (800 wide) is narrower than the roll's six frames and
    // the preview's usual width together: the preview gives way.
    expectPageFits(view, "full screen");

    // Escape, wherever the keys are, leaves full screen.
    QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : view.modeHost()->modeView();
    QTest::keyClick(keys, Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !view.window()->isFullScreen() && !view.isFullScreen(); }, 2000));
    expectPageFits(view, "after escape");

    if (!view.sidebarShown()) view.toggleSidebar();
    ASSERT_TRUE(view.sidebarShown());
    expectPageFits(view, "sidebar shown");
    view.toggleSidebar();
    ASSERT_FALSE(view.sidebarShown());
    expectPageFits(view, "sidebar folded");
  }
  modepageSizeResetDefaults();
}
