/*
 * Runs the directory map's state and panel against real temporary folders: a scan builds the tree,
 * the tree is saved to a cache file in the scanned root, and later openings read that file.
 * Results arrive while the event loop runs, so the tests start an action, wait until the state
 * shows its outcome, and then inspect the tree or the file. The FlowMapState tests work without a
 * window; the FlowMapView tests add a panel and read its notice, which tells why a map was not
 * saved. Cache reads and scans made directly by a test go through AllowBlocking::call.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QThread>
#include <optional>

#include "AllowBlocking.h"
#include "FileSizeLimit.h"
#include "HeldFiles.h"
#include "MapFixtures.h"
#include "flow/dirmap/FlowMapGenerator.h"
#include "flow/dirmap/views/FlowMapRowsView.h"
#include "flow/dirmap/FlowMapState.h"
#include "flow/dirmap/views/FlowMapView.h"

using namespace MapFixtures;

namespace {

// Depth-first, starting with the node itself; null when the path is not in the tree. The pointer
// refers into the given tree and is good only until that tree is replaced.
const FlowMapNode* find(const FlowMapNode& node, const QString& path) {
  if (node.path == path) return &node;
  for (const FlowMapNode& c : node.children)
    if (const FlowMapNode* f = find(c, path)) return f;
  return nullptr;
}

// A HOME-like tree: `folders` folders of `perFolder` pictures, in groups of ten.
QString makeTree(int folders, int perFolder) {
  // Folder i = 37 becomes "003/roll7": the group is i / 10 padded to three digits, the roll is i %
  // 10. The tree therefore holds the root, one folder per started group of ten, and the rolls
  // themselves.
  const QString root = TestSupport::makeTempDir("home");
  for (int i = 0; i < folders; ++i)
    pictures(QStringLiteral("%1/%2/roll%3").arg(root).arg(i / 10, 3, 10, QLatin1Char('0')).arg(i % 10), perFolder);
  return root;
}

}  // namespace

TEST(FlowMapState, GeneratesInTheBackgroundThenReopensFromTheCache) {
  const QString root = makeTree(200, 10);  // 2,000 files in 200 folders (+20 groups)
  FlowMapState state(root);
  int changes = 0;
  QObject::connect(&state, &FlowMapState::changed, [&] { ++changes; });
  state.loadOrGenerate();
  // No cache: a scan starts, and runs elsewhere.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return state.isGenerating(); }));
  EXPECT_TRUE(state.isTimerRunning());
  EXPECT_FALSE(state.rootNode());
  EXPECT_EQ(state.progress(), 0.0);
  state.generate();  // one at a time
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !state.isGenerating(); }, 20000));
  EXPECT_FALSE(state.isTimerRunning());
  EXPECT_EQ(state.progress(), 1.0);
  ASSERT_TRUE(state.rootNode());
  EXPECT_EQ(state.rootNode()->mediaCount(), 2000);
  EXPECT_EQ(state.rootNode()->folderCountInTree(), 1 + 20 + 200);
  EXPECT_TRUE(QFileInfo::exists(root + "/.kelvra_channel_dir.json"));

  // A new panel reads the cache, however old: no scan, no progress.
  pictures(root + "/000/roll0", 15);
  // roll0 now holds 15 pictures instead of 10, so a rescan would count 2,005. The 2,000 expected
  // below can only come from the saved file.
  FlowMapState again(root);
  bool scanned = false;
  // Latches over every change signal, so a scan that had already ended when the flag is checked
  // would still be noticed.
  QObject::connect(&again, &FlowMapState::changed, [&] { scanned |= again.isGenerating(); });
  again.loadOrGenerate();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return again.rootNode().has_value(); }));
  EXPECT_FALSE(scanned);
  EXPECT_EQ(again.rootNode()->mediaCount(), 2000);
}

TEST(FlowMapState, TheCacheIsReadOffTheGuiThread) {
  const QString root = TestSupport::makeTempDir("slowcard");
  pictures(root + "/a", 2);
  pictures(root + "/b", 3);
  ASSERT_TRUE(AllowBlocking::call([&] { return FlowMapGenerator::generateAndSave(root); }));
  FlowMapState state(root);
  bool scanned = false;
  QObject::connect(&state, &FlowMapState::changed, [&] { scanned |= state.isGenerating(); });
  {
    // The card answers only when told; the window goes on meanwhile.
    TestSupport::HeldFiles card(root);
    // Has to return while the files are still held. The tree must stay empty until the release,
    // and the list of paths touched by the GUI thread is checked before and after it, to cover the
    // start of the read as well as its end.
    state.loadOrGenerate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return card.waiting() > 0; }));
    EXPECT_EQ(card.guiThreadPaths(), QStringList());
    EXPECT_FALSE(state.rootNode());
    card.release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return state.rootNode().has_value(); }));
    EXPECT_EQ(card.guiThreadPaths(), QStringList());
  }
  EXPECT_FALSE(scanned);
  EXPECT_EQ(state.rootNode()->mediaCount(), 5);
}

TEST(FlowMapState, AFailedGenerationLeavesNoTree) {
  const QString base = TestSupport::makeTempDir("nofolder");
  FlowMapState state(base + "/missing");
  TestSupport::LogCapture log;
  state.loadOrGenerate();
  // Progress reaches 1.0 after a failure too, which makes it the only sign of the end to wait for
  // here: no tree will come, and isGenerating is also false before the scan has begun.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return state.progress() == 1.0; }));
  EXPECT_FALSE(state.isGenerating());
  EXPECT_FALSE(state.rootNode());
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST(FlowMapState, RefreshSplicesOneFolderAndRewritesTheCacheCompact) {
  const QString root = TestSupport::makeTempDir("refresh");
  pictures(root + "/a/x", 2);
  pictures(root + "/b", 3);
  ASSERT_TRUE(AllowBlocking::call([&] { return FlowMapGenerator::generateAndSave(root); }));
  FlowMapState state(root);
  state.loadOrGenerate();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return state.rootNode().has_value(); }));
  const QUuid oldRootId = state.rootNode()->id;

  pictures(root + "/a/x", 5);
  pictures(root + "/b", 7);
  QDir().mkpath(root + "/a/x/new");
  // Both refreshes are requested before either result is in. Each result must go into the tree as
  // it stands on arrival; splicing into a tree remembered from the request would drop the other
  // folder's result, and the wait below would run out.
  state.refreshNode(root + "/a/x");
  state.refreshNode(root + "/b");  // overlapping: both must count
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    const FlowMapNode* b = find(*state.rootNode(), root + "/b");
    const FlowMapNode* x = find(*state.rootNode(), root + "/a/x");
    return b && x && b->imageCount == 7 && x->imageCount == 5;
  }));
  const FlowMapNode& tree = *state.rootNode();
  EXPECT_NE(tree.id, oldRootId);
  EXPECT_EQ(find(tree, root + "/a/x")->subdirectoryCount, 1);
  EXPECT_EQ(find(tree, root + "/a")->subdirectoryCount, 1);  // ancestors keep their own counts
  // 5 in a/x plus 7 in b; the new empty folder adds to the folder count but not to the media.
  EXPECT_EQ(tree.mediaCount(), 12);

  // The file follows the tree on screen, written compact.
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    // The file is written after the tree has changed, so an unreadable or older cache only means
    // polling again.
    const auto cached = AllowBlocking::call([&] { return FlowMapGenerator::readCache(root); });
    return cached && cached->mediaCount() == 12;
  }));
  EXPECT_FALSE(readAll(root + "/.kelvra_channel_dir.json").contains('\n'));

  // A folder that is gone: nothing changes.
  QDir(root + "/b").removeRecursively();
  const int revision = state.treeRevision();
  state.refreshNode(root + "/b");
  // No signal marks a refresh that changes nothing, so the test gives it time and then compares
  // the revision.
  TestSupport::spin(300);
  EXPECT_EQ(state.treeRevision(), revision);
  EXPECT_TRUE(find(*state.rootNode(), root + "/b"));

  // The root's own row rebuilds everything.
  state.refreshNode(root);
  // Folder b took its 7 pictures with it, which leaves the 5 in a/x. Only the full rebuild drops
  // b; refreshing b by itself left it in the tree.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return state.rootNode()->mediaCount() == 5; }));
}

// Nodes on the way down to the replaced one get new ids but keep their own counts, while the
// inserted node keeps the id it came with. The input tree is left as it was, which lets the last
// check start from it again.
TEST(FlowMapState, ReplacingANodeRenewsIdsAndKeepsCounts) {
  FlowMapNode root;
  root.path = "/r";
  root.imageCount = 1;
  FlowMapNode a;
  a.path = "/r/a";
  a.subdirectoryCount = 1;
  FlowMapNode x;
  x.path = "/r/a/x";
  a.children = {x};
  root.children = {a};
  FlowMapNode fresh;
  fresh.path = "/r/a/x";
  fresh.videoCount = 9;

  const FlowMapNode out = FlowMapState::replacingNode(root, "/r/a/x", fresh);
  EXPECT_NE(out.id, root.id);
  EXPECT_EQ(out.imageCount, 1);
  EXPECT_NE(out.children.first().id, a.id);
  EXPECT_EQ(out.children.first().children.first().videoCount, 9);
  EXPECT_EQ(out.children.first().children.first().id, fresh.id);
  // The trailing slash matches no node, so nothing is inserted: the total stays at the root's 1
  // image instead of 1 + 9 = 10.
  EXPECT_EQ(FlowMapState::replacingNode(root, "/r/a/x/", fresh).mediaCount(), 1);  // exact strings only
}

namespace {

// A shown map panel over `root`, with nothing selected.
struct MapPanel {
  FlowMapView view;
  explicit MapPanel(const QString& root)
      : view(root, {}, {}, Binding<std::optional<QString>>::constant(std::nullopt)) {
    view.resize(600, 400);
    view.show();
  }
  FlowMapState& state() { return view.state(); }
  // Both conditions are needed: before the scan begins nothing is generating either, but there is
  // no tree yet.
  bool loaded() { return !state().isGenerating() && state().rootNode().has_value(); }
};

// The limit is a static setting shared by the whole process. Resetting it to 0 in the destructor
// keeps it from reaching later tests, even when an ASSERT leaves the test early.
struct FlowMapStateFolderLimit {
  explicit FlowMapStateFolderLimit(int folders) { FlowMapGenerator::setFolderLimit(folders); }
  ~FlowMapStateFolderLimit() { FlowMapGenerator::setFolderLimit(0); }
};

// The start of the notice only; the reason follows it, which is why the tests compare with
// startsWith and check for further text.
const QString kNotSaved = QStringLiteral("⚠️ 目录地图未能保存：");

}  // namespace

TEST(FlowMapView, SaysWhyTheMapCouldNotBeSaved) {
  // A full disk: the tree is shown, the notice says why it is not kept.
  {
    const QString root = makeTree(60, 1);
    const QString cacheFile = root + "/.kelvra_channel_dir.json";
    // Optional, so that the panel can be created while the size limit holds and still be inspected
    // after the limit is lifted.
    std::optional<MapPanel> panel;
    {
      // In bytes. The pictures are already on disk, so the limit hits the cache file, which must
      // describe 1 + 6 + 60 = 67 folders and doesn't fit.
      TestSupport::FileSizeLimit full(1000);
      panel.emplace(root);
      ASSERT_TRUE(TestSupport::waitUntil([&] { return panel->loaded(); }));
    }
    EXPECT_TRUE(panel->view.rows()->hasTree());
    EXPECT_EQ(panel->state().rootNode()->mediaCount(), 60);
    EXPECT_TRUE(panel->view.noticeText().startsWith(kNotSaved)) << panel->view.noticeText().toStdString();
    EXPECT_GT(panel->view.noticeText().size(), kNotSaved.size());
    EXPECT_FALSE(QFileInfo::exists(cacheFile));
    // No half-written or temporary file may stay behind either. The Hidden flag is needed to see
    // names that begin with a dot.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList());
  }
  // A link in the cache file's place: refused, and the map says so.
  {
    const QString root = makeTree(3, 2);
    const QString target = TestSupport::makeTempDir("target") + "/kept.txt";
    touch(QFileInfo(target).path(), {"kept.txt"});
    // The target exists and is empty, so a write that followed the link would show up as content
    // in it.
    ASSERT_TRUE(QFile::link(target, root + "/.kelvra_channel_dir.json"));
    MapPanel panel(root);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return panel.loaded(); }));
    EXPECT_TRUE(panel.view.rows()->hasTree());
    EXPECT_TRUE(panel.view.noticeText().startsWith(kNotSaved));
    EXPECT_TRUE(panel.view.noticeText().contains("是符号链接，拒绝写入")) << panel.view.noticeText().toStdString();
    EXPECT_EQ(readAll(target), QByteArray());
  }
  // A refresh that cannot rewrite the file says so; the next good one clears it.
  {
    const QString root = makeTree(3, 2);
    const QString cacheFile = root + "/.kelvra_channel_dir.json";
    ASSERT_TRUE(AllowBlocking::call([&] { return FlowMapGenerator::generateAndSave(root); }));
    const QByteArray saved = readAll(cacheFile);
    MapPanel panel(root);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return panel.loaded(); }));
    EXPECT_EQ(panel.view.noticeText(), QString());
    for (int i = 0; i < 30; ++i) QDir().mkpath(root + QStringLiteral("/000/roll0/sub%1").arg(i));
    {
      // The limit equals the size of the present file. Thirty more subfolders make the new one
      // larger, so the rewrite must fail and leave the old bytes untouched.
      TestSupport::FileSizeLimit full(saved.size());
      panel.state().refreshNode(root + "/000/roll0");
      ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel.view.noticeText().isEmpty(); }));
    }
    EXPECT_TRUE(panel.view.noticeText().startsWith(kNotSaved)) << panel.view.noticeText().toStdString();
    EXPECT_EQ(readAll(cacheFile), saved);
    EXPECT_EQ(find(*panel.state().rootNode(), root + "/000/roll0")->subdirectoryCount, 30);  // shown all the same

    panel.state().refreshNode(root + "/000/roll0");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return panel.view.noticeText().isEmpty(); }));
    // Root, one group, three rolls and the thirty new subfolders: 35 in all.
    EXPECT_EQ(AllowBlocking::call([&] { return FlowMapGenerator::readCache(root); })->folderCountInTree(), 1 + 1 + 3 + 30);
  }
}

TEST(FlowMapView, ATreeCutAtTheFolderLimitIsShownWithANoticeAndNeverSaved) {
  const QString root = makeTree(30, 1);  // 1 + 3 + 30 folders
  const QString cacheFile = root + "/.kelvra_channel_dir.json";
  const QString notice = QStringLiteral("⚠️ 文件夹超过 10 个，目录地图只列出前 10 个，不保存");
  // Must come before the panel, because creating the panel starts the scan that the limit is to
  // cut.
  FlowMapStateFolderLimit limit(10);
  MapPanel panel(root);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return panel.loaded(); }));
  EXPECT_EQ(panel.view.noticeText(), notice);
  EXPECT_TRUE(panel.view.rows()->hasTree());
  // The root counts towards the limit, so 10 means the root and nine folders below it.
  EXPECT_EQ(panel.state().rootNode()->folderCountInTree(), 10);
  EXPECT_FALSE(QFileInfo::exists(cacheFile));

  // A refresh inside a cut tree keeps it cut: shown, still never written.
  const int revision = panel.state().treeRevision();
  pictures(root + "/000/roll0", 4);
  panel.state().refreshNode(root + "/000/roll0");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return panel.state().treeRevision() > revision; }));
  // Gives an unwanted save time to happen before the file is checked for.
  TestSupport::spin(200);
  EXPECT_EQ(find(*panel.state().rootNode(), root + "/000/roll0")->imageCount, 4);
  EXPECT_EQ(panel.view.noticeText(), notice);
  EXPECT_FALSE(QFileInfo::exists(cacheFile));

  // The whole tree again (the root's own refresh, room enough): saved, notice gone.
  FlowMapGenerator::setFolderLimit(0);
  // Lifting the limit alone changes nothing on screen; the folders that were cut off come back
  // only with a new scan from the root.
  panel.state().refreshNode(root);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return panel.view.noticeText().isEmpty(); }));
  EXPECT_EQ(panel.state().rootNode()->folderCountInTree(), 1 + 3 + 30);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return AllowBlocking::call([&] { return FlowMapGenerator::readCache(root); }).has_value(); }));
  EXPECT_EQ(AllowBlocking::call([&] { return FlowMapGenerator::readCache(root); })->folderCountInTree(), 1 + 3 + 30);
}
