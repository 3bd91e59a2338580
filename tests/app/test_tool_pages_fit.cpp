// The folder tools' pages in the main window at its smallest: every part of
// each page is on screen or inside a scroll area that can bring it in, and no
// page holds the window wider than the others let it narrow.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLayout>
#include <QScrollArea>
#include <QTest>

#include "Reachable.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "app/ContentView.h"
#include "platform/UserDefaults.h"
#include "tools/views/CleanupView.h"
#include "tools/views/ImportView.h"
#include "tools/views/MergeFoldersView.h"
#include "tools/views/RawPickView.h"
#include "ui/ModalAlert.h"

using Section = ImportView::ImportSection;

namespace {

QString makeFolder(const QString& parent, const QString& name, const QStringList& files) {
  const QString dir = QDir(parent).filePath(name);
  QDir().mkpath(dir);
  for (const QString& f : files) {
    QFile file(QDir(dir).filePath(f));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  return dir;
}

// The page with its results shown, so its hidden parts count too.
void fill(QWidget* tool, const QString& root, const QString& jpg, const QString& raw) {
  if (auto* clean = qobject_cast<CleanupView*>(tool)) {
    clean->setJPGFolder(jpg);
    clean->setRAWFolder(raw);
    clean->startAnalysis();
    TestSupport::waitUntil([&] { return clean->analysis().isAnalyzed; });
  }
  if (auto* pick = qobject_cast<RawPickView*>(tool)) {
    pick->setJPGFolder(jpg);
    pick->setRAWFolder(raw);
    pick->startAnalysis();
    TestSupport::waitUntil([&] { return !pick->isAnalyzing(); });
  }
  if (auto* merge = qobject_cast<MergeFoldersView*>(tool)) {
    merge->setSourceFolder(root);
    TestSupport::waitUntil([&] { return merge->analysis().analyzed; });
  }
}

}  // namespace

TEST(ToolPagesFit, EveryPartIsReachableAtTheWindowsMinimumSize) {
  for (const QString& k : UserDefaults::standard().keys()) UserDefaults::standard().remove(k);
  ModalAlert::setAnswerer([](const ModalAlert&) { return 0; });
  const QString root = TestSupport::makeTempDir("fitdata");
  const QString jpg = makeFolder(root, "JPG", {"A.jpg", "B.jpg", "C.jpg"});
  const QString raw = makeFolder(root, "RAW", {"A.CR2", "B.CR2", "C.CR2", "D.CR2"});
  const QString shots = qEnvironmentVariable("QEL_SHOT_DIR");

  ContentView view(LoginManager::shared());
  view.resize(1400, 900);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.setSelectedTab(NavigationItem::clean);
  auto* page = qobject_cast<ImportView*>(view.detailView());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(view.sidebarShown());

  for (Section s : {Section::storage, Section::split, Section::rawPick, Section::clean, Section::mergeFolders}) {
    SCOPED_TRACE(ImportView::sectionTitle(s).toStdString());
    page->setSelectedSection(s);
    TestSupport::spin(30);
    fill(page->toolView(), root, jpg, raw);
    // The smallest the window may be with this page shown.
    view.layout()->activate();
    const QSize smallest = view.minimumSize().expandedTo(view.minimumSizeHint());
    view.resize(smallest);
    TestSupport::spin(50);
    EXPECT_EQ(view.size(), smallest);
    // The window narrows this far whatever the page.
    EXPECT_LE(smallest.width(), 600);
    EXPECT_LE(smallest.height(), 600);
    const QStringList faults = Reachable::faults(&view);
    EXPECT_TRUE(faults.isEmpty()) << faults.mid(0, 12).join('\n').toStdString();
    if (!shots.isEmpty())
      view.grab().save(QStringLiteral("%1/tools-smallest-%2.png").arg(shots).arg(int(s)));
    view.resize(1400, 900);
    TestSupport::spin(20);
  }
  ModalAlert::setAnswerer({});
}
