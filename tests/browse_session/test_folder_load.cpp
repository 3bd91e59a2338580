// The one load of a browse state's folder: whoever asked for it gets one
// answer, installed or not; the selection rule holds through it; a folder step
// ends even when a newer load overtook its own, and reaches a folder whose
// pictures cannot be listed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/Background.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "services/files/FileSystemService.h"
#include "services/navigation/FolderLoad.h"
#include "services/navigation/FolderNavigationUtils.h"
#include "state/QELModeState.h"

namespace {

using TestSupport::LogCapture;
using TestSupport::waitUntil;

QString shoot(const QString& hint, int images) {
  const QString dir = TestSupport::makeTempDir(hint);
  for (int i = 0; i < images; ++i) TestSupport::writeBytes(QStringLiteral("%1/%2.jpg").arg(dir).arg(i), "x");
  return dir;
}

// Holds the listing lane's threads until released: loads queue behind them.
struct HeldListingLane {
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  HeldListingLane() {
    auto holding = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i)
      Background::post(FileSystemService::listingLane(), [released = released, holding] {
        ++*holding;
        while (!*released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    while (*holding < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HeldListingLane() { release(); }
  void release() { *released = true; }
};

FolderLoad::Request request(const QString& name, std::optional<FolderLoad::Report>* answer = nullptr,
                            std::optional<int> resume = std::nullopt) {
  FolderLoad::Request r;
  r.logName = name;
  r.resume = resume;
  if (answer) r.done = [answer](const FolderLoad::Report& report) { *answer = report; };
  return r;
}

}  // namespace

// One answer for every load: installed, dropped for another folder, for the
// state that went, or at once without a folder (the labels kept when asked).
TEST(FolderLoad, EveryLoadAnswersOnceInstalledOrNot) {
  const QString three = shoot(QStringLiteral("three"), 3);
  {
    QELModeState state;
    state.originalFolderPath = three;
    int answers = 0;
    std::optional<FolderLoad::Report> report;
    FolderLoad::Request r = request(QStringLiteral("Test"), &report);
    r.done = [&](const FolderLoad::Report& got) {
      ++answers;
      report = got;
    };
    FolderLoad::of(state).load(std::move(r));
    EXPECT_TRUE(state.isLoadingImages);
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_TRUE(report->installed);
    EXPECT_EQ(report->count, 3);
    EXPECT_EQ(report->selection, FolderSession::Selection::first);
    EXPECT_FALSE(report->problem);
    EXPECT_EQ(report->leftOut, 0);
    EXPECT_FALSE(state.isLoadingImages);
    TestSupport::spin(20);
    EXPECT_EQ(answers, 1);
  }
  {
    QELModeState state;
    state.originalFolderPath = three;
    LogCapture log;
    std::optional<FolderLoad::Report> report;
    FolderLoad::of(state).load(request(QStringLiteral("Test"), &report));
    state.originalFolderPath = TestSupport::makeTempDir(QStringLiteral("elsewhere"));
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_FALSE(report->installed);
    EXPECT_TRUE(state.imageFiles->isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Test - 文件夹路径已改变，取消加载")));
  }
  std::optional<FolderLoad::Report> fromGone;
  {
    QELModeState state;
    state.originalFolderPath = three;
    FolderLoad::of(state).load(request(QStringLiteral("Test"), &fromGone));
  }
  ASSERT_TRUE(waitUntil([&] { return fromGone.has_value(); }));
  EXPECT_FALSE(fromGone->installed);

  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "labels kept" : "labels cleared");
    QELModeState state;
    state.imageFiles = QStringList{"old.jpg"};
    state.imageAnnotations = QMap<QString, ImageAnnotation>{{"old.jpg", ImageAnnotation{}}};
    std::optional<FolderLoad::Report> report;
    FolderLoad::Request r = request(QStringLiteral("Test"), &report);
    r.keepsAnnotations = keeps;
    FolderLoad::of(state).load(std::move(r));
    ASSERT_TRUE(report.has_value());  // at once
    EXPECT_FALSE(report->installed);
    ASSERT_TRUE(waitUntil([&] { return state.imageFiles->isEmpty(); }));
    EXPECT_EQ(state.imageAnnotations->isEmpty(), !keeps);
    EXPECT_FALSE(state.isLoadingImages);
  }
}

// A click made while listing wins, else the position to resume, else the
// first file; said in the caller's words.
TEST(FolderLoad, TheSelectionRuleHoldsThroughTheLoad) {
  const QString dir = shoot(QStringLiteral("select"), 4);
  const struct {
    const char* name;
    std::optional<int> resume;
    std::optional<int> clicked;
    int selected;
    QString said;
  } cases[] = {
      {"resume", 2, std::nullopt, 2, QStringLiteral("Test - 恢复选中图像索引: 2")},
      {"resume past the end", 9, std::nullopt, 0, QStringLiteral("Test - 索引无效，选择第一张图像")},
      {"click while listing", 2, 1, 1, QStringLiteral("Test - 保持当前选中的图像索引: 1")},
      {"a page's own load", std::nullopt, std::nullopt, 0, QStringLiteral("Test - 选择第一张图像作为预览: 0.jpg")},
      {"a click in a page's load", std::nullopt, 3, 3, QStringLiteral("Test - 保持当前选中的图像索引: 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELModeState state;
    state.originalFolderPath = dir;
    state.selectedImageIndex = 0;
    LogCapture log;
    std::optional<FolderLoad::Report> report;
    {
      HeldListingLane held;
      FolderLoad::of(state).load(request(QStringLiteral("Test"), &report, c.resume));
      EXPECT_FALSE(state.selectedImageIndex.get());  // cleared while listing
      if (c.clicked) state.selectedImageIndex = *c.clicked;
    }
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(state.selectedImageIndex.get(), c.selected);
    EXPECT_TRUE(log.contains(c.said)) << log.lines().join("\n").toStdString();
  }
}

// A folder step ends once its load has answered, even when a newer load of
// the folder overtook it and its own listing never landed.
TEST(FolderLoad, AFolderStepEndsWhenANewerLoadOvertakesIt) {
  const QString dir = shoot(QStringLiteral("step"), 2);
  QELModeState state;
  LogCapture log;
  bool ended = false;
  std::optional<FolderLoad::Report> page;
  {
    HeldListingLane held;
    FolderNavigationUtils::navigateToDirectory(dir, state, [&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("FolderNavigationUtils - 开始加载文件夹: ") + dir); }));
    FolderLoad::of(state).load(request(QStringLiteral("Page"), &page));
  }
  ASSERT_TRUE(waitUntil([&] { return ended && page.has_value(); }));
  EXPECT_TRUE(page->installed);
  EXPECT_EQ(state.imageFiles->size(), 2);
  EXPECT_FALSE(log.contains(QStringLiteral("FolderNavigationUtils - 导航完成，已加载图像和标签")));
  // The step's listing was skipped: only the page's ran.
  EXPECT_EQ(log.lines().filter(QStringLiteral("FileSystemService - 开始加载文件夹: ") + dir).size(), 1);
}

// Deep mode's leaves: a folder whose only picture has a name that cannot be
// listed is still stepped into (its load then says why it looks empty).
TEST(FolderLoad, ALeafWhosePicturesCannotBeListedIsStillALeaf) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("leaves"));
  for (const char* sub : {"a", "b", "c"}) QDir(root).mkdir(QLatin1String(sub));
  const int fd = ::open(QFile::encodeName(root + QStringLiteral("/a/")).append("IMG_\377.jpg").constData(),
                        O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  TestSupport::writeBytes(root + QStringLiteral("/b/notes.txt"), "x");
  TestSupport::writeBytes(root + QStringLiteral("/c/1.jpg"), "x");
  EXPECT_EQ(AllowBlocking::call([&] { return FolderNavigationUtils::collectImageLeafFolders(root); }),
            (QStringList{root + "/a", root + "/c"}));
}

// Pictures our tools take out of the folder shown, or rename in it, are never
// left on the grid: the folder is loaded again, the picture shown stays
// selected under its new name, and a folder emptied by the split shows none.
TEST(FolderLoad, OurMovesOutOfTheFolderShownLoadItAgain) {
  const QString dir = shoot(QStringLiteral("follows"), 3);
  QELModeState state;
  state.originalFolderPath = dir;
  std::optional<FolderLoad::Report> first;
  FolderLoad::of(state).load(request(QStringLiteral("Test"), &first, 1));
  ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
  ASSERT_EQ(state.imageFiles.get(), (QStringList{"0.jpg", "1.jpg", "2.jpg"}));
  std::vector<FolderLoad::Report> reloads;
  QObject::connect(&FolderLoad::of(state), &FolderLoad::finished,
                   [&](const FolderLoad::Report& r) { reloads.push_back(r); });

  // A rename in the folder: the list follows, the selection with it.
  ASSERT_TRUE(AllowBlocking::call([&] { return FileAccess::moveNoReplace(dir + "/1.jpg", dir + "/_G1_1.jpg"); }));
  ASSERT_TRUE(waitUntil([&] { return reloads.size() == 1; }));
  EXPECT_EQ(state.imageFiles.get(), (QStringList{"0.jpg", "2.jpg", "_G1_1.jpg"}));
  EXPECT_EQ(state.selectedImageFileName(), QString("_G1_1.jpg"));

  // Every picture taken into a folder inside it: nothing is left to show.
  {
    const ScopedAllowBlockingForTesting theToolsMoves;
    FileTags::Batch batch;
    QDir().mkpath(dir + "/JPG");
    for (const QString& name : {QString("0.jpg"), QString("2.jpg"), QString("_G1_1.jpg")})
      ASSERT_TRUE(FileAccess::moveNoReplace(dir + "/" + name, dir + "/JPG/" + name));
  }
  ASSERT_TRUE(waitUntil([&] { return reloads.size() == 2; }));
  EXPECT_TRUE(state.imageFiles.get().isEmpty());
}
