// Folder steps (n / b) when folders change behind the list: a step from a
// folder that went lands on its neighbour by name, siblings gone since they
// were listed are stepped over, one made since is stepped onto, and a step
// onto a folder that is not there says it is gone instead of asking for
// access to it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "services/files/PermissionManager.h"
#include "services/navigation/CurrentDirectory.h"
#include "services/navigation/FolderLoad.h"
#include "services/navigation/FolderNavigationUtils.h"
#include "state/QELModeState.h"

namespace {

QString rollOf(const QStringList& folders) {
  const QString base = TestSupport::makeTempDir(QStringLiteral("steps"));
  for (const QString& sub : folders) {
    QDir(base).mkdir(sub);
    TestSupport::writeBytes(QDir(base).filePath(sub + "/" + sub + "_1.jpg"), "x");
  }
  return base;
}

// One step; an access request shown meanwhile is counted and cancelled.
struct Stepper {
  QELModeState& state;
  int accessAsked = 0;

  QString step(FolderNavigationDirection direction) {
    bool finished = false;
    FolderNavigationUtils::navigate(direction, state, [&] { finished = true; });
    EXPECT_TRUE(TestSupport::waitUntil([&] {
      auto& permissions = PermissionManager::shared();
      if (permissions.isShowingPermissionDialog.get()) {
        ++accessAsked;
        permissions.cancelPermissionRequest();
      }
      return finished;
    }));
    return QDir(state.originalFolderPath.get().value_or(QString())).dirName();
  }
};

}  // namespace

TEST(FolderSteps, AStepFromAFolderThatWentLandsOnItsNeighbours) {
  QELModeState s;
  const QString base = rollOf({"A", "B", "C", "D"});
  CurrentDirectory::set(s, QDir(base).filePath("B"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 4; }));
  Stepper stepper{s};

  // B goes while it is shown, C too: the next folder is D, the one before B is A.
  ASSERT_TRUE(QDir(QDir(base).filePath("B")).removeRecursively());
  ASSERT_TRUE(QDir(QDir(base).filePath("C")).removeRecursively());
  EXPECT_EQ(stepper.step(FolderNavigationDirection::next), "D");
  EXPECT_EQ(s.imageFiles.get(), QStringList{"D_1.jpg"});
  EXPECT_EQ(stepper.step(FolderNavigationDirection::previous), "A");
  EXPECT_EQ(s.imageFiles.get(), QStringList{"A_1.jpg"});
  EXPECT_EQ(stepper.accessAsked, 0);
}

TEST(FolderSteps, AStepOntoAFolderThatIsNotThereSaysSoWithoutAskingForAccess) {
  QELModeState s;
  const QString base = rollOf({"only"});
  const QString only = QDir(base).filePath("only");
  CurrentDirectory::set(s, only);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 1; }));
  ASSERT_TRUE(QDir(only).removeRecursively());

  QList<FolderLoad::Report> reports;
  QObject::connect(&FolderLoad::of(s), &FolderLoad::finished, [&](const FolderLoad::Report& r) { reports << r; });
  Stepper stepper{s};
  stepper.step(FolderNavigationDirection::next);
  EXPECT_EQ(stepper.accessAsked, 0);
  ASSERT_EQ(reports.size(), 1);
  ASSERT_TRUE(reports[0].problem.has_value());
  EXPECT_EQ(*reports[0].problem, QStringLiteral("文件夹“only”不存在。"));
  EXPECT_TRUE(s.imageFiles->isEmpty());
}

// A sibling whose name is not UTF-8 cannot be stepped onto: the step passes
// it over and the load says so, once for the parent folder.
TEST(FolderSteps, ASiblingWhoseNameIsNotUtf8IsPassedOverAndTold) {
  QELModeState s;
  const QString base = rollOf({"A", "C"});
  const QByteArray bad = QFile::encodeName(base) + "/B\377";
  ASSERT_EQ(::mkdir(bad.constData(), 0755), 0);
  CurrentDirectory::set(s, QDir(base).filePath("A"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 2; }));
  QList<FolderLoad::Report> reports;
  QObject::connect(&FolderLoad::of(s), &FolderLoad::finished, [&](const FolderLoad::Report& r) { reports << r; });
  Stepper stepper{s};
  EXPECT_EQ(stepper.step(FolderNavigationDirection::next), "C");
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].leftOutTitle, "部分文件夹已跳过");
  EXPECT_EQ(reports[0].leftOutNote.value_or(QString()),
            "1 个文件夹已跳过：名称不是有效的 UTF-8，切换文件夹时无法进入。\n在文件管理器中给它们重命名后即可进入。\n所在文件夹：" +
                base);
  EXPECT_EQ(stepper.step(FolderNavigationDirection::previous), "A");
  ASSERT_EQ(reports.size(), 2);
  EXPECT_FALSE(reports[1].leftOutNote.has_value()) << "told once for the parent";
}

// The siblings are read at the step: one made after the folder was opened is
// the next folder at the first press, and the one before it going back.
TEST(FolderSteps, ASiblingMadeAfterTheFolderOpenedIsSteppedOnto) {
  QELModeState s;
  const QString base = rollOf({"A", "C"});
  CurrentDirectory::set(s, QDir(base).filePath("A"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 2; }));
  ASSERT_TRUE(QDir(base).mkdir("B"));
  TestSupport::writeBytes(QDir(base).filePath("B/B_1.jpg"), "x");
  Stepper stepper{s};
  EXPECT_EQ(stepper.step(FolderNavigationDirection::next), "B");
  EXPECT_EQ(s.imageFiles.get(), QStringList{"B_1.jpg"});
  ASSERT_TRUE(QDir(base).mkdir("AB"));
  TestSupport::writeBytes(QDir(base).filePath("AB/AB_1.jpg"), "x");
  EXPECT_EQ(stepper.step(FolderNavigationDirection::previous), "AB");
  EXPECT_EQ(stepper.accessAsked, 0);
}
