// Folder loading, paging, sorting and flow mode over real folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMutex>

#include "AllowBlocking.h"
#include "FlowFixtures.h"
#include "flow/FlowFolderLoader.h"
#include "flow/FlowSortManager.h"
#include "flow/views/FlowView.h"
#include "platform/Background.h"
#include "platform/FileTags.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"

using namespace FlowFixtures;

namespace {
// A load as the session starts it: on the folder-load lane, answered where
// the last header was read; none when it was cancelled.
std::optional<FlowFolderLoader::Result> loadOnLane(const QString& folder, CancelToken cancel = {}) {
  // Passes the result from the thread that finishes the load to the waiting test, under the mutex.
  // done is separate because an empty result is a real answer: the load was cancelled.
  struct Answer {
    QMutex mutex;
    bool done = false;
    std::optional<FlowFolderLoader::Result> result;
  };
  // Shared with the callback, so an answer that arrives after the wait has given up still writes
  // to live memory.
  auto answer = std::make_shared<Answer>();
  Background::post(FlowFolderLoader::loadWorker(), [folder, cancel, answer] {
    FlowFolderLoader::load(folder, cancel, [answer](std::optional<FlowFolderLoader::Result> result) {
      QMutexLocker lock(&answer->mutex);
      answer->result = std::move(result);
      answer->done = true;
    });
  });
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a timeout the caller gets an empty result.
  EXPECT_TRUE(TestSupport::waitUntil(
      [&] {
        QMutexLocker lock(&answer->mutex);
        return answer->done;
      },
      30000));
  QMutexLocker lock(&answer->mutex);
  return answer->result;
}

// Turns a missing answer into a default Result, so callers can read its lists without checking
// first.
FlowFolderLoader::Result loadNow(const QString& folder) {
  return loadOnLane(folder).value_or(FlowFolderLoader::Result{});
}
}  // namespace

TEST(FolderLoad, ListsImagesFolderCardsAndKeywordCards) {
  const QString root = TestSupport::makeTempDir("load");
  // These files hold a single byte, so the listing has to go by name: the raw file, the film and
  // the hidden file are left out, and upper case suffixes count.
  for (const char* f : {"IMG_0001.JPG", "IMG_0002.heic", "IMG_0003.CR2", "clip.mov", ".hidden.jpg"}) touch(root + "/" + f);
  touch(root + "/_ only text/notes.txt");
  QDir().mkpath(root + "/_ empty");
  picture(root + "/_ with picture/a.jpg");
  QDir().mkpath(root + "/_ with folder/inner");
  picture(root + "/_plain/a.jpg");

  const auto result = loadNow(root);
  ASSERT_TRUE(result.ok) << result.error.toStdString();
  EXPECT_EQ(names(result.imageItems), (QStringList{"IMG_0001.JPG", "IMG_0002.heic"}));
  // A folder with a picture or a folder inside becomes a folder card even when its name starts
  // with an underscore. Those with neither, empty or holding only text, become keyword cards
  // below.
  EXPECT_EQ(folderNames(result.topicFolders), (QStringList{"_ with folder", "_ with picture", "_plain"}));
  ASSERT_EQ(result.propertyCards.size(), 2);
  EXPECT_EQ(result.propertyCards[0].displayText, "empty");
  EXPECT_EQ(result.propertyCards[1].displayText, "only text");
}

TEST(FolderLoad, SizesAreUprightFromHeadersAndUnreadableFilesHaveNone) {
  const QString root = TestSupport::makeTempDir("sizes");
  picture(root + "/a.jpg", 60, 40);
  picture(root + "/b.jpg", 60, 40);
  // EXIF orientation 6 means the stored picture is shown turned by a quarter, so 60 x 40 is
  // reported as 40 x 60.
  ASSERT_TRUE(AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(root + "/b.jpg", 6); }));
  touch(root + "/c.jpg");  // not a picture
  const auto items = loadNow(root).imageItems;
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0].size, QSizeF(60, 40));
  EXPECT_EQ(items[1].size, QSizeF(40, 60));
  // The unreadable file keeps its place in the list and only lacks a size.
  EXPECT_FALSE(items[2].size.has_value());
}

TEST(FolderLoad, CoversPreferTaggedImagesThenSubFoldersByName) {
  const QString root = TestSupport::makeTempDir("covers");
  pictures(root + "/own", 3);
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(root + "/own/IMG_0003.jpg", {"red", "blue"}); }));
  // The sub folders are created out of order, so the expected covers can come only from sorting by
  // name, with 2 before 10.
  for (const char* sub : {"b", "a10", "a2"}) pictures(root + "/nested/" + sub, 2, QString(sub) + "_");
  pictures(root + "/single/only", 3);
  QDir().mkpath(root + "/none/empty");

  auto cover = [&](const QString& folder) {
    const auto card = AllowBlocking::call([&] { return FlowFolderLoader::makeTopicFolder(root + "/" + folder); });
    return std::make_pair(card->coverLeft ? card->coverLeft->fileName() : QString(),
                          card->coverRight ? card->coverRight->fileName() : QString());
  };
  // The tagged third picture takes the left cover; the right one falls back to the first untagged
  // picture by name.
  EXPECT_EQ(cover("own"), std::make_pair(QString("IMG_0003.jpg"), QString("IMG_0001.jpg")));
  // Each of the first two sub folders gives its first picture, and "b" is not needed.
  EXPECT_EQ(cover("nested"), std::make_pair(QString("a2_0001.jpg"), QString("a10_0001.jpg")));
  // A lone sub folder fills both covers with its first two pictures.
  EXPECT_EQ(cover("single"), std::make_pair(QString("IMG_0001.jpg"), QString("IMG_0002.jpg")));
  EXPECT_EQ(cover("none"), std::make_pair(QString(), QString()));
  const auto nested = AllowBlocking::call([&] { return FlowFolderLoader::makeTopicFolder(root + "/nested"); });
  EXPECT_EQ(nested->subfolderCount, 3);
  // Only pictures directly in the folder are counted, not the six in its sub folders.
  EXPECT_EQ(nested->imageCount, 0);
}

// Each test gets a new view, so paging, sort choice and load state start from their defaults.
class FlowViewTest : public ::testing::Test {
 protected:
  FlowView flow;
};

TEST_F(FlowViewTest, PagingGrowsNearTheEndOfTheBuiltCards) {
  flow.model().imageItems = fakeItems(100);
  // Sorting also sets the first page of 60 cards; without this call visibleCount would not belong
  // to the new list.
  flow.session().applySorting();
  EXPECT_EQ(flow.model().visibleCount, 60);
  flow.session().loadMoreIfNeeded(flow.model().imageItems.get()[47].url);
  EXPECT_EQ(flow.model().visibleCount, 60);
  // The last 12 of the 60 built cards ask for more: index 47 is just too early, index 48 adds 40
  // and gives 100.
  flow.session().loadMoreIfNeeded(flow.model().imageItems.get()[48].url);
  EXPECT_EQ(flow.model().visibleCount, 100);

  flow.model().imageItems = fakeItems(61);
  flow.session().applySorting();
  flow.session().loadMoreIfNeeded(flow.model().imageItems.get()[48].url);
  // 60 + 40 would be 100, but the count stops at the 61 items there are.
  EXPECT_EQ(flow.model().visibleCount, 61);

  // Width expansion: 20 more, never past the list.
  flow.model().imageItems = fakeItems(245);
  flow.session().applySorting();
  flow.session().loadMoreAfterWidthExpansion();
  EXPECT_EQ(flow.model().visibleCount, 80);
  flow.model().imageItems = fakeItems(10);
  // Set by hand because sorting would already show all 10; 0 + 20 is then cut to 10.
  flow.model().visibleCount = 0;
  flow.session().loadMoreAfterWidthExpansion();
  EXPECT_EQ(flow.model().visibleCount, 10);
}

TEST_F(FlowViewTest, FailedLoadEmptiesEverythingAndPostsNothing) {
  const QString root = TestSupport::makeTempDir("fail");
  pictures(root, 3);
  flow.session().loadDirectory(QUrl::fromLocalFile(root));
  ASSERT_TRUE(loaded(flow));
  EXPECT_EQ(flow.model().visibleCount, 3);
  int posted = 0;
  // Registered after the first load, so only a notification from the failing load would be
  // counted.
  NotificationCenter::defaultCenter().addObserver("FlowViewLoaded", &flow, [&](const Notification&) { ++posted; });
  TestSupport::LogCapture log;
  flow.session().loadDirectory(QUrl::fromLocalFile(root + "/gone"));
  ASSERT_TRUE(loaded(flow));
  EXPECT_TRUE(flow.model().imageItems->isEmpty());
  EXPECT_EQ(flow.model().visibleCount, 0);
  EXPECT_EQ(posted, 0);
  EXPECT_FALSE(flow.model().loadError->isEmpty());
  // The failure is logged exactly once.
  EXPECT_TRUE(log.lines().filter("EmptyHomeView - 读取目录失败: ").size() == 1);
}

TEST_F(FlowViewTest, SortingFlipsAndReturnsToTheFirstPage) {
  const QString root = TestSupport::makeTempDir("sort");
  for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", "img_1.jpg"}) picture(root + "/" + name);
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(root + "/IMG_10.jpg", {"red", "green"}); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(root + "/IMG_2.jpg", {"red"}); }));
  flow.session().loadDirectory(QUrl::fromLocalFile(root));
  ASSERT_TRUE(loaded(flow));
  // Names are listed without regard to case and with digits read as numbers, so img_1 leads and 10
  // follows 2.
  EXPECT_EQ(names(flow.model().imageItems), (QStringList{"img_1.jpg", "IMG_2.jpg", "IMG_10.jpg"}));

  auto& sort = flow.session().sortManager();
  sort.selectSortType(SortType::fileName);
  EXPECT_EQ(sort.sortOrder.get(), SortOrder::descending);
  flow.session().applySorting();
  EXPECT_EQ(names(flow.model().imageItems), (QStringList{"IMG_10.jpg", "IMG_2.jpg", "img_1.jpg"}));

  // The direction changes with the type: modification date comes up descending, natural ascending.
  sort.selectSortType(SortType::modificationDate);
  EXPECT_EQ(sort.sortOrder.get(), SortOrder::descending);
  sort.selectSortType(SortType::natural);
  EXPECT_EQ(sort.sortOrder.get(), SortOrder::ascending);
  flow.session().applySorting();
  // The list reads as the descending name sort left it; natural order does not bring back the
  // order in which the folder was loaded.
  EXPECT_EQ(names(flow.model().imageItems), (QStringList{"IMG_10.jpg", "IMG_2.jpg", "img_1.jpg"}));

  // Unknown dates compare as the same: listing order stays.
  sort.selectSortType(SortType::creationDate);
  EXPECT_EQ(sort.compare("/nowhere/a", root + "/img_1.jpg"), 0);
  // Files that compare as the same must give false here, since a sort needs a strict order.
  EXPECT_FALSE(sort.areInIncreasingOrder(QString("/nowhere/a"), root + "/img_1.jpg"));
  flow.model().imageItems = fakeItems(200);
  // Stands for a list already scrolled far down; sorting returns it to the first page of 60.
  flow.model().visibleCount = 140;
  flow.session().applySorting();
  EXPECT_EQ(flow.model().visibleCount, 60);
}

TEST_F(FlowViewTest, FlowModeStreamsFolderCardsThenOwnImages) {
  const QString root = TestSupport::makeTempDir("stream");
  pictures(root + "/A", 3, "a");
  pictures(root + "/B", 2, "b");
  // C holds no picture of its own, only a sub folder, and its two pictures stay out of the stream.
  pictures(root + "/C/deeper", 2, "c");
  pictures(root, 4, "own");
  flow.session().loadDirectory(QUrl::fromLocalFile(root));
  ASSERT_TRUE(loaded(flow));
  flow.session().sortManager().selectSortType(SortType::modificationDate);  // every file alike: order kept
  flow.session().enterFlowMode();
  EXPECT_FALSE(flow.model().isFlowMode);  // the stream is made on the loader's worker
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().isFlowMode.get(); }));
  // 3 from A, 2 from B and the folder's own 4 make 9.
  EXPECT_EQ(flow.model().flowModeImageItems->size(), 9);
  EXPECT_EQ(flow.model().visibleCount, 9);
  // Entering again while already in flow mode must not add the pictures a second time.
  flow.session().enterFlowMode();
  TestSupport::spin(100);
  EXPECT_EQ(flow.model().flowModeImageItems->size(), 9);

  // Left before the stream was made: it is not shown.
  flow.session().exitFlowMode();
  flow.session().enterFlowMode();
  flow.session().exitFlowMode();
  // Gives the abandoned stream time to arrive, so that a late result would be caught.
  TestSupport::spin(200);
  EXPECT_FALSE(flow.model().isFlowMode);
  // Leaving early must not block the next entry.
  flow.session().enterFlowMode();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().isFlowMode.get(); }));

  flow.session().exitFlowMode();
  EXPECT_FALSE(flow.model().isFlowMode);
  EXPECT_TRUE(flow.model().flowModeImageItems->isEmpty());
  // The count goes back to the folder's own 4 pictures, not the 9 of the stream.
  EXPECT_EQ(flow.model().visibleCount, 4);
}

TEST_F(FlowViewTest, FlowModePagesTheStreamNotTheFolder) {
  const QString root = TestSupport::makeTempDir("stream150");
  // The root itself holds no pictures, so a count taken from the folder's list could never reach
  // 60 or 100.
  pictures(root + "/A", 150);
  flow.session().loadDirectory(QUrl::fromLocalFile(root));
  ASSERT_TRUE(loaded(flow));
  flow.session().enterFlowMode();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().isFlowMode.get(); }));
  EXPECT_EQ(flow.model().visibleCount, 60);
  // Index 50 lies within the last 12 of the 60 shown cards, so the page grows by 40.
  flow.session().loadMoreIfNeeded(flow.model().flowModeImageItems.get()[50].url);
  EXPECT_EQ(flow.model().visibleCount, 100);
}

// The restored count must survive the load's own first page.
TEST_F(FlowViewTest, PendingCountIsAppliedAfterTheLoadsFirstPage) {
  const QString root = TestSupport::makeTempDir("pending");
  pictures(root, 130);
  // Both values have to be in place before the load starts, as the load applies them when its
  // result comes in.
  flow.model().pendingScrollPosition = -1200.0;
  flow.model().pendingVisibleCount = 120;
  flow.session().loadDirectory(QUrl::fromLocalFile(root));
  ASSERT_TRUE(loaded(flow));
  EXPECT_EQ(flow.model().visibleCount, 120);
  // A folder with fewer images caps it.
  const QString small = TestSupport::makeTempDir("pendingSmall");
  pictures(small, 70);
  flow.session().loadDirectory(QUrl::fromLocalFile(small));
  ASSERT_TRUE(loaded(flow));
  // A plain first page would show 60; 70 means the pending 120 is still in force after the first
  // load and is cut to the size of this folder.
  EXPECT_EQ(flow.model().visibleCount, 70);
  // The scroll position is restored later than the lists, so it is waited for separately; once
  // applied it is cleared.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.model().pendingScrollPosition->has_value(); }, 3000));
  EXPECT_EQ(flow.model().lastScrollOffsetY, -1200.0);
}

// The folder is read on a worker: the old lists stay until the result is
// in, and a newer load (or an emptied home) drops an older one's result.
TEST_F(FlowViewTest, LoadsRunInTheBackgroundAndTheNewestWins) {
  const QString first = TestSupport::makeTempDir("bgFirst");
  const QString second = TestSupport::makeTempDir("bgSecond");
  pictures(first, 3, "a");
  pictures(second + "/Sub", 1);
  pictures(second, 2, "b");
  flow.session().loadDirectory(QUrl::fromLocalFile(first));
  ASSERT_TRUE(loaded(flow));
  ASSERT_EQ(flow.model().imageItems->size(), 3);

  int posted = 0;
  // Added after the first load, so the count covers only the two loads started next.
  NotificationCenter::defaultCenter().addObserver("FlowViewLoaded", &flow, [&](const Notification&) { ++posted; });
  TestSupport::LogCapture log;
  // This load would fail. Being superseded at once, it must leave no error, no log line and no
  // notification, all of which are checked below.
  flow.session().loadDirectory(QUrl::fromLocalFile(first + "/gone"));
  flow.session().loadDirectory(QUrl::fromLocalFile(second));
  EXPECT_TRUE(flow.session().isLoadingFolder());
  // Nothing has run the event loop yet, so the pictures of the first folder are still shown.
  EXPECT_EQ(names(flow.model().imageItems), (QStringList{"a0001.jpg", "a0002.jpg", "a0003.jpg"}));
  ASSERT_TRUE(loaded(flow));
  TestSupport::spin(50);  // a late result of the superseded load would land here
  EXPECT_EQ(names(flow.model().imageItems), (QStringList{"b0001.jpg", "b0002.jpg"}));
  EXPECT_EQ(folderNames(flow.model().topicFolders.get()), QStringList{"Sub"});
  EXPECT_TRUE(flow.model().loadError->isEmpty());
  EXPECT_EQ(flow.model().visibleCount, 2);
  EXPECT_EQ(posted, 1);
  const QStringList lines = log.lines();
  const qsizetype asked = lines.indexOf("[FLOW-VIEW] 正在加载目录: " + second);
  // The total of 2 counts the folder's own pictures; the one in Sub is not included.
  const qsizetype done = lines.indexOf("[FLOW-VIEW] 📊 加载完成: 总文件数=2, 已检查=2, 收藏文件数=0");
  ASSERT_GE(asked, 0) << lines.join("\n").toStdString();
  // indexOf gives -1 for a missing line, so being greater than asked, which is at least 0, also
  // proves that the line was logged.
  EXPECT_GT(done, asked);
  EXPECT_TRUE(lines.filter("EmptyHomeView - 读取目录失败: ").isEmpty());

  // No home folder any more: a load still running shows nothing later.
  UserDefaults::standard().remove("QEL_HomeDirectoryPath");
  flow.session().loadDirectory(QUrl::fromLocalFile(first));
  flow.session().loadHomeDirectory();
  // The load counts as ended at once, before its worker has finished.
  EXPECT_FALSE(flow.session().isLoadingFolder());
  TestSupport::spin(300);
  // The pictures shown before stay, while the folder cards are emptied; the dropped load changes
  // neither and posts nothing.
  EXPECT_EQ(names(flow.model().imageItems), (QStringList{"b0001.jpg", "b0002.jpg"}));
  EXPECT_TRUE(flow.model().topicFolders->isEmpty());
  EXPECT_EQ(posted, 1);
}

// The headers of a large folder are read by the loader and helpers side by
// side from one list of paths: every load gives every item, in order, however
// the helpers interleave.
TEST(FolderLoad, ManyPicturesReadSideBySideGiveEveryItemInOrder) {
  const QString root = TestSupport::makeTempDir("many");
  pictures(root, 64);
  // How the threads interleave differs from run to run, so the load is repeated to meet many
  // orders.
  for (int round = 0; round < 200; ++round) {
    const auto items = loadNow(root).imageItems;
    ASSERT_EQ(items.size(), 64) << "round " << round;
    EXPECT_EQ(items.first().url.fileName(), "IMG_0001.jpg");
    EXPECT_EQ(items.last().url.fileName(), "IMG_0064.jpg");
    // Every item needs its size: a path skipped by all the readers would leave a gap here.
    EXPECT_TRUE(std::all_of(items.begin(), items.end(), [](const ImageItem& i) { return i.size.has_value(); }));
  }
  // Cancelled: the load answers none.
  CancelToken cancel;
  // Cancelled before the load is posted, so the result does not depend on timing. The callback
  // must still be called, with nothing in it, or loadOnLane would wait out its 30 s and fail.
  cancel.cancel();
  EXPECT_FALSE(loadOnLane(root, cancel).has_value());
}

// Quitting while the helpers read a large folder's headers: the drain
// returns (nobody waits for a helper thrown away).
TEST(FolderLoadDeathTest, QuittingMidLoadReturns) {
  // This style runs the child as a new start of the test program. A plain fork would copy only the
  // calling thread, and workers left by earlier tests would be missing in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child writes 400 pictures, starts a load, gives it 20 ms to get going and then shuts the
  // pools down. Only reaching _Exit(0) passes: an end by the alarm signal is no exit with code 0.
  // _Exit also skips static destructors, so the test covers the drain alone.
  EXPECT_EXIT(
      {
        alarm(60);  // a drain that hangs ends the process, failing the test
        const QString root = TestSupport::makeTempDir("quit");
        pictures(root, 400);
        Background::post(FlowFolderLoader::loadWorker(),
                         [root] { FlowFolderLoader::load(root, {}, [](std::optional<FlowFolderLoader::Result>) {}); });
        TestSupport::spin(20);
        WorkerPools::shutdown();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}
