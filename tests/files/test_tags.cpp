#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <QDir>
#include <cstring>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "state/ModeRecords.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/UserDefaults.h"
#include "services/files/FileDeleteService.h"
#include "services/files/TagOperationService.h"

namespace {

QString makeFile(const QString& dir, const QString& name) {
  QFile f(dir + '/' + name);
  f.open(QIODevice::WriteOnly);
  f.write("jpeg");
  return f.fileName();
}

QByteArray rawAttr(const QString& path) {
  char buf[1024];
  const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), FileTags::kAttributeName, buf, sizeof buf);
  return n < 0 ? QByteArray() : QByteArray(buf, n);
}

// A card that keeps no user attributes (FAT/exFAT): every call refuses.
class RefusingBackend : public FileTags::XattrBackend {
 public:
  explicit RefusingBackend(int err) : m_err(err) {}
  int get(const QByteArray&, const char*, QByteArray&) override { return m_err; }
  int set(const QByteArray&, const char*, const QByteArray&) override { return m_err; }
  int remove(const QByteArray&, const char*) override { return m_err; }

 private:
  int m_err;
};

struct BackendScope {
  explicit BackendScope(FileTags::XattrBackend* b) { FileTags::setBackend(b); }
  ~BackendScope() { FileTags::setBackend(nullptr); }
};

QStringList tagsOf(const QString& path) {
  QStringList t;
  EXPECT_TRUE(FileTags::readTags(path, t));
  return t;
}

QUrl url(const QString& p) { return QUrl::fromLocalFile(p); }

}  // namespace

TEST(FileTags, XattrRoundTripKeepsOrderAndDropsDuplicates) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("xt");
  const QString file = makeFile(dir, "a.jpg");
  EXPECT_TRUE(tagsOf(file).isEmpty());
  ASSERT_TRUE(FileTags::writeTags(file, {"T", "红色", "T", "蓝色"}));
  EXPECT_EQ(rawAttr(file), QString("T,红色,蓝色").toUtf8());
  EXPECT_EQ(tagsOf(file), (QStringList{"T", "红色", "蓝色"}));
  ASSERT_TRUE(FileTags::writeTags(file, {}));
  EXPECT_TRUE(rawAttr(file).isEmpty());
  EXPECT_TRUE(FileTags::writeTags(file, {})) << "clearing twice is fine";

  QStringList t;
  FileTags::Error e;
  EXPECT_FALSE(FileTags::readTags(dir + "/gone.jpg", t, &e));
  EXPECT_EQ(e.code, ENOENT);
  EXPECT_FALSE(FileTags::writeTags(dir + "/gone.jpg", {"x"}, &e));
}

// Another program's attribute, read and written back: every distinct piece
// keeps its bytes and its place, whether or not it is UTF-8.
TEST(FileTags, AnAttributeWrittenBackAsReadKeepsEveryPiece) {
  const struct {
    const char* name;
    QByteArray stored;
    QByteArray written;
  } cases[] = {
      {"plain", "a,红色", "a,红色"},
      {"duplicates and empty pieces", ",a,,a,b,", "a,b"},
      {"two pieces not UTF-8 that read alike", "\xff,\xfe", "\xff,\xfe"},
      {"not UTF-8 before its look-alike", "\xff,\xef\xbf\xbd", "\xff,\xef\xbf\xbd"},
      {"its look-alike first", "\xef\xbf\xbd,\xff", "\xef\xbf\xbd,\xff"},
      {"a byte-order mark alone", "\xef\xbb\xbf,a", "\xef\xbb\xbf,a"},
      {"a byte-order mark before a name", "\xef\xbb\xbf" "a,a", "\xef\xbb\xbf" "a,a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileTags::attributeFor(FileTags::tagsOfAttribute(c.stored), c.stored), c.written);
  }
  // No piece reads as an empty tag: the mark alone is a tag of its own.
  EXPECT_EQ(FileTags::tagsOfAttribute("\xef\xbb\xbf"), QStringList{QString(QChar(0xFEFF))});
  QStringList tags = FileTags::tagsOfAttribute("x,\xff,y");
  tags.removeAll("x");
  EXPECT_EQ(FileTags::attributeFor(tags, "x,\xff,y"), QByteArray("\xff,y"));
}

TEST(FileTags, FoldersThatRefuseAttributesUseTheHiddenSidecar) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("fat");
  const QString a = makeFile(dir, "a.jpg");
  const QString b = makeFile(dir, "b.jpg");
  for (int err : {ENOTSUP, EOPNOTSUPP}) {
    RefusingBackend card(err);
    BackendScope scope(&card);
    ASSERT_TRUE(FileTags::writeTags(a, {"红色", "T"}));
    ASSERT_TRUE(FileTags::writeTags(b, {"绿色"}));
    EXPECT_EQ(tagsOf(a), (QStringList{"红色", "T"}));
    EXPECT_EQ(tagsOf(b), QStringList{"绿色"});
    QFile sidecar(dir + "/.qel-tags.json");
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(sidecar.readAll()).object();
    EXPECT_EQ(stored.keys(), (QStringList{"a.jpg", "b.jpg"}));
    ASSERT_TRUE(FileTags::writeTags(a, {}));
    ASSERT_TRUE(FileTags::writeTags(b, {}));
    EXPECT_TRUE(tagsOf(a).isEmpty());
    EXPECT_TRUE(rawAttr(a).isEmpty()) << "nothing went to the real attribute";
  }
  // Other failures are reported, not hidden in a sidecar that no read would
  // look at (EPERM: an immutable file on a file system that has attributes).
  QFile::remove(dir + "/.qel-tags.json");
  for (int err : {EROFS, EPERM, EACCES, ENOSPC}) {
    SCOPED_TRACE(err);
    RefusingBackend refusing(err);
    BackendScope scope(&refusing);
    FileTags::Error e;
    EXPECT_FALSE(FileTags::writeTags(a, {"x"}, &e));
    EXPECT_EQ(e.code, err);
    EXPECT_EQ(e.domain, "POSIX");
    EXPECT_FALSE(QFile::exists(dir + "/.qel-tags.json"));
  }
}

// A sidecar cut short (or otherwise unreadable as JSON) is kept for the user
// under another name; the folder starts a new one instead of overwriting it,
// carrying over the entries still readable before the damage.
TEST(FileTags, DamagedSidecarIsSetAsideNotOverwritten) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList aTags;
  } cases[] = {
      {"cut short", QByteArray("{\n  \"a.jpg\": [\"红色\"],\n  \"b.j"), {"红色"}},
      {"not an object", QByteArray("[\"a.jpg\"]"), {}},
      {"binary junk", QByteArray("\x00\xFF\x10garbage", 11), {}},
  };
  RefusingBackend card(ENOTSUP);
  BackendScope scope(&card);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = TestSupport::makeTempDir("sidecar-damage");
    const QString a = makeFile(dir, "a.jpg");
    const QString b = makeFile(dir, "b.jpg");
    {
      QFile f(dir + "/.qel-tags.json");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    TestSupport::LogCapture log;
    ASSERT_TRUE(FileTags::writeTags(b, {"绿色"}));
    const QStringList aside = QDir(dir).entryList({".qel-tags.json.damaged-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), c.bytes);
    EXPECT_TRUE(log.contains("FileTags - ⚠️ 标签文件已损坏，已另存为: " + dir + "/" + aside.first()));
    EXPECT_EQ(tagsOf(b), QStringList{"绿色"});
    EXPECT_EQ(tagsOf(a), c.aTags);
  }
}

// On a card without attributes a trashed file's entry waits in its own
// folder's sidecar, marked with the file's size and time: nothing of ours goes
// into the Trash, a new file of that name starts unlabelled, and the file has
// its label again once it is back, the mark gone with it.
TEST(FileTags, ATrashedFilesLabelWaitsInItsFolderAndComesBack) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  RefusingBackend card(ENOTSUP);
  BackendScope scope(&card);
  const QString dir = TestSupport::makeTempDir("sidecar-trash");
  const QString a = makeFile(dir, "IMG_1.JPG");
  const QString b = makeFile(dir, "IMG_2.JPG");
  ASSERT_TRUE(FileTags::writeTags(a, {"红色"}));
  ASSERT_TRUE(FileTags::writeTags(b, {"蓝色"}));

  const auto [ok, trashURL] = FileDeleteService().deleteFile("IMG_1.JPG", dir, std::nullopt);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(trashURL);
  const QString inTrash = trashURL->toLocalFile();
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(inTrash).absolutePath() + "/" + FileTags::kSidecarName))
      << "the Trash holds trashed items only";
  {
    QFile newer(a);  // another picture under the same name
    ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
    newer.write("another picture");
  }
  EXPECT_TRUE(tagsOf(a).isEmpty()) << "a new file does not inherit the trashed file's labels";
  EXPECT_EQ(tagsOf(b), QStringList{"蓝色"});

  QFile::remove(a);
  ASSERT_TRUE(FileDeleteService().restoreFile(dir, "IMG_1.JPG", std::nullopt, trashURL));
  EXPECT_EQ(tagsOf(a), QStringList{"红色"});
  EXPECT_EQ(tagsOf(b), QStringList{"蓝色"});
  QFile sidecar(dir + "/" + FileTags::kSidecarName);
  ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(sidecar.readAll()).object().keys(), (QStringList{"IMG_1.JPG", "IMG_2.JPG"}));
}

// On a card without attributes every move and copy of ours carries the
// sidecar label to the new name, as an attribute travels with the file: in
// the folder, to another folder, and to a copy. A file that brings no label
// leaves an entry under the target's name as it is: no step drops a label it
// did not move (it may be the label of a file whose rename could not take it).
TEST(FileTags, SidecarLabelsFollowMovesAndCopies) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  RefusingBackend card(ENOTSUP);
  BackendScope scope(&card);
  const QString dir = TestSupport::makeTempDir("sidecar-moves");
  const QString other = TestSupport::makeTempDir("sidecar-other");
  const QString a = makeFile(dir, "a.jpg");
  const QString b = makeFile(dir, "b.jpg");
  const QString c = makeFile(dir, "c.jpg");
  const QString gone = makeFile(dir, "gone.jpg");
  ASSERT_TRUE(FileTags::writeTags(a, {"红色"}));
  ASSERT_TRUE(FileTags::writeTags(b, {"黄色", "橙色"}));
  ASSERT_TRUE(FileTags::writeTags(gone, {"紫色"}));
  ASSERT_TRUE(QFile::remove(gone));  // removed behind our back (or renamed by a move that could not take its label)

  const auto sidecarKeys = [](const QString& folder) {
    QFile f(folder + "/" + FileTags::kSidecarName);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object().keys() : QStringList();
  };
  ASSERT_TRUE(FileAccess::moveNoReplace(a, dir + "/_G1_a.jpg"));
  EXPECT_EQ(tagsOf(dir + "/_G1_a.jpg"), QStringList{"红色"});
  ASSERT_TRUE(FileAccess::moveNoReplace(c, gone));
  EXPECT_EQ(tagsOf(gone), QStringList{"紫色"});
  ASSERT_TRUE(FileAccess::moveNoReplace(b, other + "/b.jpg"));
  EXPECT_EQ(tagsOf(other + "/b.jpg"), (QStringList{"黄色", "橙色"}));
  EXPECT_EQ(sidecarKeys(dir), (QStringList{"_G1_a.jpg", "gone.jpg"})) << "no entry stays under an old name";

  ASSERT_TRUE(FileAccess::copyFileNoReplace(dir + "/_G1_a.jpg", other + "/a-copy.jpg"));
  EXPECT_EQ(tagsOf(other + "/a-copy.jpg"), QStringList{"红色"});
  EXPECT_EQ(tagsOf(dir + "/_G1_a.jpg"), QStringList{"红色"});
  EXPECT_EQ(sidecarKeys(other), (QStringList{"a-copy.jpg", "b.jpg"}));
}

// A label held in memory for this run (the file refused it) follows a move
// of ours to the new name; the old name keeps nothing.
TEST(MemoryTagManager, ARememberedLabelFollowsAMove) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("memory-move");
  const QString file = makeFile(dir, "IMG_7.JPG");
  ASSERT_TRUE(MemoryTagManager::shared().addTag("绿色", file));
  const QString moved = dir + "/_G1_IMG_7.JPG";
  ASSERT_TRUE(FileAccess::moveNoReplace(file, moved));
  EXPECT_EQ(MemoryTagManager::shared().tags(moved), QStringList{"绿色"});
  EXPECT_FALSE(MemoryTagManager::shared().memoryTags().contains(file));
  makeFile(dir, "IMG_7.JPG");
  EXPECT_TRUE(MemoryTagManager::shared().tags(file).isEmpty());
}

// An immutable file (EPERM): the label write fails, says why, and nothing
// claims success.
TEST(TagOperationService, RefusedWriteIsReportedToTheCaller) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("eperm");
  const QString file = makeFile(dir, "locked.jpg");
  RefusingBackend immutable(EPERM);
  BackendScope scope(&immutable);
  TestSupport::LogCapture log;
  QString error;
  EXPECT_FALSE(TagOperationService::shared().setSystemTags(url(file), url(dir), {"红色"}, &error));
  EXPECT_EQ(error, FileAccess::userReason(EPERM));
  EXPECT_FALSE(log.contains("TagOperationService - 成功覆盖设置系统标签"));
  error.clear();
  EXPECT_FALSE(TagOperationService::shared().addSystemTag(url(file), url(dir), "红色", &error));
  EXPECT_EQ(error, FileAccess::userReason(EPERM));
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("成功")) << line.toStdString();
  EXPECT_FALSE(QFile::exists(dir + "/.qel-tags.json"));
}

// The attribute is a comma-separated list: a name with a comma is refused
// with the reason, on a file that keeps attributes and on a card alike; the
// tags already there stay, nothing is split and nothing kept in memory.
TEST(TagOperationService, ANameWithACommaIsRefusedNotSplit) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString reason = QStringLiteral("标签名“A,B”含有逗号：文件的标签以逗号分隔保存，无法存为一个标签");
  RefusingBackend card(ENOTSUP);
  for (FileTags::XattrBackend* backend : {static_cast<FileTags::XattrBackend*>(nullptr),
                                          static_cast<FileTags::XattrBackend*>(&card)}) {
    SCOPED_TRACE(backend ? "card" : "attributes");
    BackendScope scope(backend);
    const QString dir = TestSupport::makeTempDir("comma");
    const QString file = makeFile(dir, "a.jpg");
    ASSERT_TRUE(FileTags::writeTags(file, {"T"}));
    auto& s = TagOperationService::shared();
    QString error;
    EXPECT_FALSE(s.addSystemTag(url(file), url(dir), "A,B", &error));
    EXPECT_EQ(error, reason);
    error.clear();
    EXPECT_FALSE(s.setSystemTags(url(file), url(dir), {"红色", "A,B"}, &error));
    EXPECT_EQ(error, reason);
    EXPECT_EQ(tagsOf(file), QStringList{"T"});
    EXPECT_TRUE(MemoryTagManager::shared().tags(file).isEmpty());
    // The platform refuses it too, whoever calls.
    FileTags::Error refused;
    EXPECT_FALSE(FileTags::writeTags(file, {"A,B"}, &refused));
    EXPECT_EQ(refused.code, EINVAL);
    EXPECT_EQ(refused.localizedDescription, reason);
    EXPECT_EQ(tagsOf(file), QStringList{"T"});
    // Names without a comma still go in, one tag each.
    EXPECT_TRUE(s.addSystemTag(url(file), url(dir), "A B;C", &error));
    EXPECT_EQ(tagsOf(file), (QStringList{"T", "A B;C"}));
    EXPECT_EQ(Bookmark::accessCount(dir), 0);
  }
}

TEST(FileTags, SixColourNames) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("colours");
  QStringList names;
  for (auto c : ImageAnnotation::allColors()) names << ImageAnnotation::tagName(c);
  EXPECT_EQ(names, (QStringList{"红色", "黄色", "橙色", "绿色", "蓝色", "紫色"}));
  const QString file = makeFile(dir, "c.jpg");
  ASSERT_TRUE(FileTags::writeTags(file, names));
  EXPECT_EQ(tagsOf(file), names);
}

TEST(TagOperationService, AddRemoveAndOverwriteOnARealFile) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("ops");
  const QString file = makeFile(dir, "a.jpg");
  auto& s = TagOperationService::shared();
  ASSERT_TRUE(FileTags::writeTags(file, {"T"}));

  TestSupport::LogCapture log;
  s.addSystemTag(url(file), url(dir), "红色");
  EXPECT_EQ(tagsOf(file), (QStringList{"T", "红色"}));
  EXPECT_EQ(log.lines(), (QStringList{"TagOperationService - 开始添加系统标签: 红色 到文件: a.jpg",
                                      "TagOperationService - 当前系统标签: [\"T\"]",
                                      "TagOperationService - 准备设置新标签: [\"T\", \"红色\"]",
                                      "TagOperationService - 成功添加系统标签: 红色",
                                      "TagOperationService - 验证后的系统标签: [\"T\", \"红色\"]"}));
  log.clear();
  s.addSystemTag(url(file), url(dir), "红色");
  EXPECT_EQ(log.lines().last(), "TagOperationService - 标签 红色 已存在，无需添加");
  EXPECT_EQ(tagsOf(file), (QStringList{"T", "红色"}));

  // Every occurrence goes; comparison is exact.
  ::setxattr(QFile::encodeName(file).constData(), FileTags::kAttributeName, "红色,T,红色", strlen("红色,T,红色"), 0);
  s.removeSystemTag(url(file), url(dir), "t");
  EXPECT_EQ(tagsOf(file), (QStringList{"红色", "T", "红色"}));
  s.removeSystemTag(url(file), url(dir), "红色");
  EXPECT_EQ(tagsOf(file), QStringList{"T"});

  log.clear();
  s.setSystemTags(url(file), url(dir), {"蓝色", "X"});
  EXPECT_EQ(tagsOf(file), (QStringList{"蓝色", "X"}));
  EXPECT_EQ(log.lines(), (QStringList{"TagOperationService - 覆盖设置系统标签: [\"蓝色\", \"X\"] 到文件: a.jpg",
                                      "TagOperationService - 成功覆盖设置系统标签"}));
  s.setSystemTags(url(file), url(dir), {});
  EXPECT_TRUE(tagsOf(file).isEmpty());
  EXPECT_EQ(s.readFileTags(url(file), url(dir)), QStringList{});
  EXPECT_EQ(Bookmark::accessCount(dir), 0) << "every scope was closed";
}

TEST(TagOperationService, FailedWritesFallBackToMemoryByIntendedOperation) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("mem");
  const QString file = makeFile(dir, "m.jpg");
  auto& s = TagOperationService::shared();
  RefusingBackend readOnly(EROFS);
  BackendScope scope(&readOnly);

  TestSupport::LogCapture log;
  s.addSystemTag(url(file), url(dir), "红色");
  EXPECT_EQ(log.lines().mid(1, 4),
            (QStringList{"TagOperationService - 添加系统标签失败: 存储卡或磁盘是只读的",
                         "TagOperationService - 错误详情: Error Domain=POSIX Code=30 \"存储卡或磁盘是只读的\" "
                         "UserInfo={path=" + file + "}",
                         "TagOperationService - 错误代码: 30", "TagOperationService - 错误域: POSIX"}));
  EXPECT_TRUE(log.contains("TagOperationService - 备用方法: 使用内存标签管理系统添加标签 红色 到文件 m.jpg"));
  EXPECT_EQ(s.readSystemTags(file), QStringList{"红色"});
  EXPECT_TRUE(log.contains("TagOperationService - 使用内存标签: [\"红色\"]"));

  // A second failed add keeps it (it does not toggle off).
  s.addSystemTag(url(file), url(dir), "红色");
  EXPECT_EQ(s.readSystemTags(file), QStringList{"红色"});
  EXPECT_EQ(UserDefaults::standard().dictionary("QEL_MemoryTags").value(file).toList(), QVariantList{"红色"});

  // A failed remove clears the remembered tag.
  s.removeSystemTag(url(file), url(dir), "红色");
  EXPECT_TRUE(log.contains("TagOperationService - 备用方法: 使用内存标签管理系统删除标签 红色 从文件 m.jpg"));
  EXPECT_TRUE(s.readSystemTags(file).isEmpty());
  // The scoped read never shows remembered tags.
  s.addSystemTag(url(file), url(dir), "蓝色");
  EXPECT_TRUE(s.readFileTags(url(file), url(dir)).isEmpty());
}

TEST(TagOperationService, RemoveClearsATagHeldOnlyInMemory) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("mem2");
  const QString file = makeFile(dir, "n.jpg");
  auto& s = TagOperationService::shared();
  {
    RefusingBackend readOnly(EROFS);
    BackendScope scope(&readOnly);
    s.addSystemTag(url(file), url(dir), "黄色");
  }
  // The file became writable again (or the card went back to a computer
  // that can write it): it carries no tag, memory does.
  EXPECT_EQ(s.readSystemTags(file), QStringList{"黄色"});
  s.removeSystemTag(url(file), url(dir), "黄色");
  EXPECT_TRUE(s.readSystemTags(file).isEmpty());

  // With a real tag on the file, remembered tags are not shown.
  {
    RefusingBackend readOnly(EROFS);
    BackendScope scope(&readOnly);
    s.addSystemTag(url(file), url(dir), "紫色");
  }
  ASSERT_TRUE(FileTags::writeTags(file, {"T"}));
  EXPECT_EQ(s.readSystemTags(file), QStringList{"T"});
}

TEST(TagOperationService, NoScopeMeansNoChangeAndNothingRemembered) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("noscope");
  const QString gone = dir + "/gone";
  TestSupport::LogCapture log;
  auto& s = TagOperationService::shared();
  s.addSystemTag(url(gone + "/a.jpg"), url(gone), "红色");
  s.removeSystemTag(url(gone + "/a.jpg"), url(gone), "红色");
  s.setSystemTags(url(gone + "/a.jpg"), url(gone), {"红色"});
  EXPECT_TRUE(s.readFileTags(url(gone + "/a.jpg"), url(gone)).isEmpty());
  EXPECT_EQ(log.count("TagOperationService - 无法访问文件夹的安全作用域资源"), 4);
  EXPECT_TRUE(MemoryTagManager::shared().tags(gone + "/a.jpg").isEmpty());

  // Reading a missing file by path: logged, then nothing.
  log.clear();
  EXPECT_TRUE(s.readSystemTags(gone + "/a.jpg").isEmpty());
  ASSERT_FALSE(log.lines().isEmpty());
  EXPECT_TRUE(log.lines().first().startsWith("TagOperationService - 读取系统标签失败 " + gone + "/a.jpg: Error Domain=POSIX Code=2"));
}
