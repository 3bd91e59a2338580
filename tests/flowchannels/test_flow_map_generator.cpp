#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "MapFixtures.h"
#include "flow/dirmap/FlowMapGenerator.h"
#include "flow/dirmap/FlowMapNode.h"

using namespace MapFixtures;

namespace {

QStringList childNames(const FlowMapNode& node) {
  QStringList names;
  for (const FlowMapNode& c : node.children) names << c.name;
  return names;
}

const FlowMapNode* child(const FlowMapNode& node, const QString& name) {
  for (const FlowMapNode& c : node.children)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

TEST(FlowMapGenerator, CountsDirectEntriesByExtension) {
  const QString root = TestSupport::makeTempDir("map");
  touch(root, {"IMG_0001.JPG", "clip.MOV", "notes.txt", "README", "photo.jpeg.tmp", ".DS_Store", "trailing."});
  for (const char* name : {"b", "A", "c", ".thumbnails", "_index"}) QDir().mkpath(root + "/" + name);
  touch(root + "/.thumbnails", {"x.jpg"});

  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
  EXPECT_EQ(node.name, QFileInfo(root).fileName());
  EXPECT_EQ(node.path, QDir::cleanPath(root));
  EXPECT_EQ(node.fileCount, 6);
  EXPECT_EQ(node.imageCount, 1);
  EXPECT_EQ(node.videoCount, 1);
  EXPECT_EQ(node.subdirectoryCount, 4);
  EXPECT_EQ(childNames(node), (QStringList{"_index", "A", "b", "c"}));
  EXPECT_EQ(node.children.size(), node.subdirectoryCount);
  EXPECT_EQ(node.children.at(1).path, root + "/A");

  const FlowMapNode empty = FlowMapGenerator::buildNodeAt(root + "/A");
  EXPECT_EQ(empty.fileCount + empty.imageCount + empty.videoCount + empty.subdirectoryCount, 0);
  EXPECT_TRUE(empty.children.isEmpty());
  EXPECT_EQ(empty.toJson().value("children").toArray().size(), 0);
}

TEST(FlowMapGenerator, EveryExtensionOfTheTablesIsCounted) {
  const QStringList images = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "bmp", "gif", "webp",
                              "raw", "cr2",  "cr3", "nef",  "arw",  "orf", "rw2",  "dng", "raf", "srw",
                              "3fr", "kdc",  "mef", "mrw",  "pef",  "mos", "rwl",  "sr2"};
  const QStringList videos = {"mov", "mp4", "m4v", "avi", "mkv", "wmv", "flv", "mts", "m2ts", "mpg", "mpeg", "webm"};
  EXPECT_EQ(FlowMapExtensions::images().size(), 28);
  EXPECT_EQ(FlowMapExtensions::videos().size(), 12);
  const QString root = TestSupport::makeTempDir("ext");
  QStringList names;
  for (const QString& e : images) names << "a." + e.toUpper() << "b." + e;
  for (const QString& e : videos) names << "a." + e.toUpper() << "b." + e;
  touch(root, names);
  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
  EXPECT_EQ(node.imageCount, 56);
  EXPECT_EQ(node.videoCount, 24);
  EXPECT_EQ(node.fileCount, 80);
}

TEST(FlowMapGenerator, FollowsLinksButEntersAFolderOnlyOncePerDescent) {
  const QString outside = TestSupport::makeTempDir("outside");
  pictures(outside, 3);
  const QString root = TestSupport::makeTempDir("links");
  pictures(root + "/shoot/day1", 2);
  ASSERT_EQ(::symlink(outside.toUtf8(), (root + "/linked").toUtf8()), 0);
  ASSERT_EQ(::symlink((outside + "/IMG_0001.JPG").toUtf8(), (root + "/shoot/alias.jpg").toUtf8()), 0);
  ASSERT_EQ(::symlink((root + "/nowhere").toUtf8(), (root + "/dangling").toUtf8()), 0);
  // A cycle: a link back to the root, two levels down.
  ASSERT_EQ(::symlink(root.toUtf8(), (root + "/shoot/day1/up").toUtf8()), 0);

  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
  EXPECT_EQ(childNames(node), (QStringList{"linked", "shoot"}));
  EXPECT_EQ(node.fileCount, 0);  // the dangling link counts nowhere
  const FlowMapNode* linked = child(node, "linked");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->path, root + "/linked");
  EXPECT_EQ(linked->imageCount, 3);
  const FlowMapNode* shoot = child(node, "shoot");
  EXPECT_EQ(shoot->imageCount, 1);  // the link to a file counts as a file
  const FlowMapNode* day1 = child(*shoot, "day1");
  ASSERT_TRUE(day1);
  EXPECT_EQ(day1->subdirectoryCount, 1);
  const FlowMapNode* up = child(*day1, "up");
  ASSERT_TRUE(up);  // listed, but not entered again
  EXPECT_EQ(up->path, root + "/shoot/day1/up");
  EXPECT_EQ(up->fileCount + up->subdirectoryCount, 0);
  EXPECT_TRUE(up->children.isEmpty());
  EXPECT_EQ(node.mediaCount(), 3 + 1 + 2);

  // A link to a sibling branch is still entered (it is not on the descent).
  ASSERT_EQ(::symlink((root + "/shoot/day1").toUtf8(), (root + "/shoot/again").toUtf8()), 0);
  const FlowMapNode twice = FlowMapGenerator::buildNodeAt(root);
  EXPECT_EQ(child(*child(twice, "shoot"), "again")->imageCount, 2);
}

TEST(FlowMapGenerator, AnUnlistableFolderStaysAsAnEmptyChild) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const QString root = TestSupport::makeTempDir("locked");
  pictures(root + "/locked", 4);
  ::chmod((root + "/locked").toUtf8(), 0);
  const FlowMapNode node = FlowMapGenerator::buildNodeAt(root);
  ::chmod((root + "/locked").toUtf8(), 0755);
  EXPECT_EQ(node.subdirectoryCount, 1);
  ASSERT_EQ(node.children.size(), 1);
  EXPECT_EQ(node.children.first().imageCount, 0);
}

TEST(FlowMapGenerator, GeneratesTheCacheFileAtomicallyWithSortedKeys) {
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
  const QRegularExpression keyLine(R"re(^    "(\w+)":)re");
  for (const QByteArray& line : text.split('\n')) {
    const auto m = keyLine.match(QString::fromUtf8(line));
    if (m.hasMatch()) keys << m.captured(1);
  }
  EXPECT_EQ(keys, (QStringList{"children", "fileCount", "imageCount", "name", "path", "subdirectoryCount",
                               "videoCount"}));
  EXPECT_FALSE(text.contains("\"id\""));
  const auto back = FlowMapGenerator::readCache(root);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mediaCount(), 4);
  EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{".kelvra_channel_dir.json"});
  EXPECT_TRUE(log.lines().isEmpty());

  // A second generation does not count its own cache file.
  FlowMapGenerator::generateAndSave(root);
  EXPECT_EQ(FlowMapGenerator::readCache(root)->fileCount, 0);
}

TEST(FlowMapGenerator, NothingForAMissingOrFileRootAndALoggedFailureWhenUnwritable) {
  const QString base = TestSupport::makeTempDir("roots");
  touch(base, {"file.jpg"});
  TestSupport::LogCapture log;
  EXPECT_FALSE(FlowMapGenerator::generateAndSave(base + "/file.jpg"));
  EXPECT_FALSE(FlowMapGenerator::generateAndSave(base + "/missing"));
  EXPECT_FALSE(FlowMapGenerator::buildNode(base + "/file.jpg"));
  EXPECT_FALSE(FlowMapGenerator::buildNode(base + "/missing"));
  EXPECT_TRUE(FlowMapGenerator::buildNode(base));
  EXPECT_TRUE(log.lines().isEmpty());

  // A folder in the cache file's place: the write fails for every user.
  const QString blocked = base + "/blocked";
  pictures(blocked, 1);
  QDir().mkpath(blocked + "/.kelvra_channel_dir.json");
  EXPECT_FALSE(FlowMapGenerator::generateAndSave(blocked));
  EXPECT_EQ(log.lines().filter(QRegularExpression("^⚠️ FlowMapGenerator 生成失败: .+")).size(), 1);

  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  log.clear();
  const QString readOnly = base + "/ro";
  pictures(readOnly, 2);
  ASSERT_TRUE(FlowMapGenerator::generateAndSave(readOnly));
  const QByteArray before = readAll(readOnly + "/.kelvra_channel_dir.json");
  touch(readOnly, {"new.png"});
  ::chmod(readOnly.toUtf8(), 0555);
  EXPECT_FALSE(FlowMapGenerator::generateAndSave(readOnly));
  ::chmod(readOnly.toUtf8(), 0755);
  EXPECT_EQ(log.lines().filter(QRegularExpression("^⚠️ FlowMapGenerator 生成失败: .+")).size(), 1);
  EXPECT_EQ(readAll(readOnly + "/.kelvra_channel_dir.json"), before);
}

TEST(FlowMapNodeJson, ReadsOnlyWholeNodes) {
  const QByteArray good = R"({"name":"r","path":"\/p\/r","subdirectoryCount":1,"fileCount":2,"imageCount":1,
    "videoCount":0,"stamp":"2024","children":[{"name":"a","path":"/p/r/a","subdirectoryCount":1,"fileCount":0,
    "imageCount":0,"videoCount":0,"children":[{"name":"deep","path":"/p/r/a/deep","subdirectoryCount":0,
    "fileCount":3,"imageCount":2,"videoCount":1,"children":[]}]}]})";
  const auto first = FlowMapNode::fromJsonData(good);
  ASSERT_TRUE(first);  // the extra key is ignored, "\/" is a slash
  EXPECT_EQ(first->path, "/p/r");
  EXPECT_EQ(first->mediaCount(), 4);
  const auto second = FlowMapNode::fromJsonData(good);
  EXPECT_NE(first->id, second->id);
  EXPECT_NE(first->children.first().id, second->children.first().id);
  EXPECT_EQ(second->children.first().children.first().name, "deep");

  struct Case {
    const char* name;
    QByteArray from, to;
  };
  const QList<Case> cases = {
      {"deep node without videoCount", R"("imageCount":2,"videoCount":1,)", R"("imageCount":2,)"},
      {"count as text", R"("fileCount":2,)", R"("fileCount":"2",)"},
      {"fractional count", R"("fileCount":2,)", R"("fileCount":2.5,)"},
      {"name missing", R"({"name":"r",)", "{"},
      {"children not an array", R"("children":[])", R"("children":{})"},
      {"not JSON", R"({"name")", R"({name)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bad = good;
    ASSERT_TRUE(bad.contains(c.from));
    bad.replace(c.from, c.to);
    EXPECT_FALSE(FlowMapNode::fromJsonData(bad));
  }
}
