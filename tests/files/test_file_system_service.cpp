/*
 * Checks how folders are listed, sorted and resolved to a permission root by running a real
 * FileSystemService on temporary folders. Most tests build a small tree, make one call, and
 * compare both the returned value and the exact log lines. The log matters because a failed
 * listing returns an empty list just as an empty folder does, so the lines are what separates the
 * two. A capture is therefore opened before the call it watches, and cleared between calls that
 * share it. Paths and bookmarks are passed together where access is needed, and the open-scope
 * count must be back at zero afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/FileAccess.h"
#include "platform/Bookmark.h"
#include "services/files/FileSystemService.h"

namespace {
// The ASSERT ends only this helper, so a caller carries on after a failed open, with the failure
// recorded. The file is closed, and its bytes flushed, when f goes out of scope. One byte is
// enough for the listing tests, which expect files to be picked by name and not by content.
void touch(const QString& path, const QByteArray& bytes = "x") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}
}  // namespace

TEST(FileSystemService, ListsImagesOfTheElevenExtensionsInPlainNameOrder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("list");
  for (const char* name : {"IMG_2.JPG", "IMG_10.JPG", "a.png", "B.heic", ".hidden.jpg", "x.CR3", "clip.MOV", "README",
                           "scan.TIF", "raw.Cr2", "w.webp", "g.gif", "b.bmp", "h.heif", "t.tiff", "j.jpeg", "noext."})
    touch(dir + '/' + name);
  QDir(dir).mkdir("set.jpg");  // a folder is not an image
  QDir(dir).mkdir("sub");
  QFile::link(dir + "/a.png", dir + "/link.jpg");        // a link to an image counts
  QFile::link(dir + "/missing.jpg", dir + "/dead.jpg");  // a dangling one does not

  TestSupport::LogCapture log;
  const QStringList names = FileSystemService().loadImageFiles(dir, Bookmark::create(dir));
  // Extensions match in any case (JPG, Cr2, TIF), while the order is case-sensitive: capitals sort
  // before small letters, and IMG_10 before IMG_2 because '1' is less than '2'.
  EXPECT_EQ(names, (QStringList{"B.heic", "IMG_10.JPG", "IMG_2.JPG", "a.png", "b.bmp", "g.gif", "h.heif", "j.jpeg",
                                "link.jpg", "raw.Cr2", "scan.TIF", "t.tiff", "w.webp"}));
  // The 20 is the 17 names less the hidden one, plus two folders and two links, so the dangling
  // link is still counted here. Dropping x.CR3, clip.MOV, README, "noext.", both folders and
  // dead.jpg leaves 13.
  EXPECT_EQ(log.lines(), (QStringList{"FileSystemService - 开始加载文件夹: " + dir,
                                      "FileSystemService - 文件夹中共有 20 个文件",
                                      "FileSystemService - 过滤后找到 13 个图像文件",
                                      "FileSystemService - 成功加载 13 张图像"}));
  EXPECT_EQ(Bookmark::accessCount(dir), 0) << "scope left open";
}

TEST(FileSystemService, ImageListingFailuresGiveAnEmptyList) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("gone");
  touch(dir + "/a.jpg");
  // The bookmark has to be made while the folder exists; removing the folder afterwards makes
  // resolving it fail with ENOENT.
  const auto bookmark = Bookmark::create(dir);
  QDir(dir).removeRecursively();

  TestSupport::LogCapture log;
  EXPECT_TRUE(FileSystemService().loadImageFiles(dir, bookmark).isEmpty());
  EXPECT_TRUE(log.contains("FileSystemService - 解析书签数据失败: " + dir + ": " + FileAccess::userReason(ENOENT)));
  EXPECT_TRUE(log.contains("FileSystemService - 无法访问文件夹，可能需要权限"));

  // Reachable but not a folder: the listing itself fails and the scope closes.
  const QString file = TestSupport::makeTempDir("file") + "/plain.jpg";
  touch(file);
  log.clear();
  EXPECT_TRUE(FileSystemService().loadImageFiles(file, std::nullopt).isEmpty());
  // Exactly two lines, so neither of the count lines seen in a good listing is written once the
  // listing has failed.
  ASSERT_EQ(log.lines().size(), 2);
  EXPECT_TRUE(log.lines().at(1).startsWith("FileSystemService - 加载图像文件失败: "));
  EXPECT_EQ(Bookmark::accessCount(file), 0);
}

TEST(FileSystemService, BookmarkFindsARenamedFolder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString root = TestSupport::makeTempDir("ren");
  QDir(root).mkdir("Shoot");
  touch(root + "/Shoot/a.jpg");
  const auto bookmark = FileSystemService().createBookmark(QUrl::fromLocalFile(root + "/Shoot"));
  ASSERT_TRUE(bookmark.has_value());
  ASSERT_TRUE(QDir(root).rename("Shoot", "Shoot-renamed"));
  // The path passed is the old one, which no longer exists, so a.jpg can only be found through the
  // bookmark.
  EXPECT_EQ(FileSystemService().loadImageFiles(root + "/Shoot", bookmark), QStringList{"a.jpg"});
}

TEST(FileSystemService, SubfoldersAreVisibleFoldersInNameOrder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("subs");
  for (const char* name : {"b", "A", "a10", "a2", ".hidden", "Ä"}) QDir(dir).mkdir(name);
  touch(dir + "/file.jpg");
  QFile::link(dir + "/b", dir + "/linked");  // the link itself is no folder

  TestSupport::LogCapture log;
  // Called from a worker thread, as the browse state does.
  const QStringList names = QtConcurrent::run([dir] { return FileSystemService().listSubfolders(dir); }).result();
  // "Ä" comes last because it is compared by its scalar, U+00C4, which lies above every ASCII
  // letter; no locale rule places it beside "A".
  EXPECT_EQ(names, (QStringList{"A", "a10", "a2", "b", "Ä"}));
  // Seven items are the five visible folders, file.jpg and the link; .hidden is left out before
  // counting.
  EXPECT_EQ(log.lines(), (QStringList{"FileSystemService - 开始获取子文件夹列表: " + dir,
                                      "FileSystemService - 父目录中共有 7 个项目",
                                      "FileSystemService - 找到 5 个子文件夹: [\"A\", \"a10\", \"a2\", \"b\", \"Ä\"]"}));

  const QString empty = TestSupport::makeTempDir("empty");
  log.clear();
  EXPECT_TRUE(FileSystemService().listSubfolders(empty).isEmpty());
  EXPECT_EQ(log.lines().last(), "FileSystemService - 找到 0 个子文件夹: []");

  log.clear();
  EXPECT_TRUE(FileSystemService().listSubfolders(empty + "/nope").isEmpty());
  ASSERT_EQ(log.lines().size(), 2);
  EXPECT_EQ(log.lines().at(1), "FileSystemService - 获取子文件夹列表失败: No such file or directory");
}

TEST(FileSystemService, NamesThatAreNotUtf8AreSkippedWithALine) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("bytes");
  // The bytes FF and FE never occur in UTF-8, so the name cannot go through QString and the folder
  // is made with the raw system call. The log shows such bytes percent-encoded.
  const QByteArray raw = QFile::encodeName(dir) + "/bad\xff\xfe";
  ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
  touch(dir + "/ok");
  QDir(dir).mkdir("good");
  TestSupport::LogCapture log;
  EXPECT_EQ(FileSystemService().listSubfolders(dir), QStringList{"good"});
  EXPECT_TRUE(log.contains("FileSystemService - 跳过无法识别编码的文件名: bad%FF%FE"));
  ::rmdir(raw.constData());  // Qt's clean-up cannot name it
}

TEST(FileSystemService, NameOrderComparesComposedFormsByScalar) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString composed = QString::fromUtf8("\xC3\xA9");   // é
  const QString decomposed = QString::fromUtf8("e\xCC\x81");  // e + combining acute
  // Neither being less than the other means the two spellings of é rank as equal, although their
  // code points differ.
  EXPECT_FALSE(FileSystemService::nameLess(composed, decomposed));
  EXPECT_FALSE(FileSystemService::nameLess(decomposed, composed));
  // Scalar order, not UTF-16 order: U+FF21 comes before U+1F600.
  const QString fullwidthA = QString(QChar(0xFF21));
  const QString emoji = QString::fromUcs4(U"\U0001F600");
  // In UTF-16 the emoji begins with the surrogate D83D, which is below FF21, so comparing code
  // units would reverse this pair.
  EXPECT_TRUE(FileSystemService::nameLess(fullwidthA, emoji));
  QStringList names{"a.png", "IMG_2.JPG", "B.heic", "IMG_10.JPG"};
  FileSystemService::sortNames(names);
  EXPECT_EQ(names, (QStringList{"B.heic", "IMG_10.JPG", "IMG_2.JPG", "a.png"}));
}

TEST(FileSystemService, ResolvePathAnchorsBelowHomeAndElsewhereAtTheParent) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString home = QDir::homePath();
  struct Case {
    QString path;
    std::optional<QString> authorized;
    std::optional<QString> ref;
  };
  // Below home the anchor is the first folder under it and the reference is the rest, so
  // Pictures/2024/Shoot gives "2024/Shoot". Elsewhere the anchor is the parent and the reference
  // the last name. An empty reference means the anchor itself was chosen; nullopt means there is
  // no anchor, as for home, the root and a folder directly under the root.
  const QList<Case> cases{
      {"/Volumes/CARD/DCIM/100SHOOT", "/Volumes/CARD/DCIM", "100SHOOT"},
      {"/Volumes", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {home + "/Pictures/2024/Shoot", home + "/Pictures", "2024/Shoot"},
      {home + "/Pictures", home + "/Pictures", ""},
      {home + "/Pictures/", home + "/Pictures", ""},
      {home, std::nullopt, std::nullopt},
      // A sibling whose name merely starts like home is not below it.
      {home + "2/Shoot", home + "2", "Shoot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const FolderPathTriple t = FileSystemService().resolvePath(QUrl::fromLocalFile(c.path));
    EXPECT_EQ(t.authorizedDirectory, c.authorized) << c.path.toStdString();
    EXPECT_EQ(t.pathRefOfImage, c.ref) << c.path.toStdString();
    EXPECT_EQ(t.originalFolderPath, QUrl::fromLocalFile(c.path).toLocalFile());
  }

  TestSupport::LogCapture log;
  FileSystemService().resolvePath(home);
  // With home itself there are no components, so the log ends after four lines and names no
  // authorized folder.
  EXPECT_EQ(log.lines(), (QStringList{"FileSystemService - 解析路径: " + home, "FileSystemService - 用户主目录: " + home,
                                      "FileSystemService - 相对路径: ", "FileSystemService - 路径组件: []"}));
  log.clear();
  FileSystemService().resolvePath(home + "/Pictures/2024");
  // The first two lines are skipped, as their form was checked just above.
  EXPECT_EQ(log.lines().mid(2), (QStringList{"FileSystemService - 相对路径: /Pictures/2024",
                                             "FileSystemService - 路径组件: [\"Pictures\", \"2024\"]",
                                             "FileSystemService - 授权目录: " + home + "/Pictures",
                                             "FileSystemService - 存放路径: 2024"}));
}

TEST(FileSystemService, CreateBookmarkLogsSuccessAndFailure) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("bm");
  TestSupport::LogCapture log;
  EXPECT_TRUE(FileSystemService().createBookmark(dir).has_value());
  EXPECT_EQ(log.lines(), QStringList{"FileSystemService - 成功创建文件夹书签数据"});
  log.clear();
  EXPECT_FALSE(FileSystemService().createBookmark(dir + "/none").has_value());
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().startsWith("FileSystemService - 创建书签数据失败: "));
}

TEST(FileSystemService, AppendingQueryItemKeepsEarlierItems) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QUrl url("file:///photos/a.jpg?size=160");
  const QUrl out = FileSystemService::appendingQueryItem(url, "t", QString("1 2"));
  const QUrlQuery q(out);
  // The earlier item stays first, and the space in "1 2" survives being encoded into the URL and
  // read back.
  EXPECT_EQ(q.queryItems(), (QList<QPair<QString, QString>>{{"size", "160"}, {"t", "1 2"}}));
  EXPECT_EQ(out.path(), "/photos/a.jpg");
  // A nullopt value still adds the item, so the count is one and not zero.
  EXPECT_EQ(QUrlQuery(FileSystemService::appendingQueryItem(QUrl("file:///a.jpg"), "x", std::nullopt)).queryItems().size(), 1);
}
