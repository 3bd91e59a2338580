/*
 * Builds small folder trees in temporary directories, scans them and checks the resulting nodes:
 * counts, order of children, treatment of links and the cut at the folder limit. buildNodeAt
 * returns the tree alone, generateAndSave also writes it to a hidden cache file in the scanned
 * folder, and readCache turns that file back into nodes. Failure tests compare the cache bytes
 * before and after, since a failed or cut scan must leave the last good file in place. The folder
 * limit is shared by all scans in the process and has to be put back after use. The closing tests
 * cover the JSON reader and sums at the top of the integer range.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <limits>

#include "AllowBlocking.h"
#include "FileSizeLimit.h"
#include "MapFixtures.h"
#include "OrdinaryUser.h"
#include "flow/dirmap/views/FlowMapLayout.h"
#include "flow/dirmap/FlowMapGenerator.h"
#include "flow/dirmap/FlowMapNode.h"

using namespace MapFixtures;

namespace {

QStringList childNames(const FlowMapNode& node) {
  QStringList names;
  for (const FlowMapNode& c : node.children) names << c.name;
  return names;
}

// Returns a pointer into node.children, valid only while the node lives and its list is unchanged,
// or null if no child has that name.
const FlowMapNode* child(const FlowMapNode& node, const QString& name) {
  for (const FlowMapNode& c : node.children)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

TEST(FlowMapGenerator, CountsDirectEntriesByExtension) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString root = TestSupport::makeTempDir("map");
  touch(root, {"IMG_0001.JPG", "clip.MOV", "notes.txt", "README", "photo.jpeg.tmp", ".DS_Store", "trailing."});
  for (const char* name : {"b", "A", "c", ".thumbnails", "_index"}) QDir().mkpath(root + "/" + name);
  touch(root + "/.thumbnails", {"x.jpg"});

  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
  EXPECT_EQ(node.name, QFileInfo(root).fileName());
  EXPECT_EQ(node.path, QDir::cleanPath(root));
  // Seven files were created and .DS_Store is left out, which gives 6. README and "trailing." have
  // no extension but still count as files.
  EXPECT_EQ(node.fileCount, 6);
  // Only the last extension decides, and its case does not matter: IMG_0001.JPG counts,
  // photo.jpeg.tmp does not.
  EXPECT_EQ(node.imageCount, 1);
  EXPECT_EQ(node.videoCount, 1);
  EXPECT_EQ(node.subdirectoryCount, 4);
  // Plain code order would put A (0x41) before _index (0x5F). Here _index leads, as it does when
  // letters are compared in lower case. The hidden .thumbnails is missing from both the list and
  // the count.
  EXPECT_EQ(childNames(node), (QStringList{"_index", "A", "b", "c"}));
  EXPECT_EQ(node.children.size(), node.subdirectoryCount);
  EXPECT_EQ(node.children.at(1).path, root + "/A");

  const FlowMapNode empty = FlowMapGenerator::buildNodeAt(root + "/A");
  EXPECT_EQ(empty.fileCount + empty.imageCount + empty.videoCount + empty.subdirectoryCount, 0);
  EXPECT_TRUE(empty.children.isEmpty());
  EXPECT_EQ(empty.toJson().value("children").toArray().size(), 0);
}

TEST(FlowMapGenerator, EveryExtensionOfTheTablesIsCounted) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // The extensions are spelled out again and not taken from FlowMapExtensions, so an entry swapped
  // or misspelt there makes the counts below fail. The size checks catch entries added to the
  // tables.
  const QStringList images = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "bmp", "gif", "webp",
                              "raw", "cr2",  "cr3", "nef",  "arw",  "orf", "rw2",  "dng", "raf", "srw",
                              "3fr", "kdc",  "mef", "mrw",  "pef",  "mos", "rwl",  "sr2"};
  const QStringList videos = {"mov", "mp4", "m4v", "avi", "mkv", "wmv", "flv", "mts", "m2ts", "mpg", "mpeg", "webm"};
  EXPECT_EQ(FlowMapExtensions::images().size(), 28);
  EXPECT_EQ(FlowMapExtensions::videos().size(), 12);
  const QString root = TestSupport::makeTempDir("ext");
  QStringList names;
  // Each extension is tried in upper and lower case. The different base names keep the two files
  // apart even on a file system that ignores case.
  for (const QString& e : images) names << "a." + e.toUpper() << "b." + e;
  for (const QString& e : videos) names << "a." + e.toUpper() << "b." + e;
  touch(root, names);
  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
  // 28 image extensions in two spellings give 56 files and 12 video extensions give 24, together
  // the 80 files counted below.
  EXPECT_EQ(node.imageCount, 56);
  EXPECT_EQ(node.videoCount, 24);
  EXPECT_EQ(node.fileCount, 80);
}

TEST(FlowMapGenerator, FollowsLinksButEntersEveryFolderOnce) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString outside = TestSupport::makeTempDir("outside");
  pictures(outside, 3);
  const QString root = TestSupport::makeTempDir("links");
  pictures(root + "/shoot/day1", 2);
  ASSERT_EQ(::symlink(outside.toUtf8(), (root + "/linked").toUtf8()), 0);
  ASSERT_EQ(::symlink((outside + "/IMG_0001.JPG").toUtf8(), (root + "/shoot/alias.jpg").toUtf8()), 0);
  ASSERT_EQ(::symlink((root + "/nowhere").toUtf8(), (root + "/dangling").toUtf8()), 0);
  // A cycle: a link back to the root, two levels down.
  ASSERT_EQ(::symlink(root.toUtf8(), (root + "/shoot/day1/up").toUtf8()), 0);
  // Links to a folder the tree holds elsewhere: one sorts before its real
  // name and sits higher up, one is its sibling.
  ASSERT_EQ(::symlink((root + "/shoot/day1").toUtf8(), (root + "/a-day").toUtf8()), 0);
  ASSERT_EQ(::symlink((root + "/shoot/day1").toUtf8(), (root + "/shoot/again").toUtf8()), 0);

  // a-day sorts before shoot and lies higher up, so a scan that entered the first path it met
  // would map day1 under the link and leave the real folder empty. The checks below require the
  // real path to win.
  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
  EXPECT_EQ(childNames(node), (QStringList{"a-day", "linked", "shoot"}));
  EXPECT_EQ(node.fileCount, 0);  // the dangling link counts nowhere
  const FlowMapNode* linked = child(node, "linked");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->path, root + "/linked");
  EXPECT_EQ(linked->imageCount, 3);  // a link to a folder mapped nowhere else is entered
  const FlowMapNode* shoot = child(node, "shoot");
  ASSERT_TRUE(shoot);
  EXPECT_EQ(shoot->imageCount, 1);  // the link to a file counts as a file
  EXPECT_EQ(childNames(*shoot), (QStringList{"again", "day1"}));
  const FlowMapNode* day1 = child(*shoot, "day1");
  ASSERT_TRUE(day1);
  EXPECT_EQ(day1->imageCount, 2);  // entered under its own name
  // A link to a folder counts as a subdirectory of its parent even when it is not entered.
  EXPECT_EQ(day1->subdirectoryCount, 1);
  // Listed, never entered: the cycle and both links to day1.
  for (const FlowMapNode* row : {child(*day1, "up"), child(*shoot, "again"), child(node, "a-day")}) {
    ASSERT_TRUE(row);
    SCOPED_TRACE(row->path.toStdString());
    EXPECT_EQ(row->fileCount + row->subdirectoryCount, 0);
    EXPECT_TRUE(row->children.isEmpty());
  }
  EXPECT_EQ(child(*day1, "up")->path, root + "/shoot/day1/up");
  // Three pictures come through linked, one through alias.jpg and two from day1. The target of
  // alias.jpg is also one of the three in linked: folders are mapped once, but files are not
  // checked for repeats.
  EXPECT_EQ(node.mediaCount(), 3 + 1 + 2);
}

TEST(FlowMapGenerator, LinksThatMultiplyTheTreeMapEachFolderOnce) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // Ten levels, each with one picture, its real sub-folder and two links to
  // that sub-folder; the deepest links back to the root. Followed blindly,
  // every level triples the tree (3^10 copies of the deepest folder).
  const QString root = TestSupport::makeTempDir("multiply");
  QString level = root;
  pictures(root, 1);
  for (int i = 1; i <= 10; ++i) {
    const QString next = level + QStringLiteral("/d%1").arg(i);
    pictures(next, 1);
    ASSERT_EQ(::symlink(next.toUtf8(), (level + "/a-link").toUtf8()), 0);
    ASSERT_EQ(::symlink(next.toUtf8(), (level + "/z-link").toUtf8()), 0);
    level = next;
  }
  ASSERT_EQ(::symlink(root.toUtf8(), (level + "/top").toUtf8()), 0);

  // Starts as true so that the check below proves the scan itself wrote false.
  bool truncated = true;
  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root, &truncated);
  EXPECT_FALSE(truncated);
  // The root, 10 real folders, 20 links beside them and the link at the bottom make 32 nodes.
  // Links are listed as nodes but have no children.
  EXPECT_EQ(node.folderCountInTree(), 1 + 10 + 20 + 1);
  // One picture in the root and one in each of the ten levels; any folder entered twice would
  // raise this.
  EXPECT_EQ(node.mediaCount(), 11);
  const FlowMapNode* at = &node;
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(childNames(*at), (QStringList{"a-link", QStringLiteral("d%1").arg(i), "z-link"}));
    for (const char* link : {"a-link", "z-link"}) EXPECT_TRUE(child(*at, link)->children.isEmpty());
    // Descends by the real folder's name. A missing child gives null, which the next line stops on
    // before it is used.
    at = child(*at, QStringLiteral("d%1").arg(i));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->imageCount, 1);
  }
  EXPECT_EQ(childNames(*at), QStringList{"top"});
  EXPECT_TRUE(at->children.first().children.isEmpty());
}

namespace {

// Sets the scan's folder limit for one test.
struct FolderLimit {
  explicit FolderLimit(int folders) { FlowMapGenerator::setFolderLimit(folders); }
  // Runs even when an ASSERT leaves the test early, so the shared limit does not reach later
  // tests.
  ~FolderLimit() { FlowMapGenerator::setFolderLimit(0); }
};

// Three folders a level, three levels: 1 + 3 + 9 + 27 = 40 folders.
QString makeWideTree() {
  const QString root = TestSupport::makeTempDir("wide");
  for (const char* a : {"A", "B", "C"})
    for (const char* b : {"1", "2", "3"})
      for (const char* c : {"x", "y", "z"}) pictures(root + "/" + a + "/" + b + "/" + c, 1);
  return root;
}

}  // namespace

TEST(FlowMapGenerator, TheFolderLimitCutsTheScanAndNothingIsSaved) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  EXPECT_EQ(FlowMapGenerator::folderLimit(), FlowMapGenerator::kDefaultFolderLimit);
  const QString root = makeWideTree();
  const QString cacheFile = root + "/.kelvra_channel_dir.json";
  {
    // Exactly at the limit: whole, and saved.
    FolderLimit limit(40);
    bool truncated = true;
    EXPECT_EQ(FlowMapGenerator::buildNodeAt(root, &truncated).folderCountInTree(), 40);
    EXPECT_FALSE(truncated);
    ASSERT_TRUE(FlowMapGenerator::generateAndSave(root));
  }
  const QByteArray whole = readAll(cacheFile);
  // Changes the tree after the file was saved. A new write would now differ from the saved bytes,
  // so finding them unchanged later shows that nothing was written.
  pictures(root + "/A", 5);

  // The limit of 40 ended with its block, so its destructor cannot undo this one, which lasts to
  // the end of the test.
  FolderLimit limit(10);
  bool truncated = false;
  const FlowMapNode cut = FlowMapGenerator::buildNodeAt(root, &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(cut.folderCountInTree(), 10);
  // Level by level: the upper levels are whole, the cut falls in the deepest.
  EXPECT_EQ(childNames(cut), (QStringList{"A", "B", "C"}));
  // Ten folders are the root, A to C and six of the nine below them. Taken in order, that is three
  // under A, three under B and none under C.
  EXPECT_EQ(childNames(*child(cut, "A")), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(childNames(*child(cut, "B")), (QStringList{"1", "2", "3"}));
  EXPECT_TRUE(child(cut, "C")->children.isEmpty());

  FlowMapGenerator::Outcome outcome;
  TestSupport::LogCapture log;
  EXPECT_FALSE(FlowMapGenerator::generateAndSave(root, &outcome));
  EXPECT_TRUE(outcome.truncated);
  // A cut scan is reported through truncated alone; writeError is kept for a file that could not
  // be written. The partial tree is handed over in both cases.
  EXPECT_TRUE(outcome.writeError.isEmpty());
  ASSERT_TRUE(outcome.partialTree);
  EXPECT_EQ(outcome.partialTree->folderCountInTree(), 10);
  EXPECT_EQ(child(*outcome.partialTree, "A")->imageCount, 5);
  EXPECT_EQ(readAll(cacheFile), whole);  // the last whole tree stays
  EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{".kelvra_channel_dir.json"});

  // A negative limit selects the default and does not cut scans down to nothing.
  FlowMapGenerator::setFolderLimit(-3);
  EXPECT_EQ(FlowMapGenerator::folderLimit(), FlowMapGenerator::kDefaultFolderLimit);
}

TEST(FlowMapGenerator, TheCacheIsNeverLeftShortNorWrittenThroughALink) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString root = TestSupport::makeTempDir("short");
  pictures(root + "/one", 1);
  const QString cacheFile = root + "/.kelvra_channel_dir.json";
  ASSERT_TRUE(FlowMapGenerator::generateAndSave(root));
  const QByteArray before = readAll(cacheFile);
  // The old file has to fit under the 2000 bytes allowed below, so that the failure comes from the
  // larger tree and not from the limit being too small for any cache.
  ASSERT_LT(before.size(), 2000);
  // A larger tree whose file does not fit on the "disk".
  for (int i = 0; i < 40; ++i) QDir().mkpath(root + QStringLiteral("/many/folder%1").arg(i));
  {
    TestSupport::LogCapture log;
    FlowMapGenerator::Outcome outcome;
    {
      // The limit is confined to this inner block, so the checks that follow run without it.
      TestSupport::FileSizeLimit full(2000);
      EXPECT_FALSE(FlowMapGenerator::generateAndSave(root, &outcome));
    }
    EXPECT_FALSE(outcome.writeError.isEmpty());
    EXPECT_FALSE(outcome.truncated);
    ASSERT_TRUE(outcome.partialTree);  // scanned all the same, for the map to show
    // The root, the two folders one and many, and 40 folders inside many make 43.
    EXPECT_EQ(outcome.partialTree->folderCountInTree(), 1 + 2 + 40);
    EXPECT_EQ(log.lines().filter("⚠️ FlowMapGenerator 生成失败: ").size(), 1);
    EXPECT_EQ(readAll(cacheFile), before);
    // Hidden files are listed too, so a temporary file left behind by the failed write would show
    // up here.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{".kelvra_channel_dir.json"});
    QString error;
    {
      TestSupport::FileSizeLimit full(2000);
      // Calls the writing step by itself: it has to report the failure through its own error text
      // and keep the old file as well.
      EXPECT_FALSE(FlowMapGenerator::writeCache(root, FlowMapGenerator::buildNodeAt(root), true, &error));
    }
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(cacheFile), before);
  }
  ASSERT_TRUE(FlowMapGenerator::generateAndSave(root));  // room again
  EXPECT_EQ(FlowMapGenerator::readCache(root)->folderCountInTree(), 1 + 2 + 40);

  // A link at the cache's name: neither written through nor read.
  const QString elsewhere = TestSupport::makeTempDir("elsewhere");
  const QString target = elsewhere + "/victim.json";
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(before);  // a readable map, were the link followed
  }
  ASSERT_TRUE(QFile::remove(cacheFile));
  ASSERT_EQ(::symlink(target.toUtf8(), cacheFile.toUtf8()), 0);
  // The target can be read as a map when it is opened by its own name, so the refusal on the next
  // line is due to the link and not to the content.
  EXPECT_TRUE(FlowMapGenerator::readCacheFile(target));
  EXPECT_FALSE(FlowMapGenerator::readCache(root));
  FlowMapGenerator::Outcome outcome;
  EXPECT_FALSE(FlowMapGenerator::generateAndSave(root, &outcome));
  EXPECT_TRUE(outcome.writeError.contains("是符号链接，拒绝写入")) << outcome.writeError.toStdString();
  EXPECT_EQ(readAll(target), before);
  // Replacing a file by renaming a new one over it would leave the target intact but remove the
  // link. The link must still be there, so the write was refused and not merely redirected.
  EXPECT_EQ(QFileInfo(cacheFile).symLinkTarget(), target);

  // A pipe there is no cache either, and reading it does not block.
  ASSERT_TRUE(QFile::remove(cacheFile));
  // Opening a pipe for reading normally waits for a writer, and none exists here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo(cacheFile.toUtf8(), 0600), 0);
  EXPECT_FALSE(FlowMapGenerator::readCache(root));
}

TEST(FlowMapGenerator, AnUnlistableFolderStaysAsAnEmptyChild) {
  // Permission bits do not stop root from listing a folder, so mode 0 has an effect only for an
  // ordinary user.
  TestSupport::runAsOrdinaryUser([] {
    const ScopedAllowBlockingForTesting callsTheEngine;
    const QString root = TestSupport::makeTempDir("locked");
    pictures(root + "/locked", 4);
    ::chmod((root + "/locked").toUtf8(), 0);
    // Access is given back right after the scan and before the checks, because a failing ASSERT
    // returns at once and would leave the folder locked.
    const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
    ::chmod((root + "/locked").toUtf8(), 0755);
    EXPECT_EQ(node.subdirectoryCount, 1);
    ASSERT_EQ(node.children.size(), 1);
    EXPECT_EQ(node.children.first().imageCount, 0);
  });
}

TEST(FlowMapGenerator, GeneratesTheCacheFileAtomicallyWithSortedKeys) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString root = TestSupport::makeTempDir("gen");
  pictures(root + "/Raw", 3, "CR3");
  touch(root + "/Clips", {"a.mp4"});
  TestSupport::LogCapture log;
  const auto file = FlowMapGenerator::generateAndSave(root);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, root + "/.kelvra_channel_dir.json");
  const QByteArray text = readAll(*file);
  // Indented, one key per line, sorted (the root's keys, one level in).
  QStringList keys;
  // Requires exactly four blanks before the quoted key. Keys of nested nodes are indented further
  // and do not match, so each of the root's keys is collected once.
  const QRegularExpression keyLine(R"re(^    "(\w+)":)re");
  for (const QByteArray& line : text.split('\n')) {
    const auto m = keyLine.match(QString::fromUtf8(line));
    if (m.hasMatch()) keys << m.captured(1);
  }
  EXPECT_EQ(keys, (QStringList{"children", "fileCount", "imageCount", "name", "path", "subdirectoryCount",
                               "videoCount"}));
  // Ids are made anew whenever a tree is read, so they have no place in the file.
  EXPECT_FALSE(text.contains("\"id\""));
  const auto back = FlowMapGenerator::readCache(root);
  ASSERT_TRUE(back);
  // Three CR3 files and one mp4, summed over both folders after a round trip through the file.
  EXPECT_EQ(back->mediaCount(), 4);
  // Only the finished cache file may remain; a leftover temporary file would appear in this list.
  EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{".kelvra_channel_dir.json"});
  EXPECT_TRUE(log.lines().isEmpty());

  // A second generation does not count its own cache file.
  FlowMapGenerator::generateAndSave(root);
  // Apart from the cache file the root holds only folders, so 0 shows that the file was not
  // counted.
  EXPECT_EQ(FlowMapGenerator::readCache(root)->fileCount, 0);
}

TEST(FlowMapGenerator, NothingForAMissingOrFileRootAndALoggedFailureWhenUnwritable) {
  // Root writes into read-only folders: run as an ordinary user.
  TestSupport::runAsOrdinaryUser([] {
    const ScopedAllowBlockingForTesting callsTheEngine;
    const QString base = TestSupport::makeTempDir("roots");
    touch(base, {"file.jpg"});
    TestSupport::LogCapture log;
    EXPECT_FALSE(FlowMapGenerator::generateAndSave(base + "/file.jpg"));
    EXPECT_FALSE(FlowMapGenerator::generateAndSave(base + "/missing"));
    EXPECT_FALSE(FlowMapGenerator::buildNode(base + "/file.jpg"));
    EXPECT_FALSE(FlowMapGenerator::buildNode(base + "/missing"));
    EXPECT_TRUE(FlowMapGenerator::buildNode(base));
    // A root that is missing or is not a folder is refused without a log line. Only a failed write
    // is logged, as the cases below show.
    EXPECT_TRUE(log.lines().isEmpty());

    // A folder in the cache file's place: the write fails for every user.
    const QString blocked = base + "/blocked";
    pictures(blocked, 1);
    QDir().mkpath(blocked + "/.kelvra_channel_dir.json");
    EXPECT_FALSE(FlowMapGenerator::generateAndSave(blocked));
    EXPECT_EQ(log.lines().filter(QRegularExpression("^⚠️ FlowMapGenerator 生成失败: .+")).size(), 1);

    // Clears the line from the blocked case, so the count of 1 below belongs to the read-only
    // folder alone.
    log.clear();
    const QString readOnly = base + "/ro";
    pictures(readOnly, 2);
    ASSERT_TRUE(FlowMapGenerator::generateAndSave(readOnly));
    const QByteArray before = readAll(readOnly + "/.kelvra_channel_dir.json");
    // Makes the tree differ from the saved one, so equal bytes afterwards mean the old file was
    // kept and not rewritten with the same content.
    touch(readOnly, {"new.png"});
    ::chmod(readOnly.toUtf8(), 0555);
    EXPECT_FALSE(FlowMapGenerator::generateAndSave(readOnly));
    ::chmod(readOnly.toUtf8(), 0755);
    EXPECT_EQ(log.lines().filter(QRegularExpression("^⚠️ FlowMapGenerator 生成失败: .+")).size(), 1);
    EXPECT_EQ(readAll(readOnly + "/.kelvra_channel_dir.json"), before);
  });
}

TEST(FlowMapNodeJson, ReadsOnlyWholeNodes) {
  const QByteArray good = R"({"name":"r","path":"\/p\/r","subdirectoryCount":1,"fileCount":2,"imageCount":1,
    "videoCount":0,"stamp":"2024","children":[{"name":"a","path":"/p/r/a","subdirectoryCount":1,"fileCount":0,
    "imageCount":0,"videoCount":0,"children":[{"name":"deep","path":"/p/r/a/deep","subdirectoryCount":0,
    "fileCount":3,"imageCount":2,"videoCount":1,"children":[]}]}]})";
  const auto first = FlowMapNode::fromJsonData(good);
  ASSERT_TRUE(first);  // the extra key is ignored, "\/" is a slash
  EXPECT_EQ(first->path, "/p/r");
  // Adds up the whole tree: one image in the root, none in a, two images and one video in deep.
  // fileCount plays no part in it.
  EXPECT_EQ(first->mediaCount(), 4);
  const auto second = FlowMapNode::fromJsonData(good);
  // Reading the same bytes twice gives new ids, in the root and in its children, so an id cannot
  // be used to recognise a node after a reload.
  EXPECT_NE(first->id, second->id);
  EXPECT_NE(first->children.first().id, second->children.first().id);
  EXPECT_EQ(second->children.first().children.first().name, "deep");

  struct Case {
    const char* name;
    QByteArray from, to;
  };
  // Each case swaps one fragment of the good text. The first one damages a node two levels down
  // and still the whole tree is refused, not just that node.
  const QList<Case> cases = {
      {"deep node without videoCount", R"("imageCount":2,"videoCount":1,)", R"("imageCount":2,)"},
      {"count as text", R"("fileCount":2,)", R"("fileCount":"2",)"},
      {"fractional count", R"("fileCount":2,)", R"("fileCount":2.5,)"},
      {"name missing", R"({"name":"r",)", "{"},
      {"children not an array", R"("children":[])", R"("children":{})"},
      {"not JSON", R"({"name")", R"({name)"},
      {"negative count", R"("fileCount":2,)", R"("fileCount":-1,)"},
      {"count above 2^40", R"("fileCount":2,)", R"("fileCount":1099511627777,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bad = good;
    // If a fragment no longer occurred in the text, the replacement would do nothing and the
    // failure would wrongly point at the parser.
    ASSERT_TRUE(bad.contains(c.from));
    bad.replace(c.from, c.to);
    EXPECT_FALSE(FlowMapNode::fromJsonData(bad));
  }
  QByteArray largest = good;
  // 1099511627776 is 2^40, the largest count accepted; one more is refused in the last case above.
  largest.replace(R"("fileCount":2,)", R"("fileCount":1099511627776,)");
  ASSERT_TRUE(FlowMapNode::fromJsonData(largest));
  EXPECT_EQ(FlowMapNode::fromJsonData(largest)->fileCount, FlowMapNode::kMaxStoredCount);
}

TEST(FlowMapNodeJson, LargestCountsSumWithoutWrapping) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  EXPECT_EQ(saturatingAdd(5, 7), 12);
  EXPECT_EQ(saturatingAdd(kMax - 1, 1), kMax);
  // Signed overflow is undefined in C++, so the sum has to be limited before it is formed. The
  // line above reaches the maximum exactly, which is not yet an overflow.
  EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
  EXPECT_EQ(saturatingAdd(kMax, kMax), kMax);

  FlowMapNode leaf;
  leaf.imageCount = kMax;
  leaf.videoCount = kMax;
  FlowMapNode root;
  root.path = "/r";
  root.imageCount = 1;
  root.subdirectoryCount = 2;
  leaf.path = "/r/a";
  // append stores a copy, so the same leaf can be given another path and added again as a second
  // child.
  root.children.append(leaf);
  leaf.path = "/r/b";
  root.children.append(leaf);
  // The leaf alone already exceeds the range with its images and videos. The root then adds its
  // own image and two such leaves, and has to stay at the same maximum.
  EXPECT_EQ(leaf.mediaCount(), kMax);
  EXPECT_EQ(root.mediaCount(), kMax);
  EXPECT_EQ(root.folderCountInTree(), 3);

  // The layout's own sums: the largest tier and count, never a negative one.
  const FlowMapLayout::Result result = FlowMapLayout::layout(root, 800, FlowMapLayout::defaultFonts());
  int counted = 0;
  for (const FlowMapLayout::Item& item : result.items) {
    // The root and both leaves each sum to the maximum, so this value is expected whichever folder
    // an item stands for.
    EXPECT_EQ(item.mediaCount, kMax);
    if (item.kind == FlowMapLayout::Item::Kind::chip) { EXPECT_EQ(item.parentMediaCount, kMax); }
    // Items refer to the nodes by address and do not hold copies, so the tree has to outlive the
    // layout result.
    if (item.node == &root) ++counted;
  }
  EXPECT_GE(counted, 1);
  EXPECT_EQ(FlowMapLayout::tierOf(kMax), FlowMapLayout::Tier::large);
}
