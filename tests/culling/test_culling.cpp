// The shared culling operations: the parameters that tell the callers apart.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "TestThread.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "platform/FileAccess.h"
#include "platform/Bookmark.h"
#include "platform/FileTags.h"
#include "services/culling/CullingOperations.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using TestSupport::LogCapture;

namespace {

// A folder of two files shown in the state, IMG_0 selected.
QString openShoot(QELModeState& s) {
  const QString dir = TestSupport::makeTempDir("cull");
  for (const char* name : {"IMG_0.JPG", "IMG_1.JPG"}) {
    QFile f(QDir(dir).filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("x");
  }
  s.originalFolderPath = dir;
  s.imageFiles = QStringList{"IMG_0.JPG", "IMG_1.JPG"};
  s.selectedImageIndex = 0;
  return dir;
}

// Bookmark data of a folder that no longer exists.
QByteArray vanishedBookmark() {
  const QString gone = TestSupport::makeTempDir("gone");
  const auto data = Bookmark::create(gone);
  QDir(gone).removeRecursively();
  return data.value_or(QByteArray());
}

// Plays a file that refuses new tags with `err` (EPERM: an immutable file;
// ENOTSUP: a card without user attributes) and has none yet.
class RefusingWrites : public FileTags::XattrBackend {
 public:
  explicit RefusingWrites(int err) : m_err(err) {}
  int get(const QByteArray&, const char*, QByteArray&) override { return m_err == ENOTSUP ? ENOTSUP : ENODATA; }
  int set(const QByteArray&, const char*, const QByteArray&) override { return m_err; }
  int remove(const QByteArray&, const char*) override { return m_err; }

 private:
  int m_err;
};

// Toggles and waits for the outcome on the main queue.
std::optional<QString> toggleAndWait(QELModeState& s, ImageAnnotation::Color color, const Culling::LabelOptions& options) {
  bool done = false;
  std::optional<QString> error;
  Culling::toggleLabel(s, color, options, [&](const std::optional<QString>& e) {
    error = e;
    done = true;
  });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return done; }));
  return error;
}

QStringList tagsOf(const QString& path) {
  QStringList tags;
  FileTags::readTags(path, tags);
  return tags;
}

}  // namespace

TEST(Culling, LabelWithAVanishedBookmarkFollowsTheCallersChoice) {
  const struct {
    Culling::OnBookmarkFailure onFailure;
    bool labelled;
  } cases[] = {{Culling::OnBookmarkFailure::giveUp, false}, {Culling::OnBookmarkFailure::useFolderPath, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labelled ? "useFolderPath" : "giveUp");
    QELModeState s;
    const QString dir = openShoot(s);
    const QByteArray bookmark = vanishedBookmark();
    ASSERT_FALSE(bookmark.isEmpty());
    s.folderBookmarkData = bookmark;
    LogCapture log;
    Culling::LabelOptions options;
    options.onBookmarkFailure = c.onFailure;
    options.traceCaller = QStringLiteral("Caller");
    toggleAndWait(s, ImageAnnotation::Color::blue, options);
    // The line says why: the folder's path and the system's "not found".
    const QStringList failed = log.lines().filter("❌ 解析书签数据失败: ");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains("gone") && failed[0].endsWith(FileAccess::userReason(ENOENT)))
        << failed[0].toStdString();
    EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0.JPG")), c.labelled ? QStringList{"蓝色"} : QStringList{});
    EXPECT_EQ(s.imageAnnotations->contains("IMG_0.JPG"), c.labelled);
    EXPECT_EQ(log.contains("Caller - 标注图像: IMG_0.JPG - 蓝"), c.labelled);
  }
}

// The folder shown goes while its cells are on screen. Moved (renamed), the
// bookmark still finds it: no mode writes a label there that no cell would
// show; each says where the folder went. Deleted: the reason is that the file
// is gone, not a refused permission.
TEST(Culling, ALabelInAFolderThatWentSaysWhereItWent) {
  const struct {
    const char* name;
    Culling::OnBookmarkFailure onFailure;  // mode 1 gives up, the waterfall uses the folder path
    bool deleted;
    const char* says;
  } cases[] = {
      {"mode 1, renamed", Culling::OnBookmarkFailure::giveUp, false, "所在的文件夹已被移动或改名为"},
      {"waterfall, renamed", Culling::OnBookmarkFailure::useFolderPath, false, "所在的文件夹已被移动或改名为"},
      {"mode 1, deleted", Culling::OnBookmarkFailure::giveUp, true, "所在的文件夹已找不到"},
      {"waterfall, deleted", Culling::OnBookmarkFailure::useFolderPath, true, "文件已不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELModeState s;
    const QString dir = openShoot(s);
    s.folderBookmarkData = Bookmark::create(dir);
    ASSERT_TRUE(s.folderBookmarkData->has_value());
    const QString movedTo = dir + "-moved";
    if (c.deleted)
      ASSERT_TRUE(QDir(dir).removeRecursively());
    else
      ASSERT_TRUE(QDir().rename(dir, movedTo));
    Culling::LabelOptions options;
    options.onBookmarkFailure = c.onFailure;
    const auto error = toggleAndWait(s, ImageAnnotation::Color::green, options);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("IMG_0.JPG") && error->contains(c.says)) << error->toStdString();
    EXPECT_FALSE(error->contains(FileAccess::userReason(EACCES))) << error->toStdString();
    if (!c.deleted) {
      EXPECT_TRUE(error->contains(movedTo)) << error->toStdString();
      EXPECT_EQ(tagsOf(QDir(movedTo).filePath("IMG_0.JPG")), QStringList{});
      QDir(movedTo).removeRecursively();
    }
    EXPECT_FALSE(s.imageAnnotations->contains("IMG_0.JPG"));
    EXPECT_FALSE(s.fileTags->contains("IMG_0.JPG"));
  }
}

TEST(Culling, ALabelTheFileRefusesIsShownNotClaimed) {
  const struct {
    int err;
    bool reported;
    bool sidecar;
  } cases[] = {{EPERM, true, false}, {EACCES, true, false}, {ENOTSUP, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    QELModeState s;
    const QString dir = openShoot(s);
    RefusingWrites backend(c.err);
    FileTags::setBackend(&backend);
    const auto error = toggleAndWait(s, ImageAnnotation::Color::red, {});
    FileTags::setBackend(nullptr);
    EXPECT_EQ(error.has_value(), c.reported);
    if (error) {
      EXPECT_TRUE(error->contains("IMG_0.JPG") && error->contains("红色")) << error->toStdString();
      EXPECT_TRUE(error->contains(FileAccess::userReason(c.err))) << error->toStdString();
    }
    // A sidecar only where the file system keeps no user attributes: there it is read back.
    EXPECT_EQ(QFile::exists(QDir(dir).filePath(FileTags::kSidecarName)), c.sidecar);
  }
}

TEST(Culling, LabelLogLinesNameTheCaller) {
  QELModeState s;
  openShoot(s);
  LogCapture log;
  Culling::LabelOptions quiet;
  quiet.tagLogPrefix = QStringLiteral("HotkeyDispatcher - ");
  toggleAndWait(s, ImageAnnotation::Color::red, quiet);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.fileTags->contains("IMG_0.JPG"); }));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 更新文件 IMG_0.JPG 的标签: [\"红色\"]"));
  EXPECT_FALSE(log.contains("=== 系统标签操作调试 ==="));  // no trace unless asked
}

TEST(Culling, ReadAllTagsByPathOrThroughTheBookmark) {
  QELModeState s;
  const QString dir = openShoot(s);
  FileTags::writeTags(QDir(dir).filePath("IMG_1.JPG"), {"绿色"});

  // Through the bookmark: nothing without one.
  Culling::readAllTags(s, {Culling::TagFolder::bookmark, Culling::When::now, nullptr, std::nullopt});
  EXPECT_TRUE(s.fileTags->isEmpty());
  s.folderBookmarkData = Bookmark::create(dir);
  Culling::readAllTags(s, {Culling::TagFolder::bookmark, Culling::When::queued, nullptr, std::nullopt});
  EXPECT_TRUE(s.fileTags->isEmpty());  // queued
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.fileTags->isEmpty(); }));
  EXPECT_EQ(s.fileTags.get(), (QMap<QString, QStringList>{{"IMG_1.JPG", {"绿色"}}}));

  // By the folder path, dropped when the context is gone first.
  s.fileTags = {};
  LogCapture log;
  {
    QObject context;
    Culling::readAllTags(s, {Culling::TagFolder::folderPath, Culling::When::queued, &context, QStringLiteral("V")});
  }
  TestSupport::spin(20);
  EXPECT_TRUE(s.fileTags->isEmpty());
  Culling::readAllTags(s, {Culling::TagFolder::folderPath, Culling::When::now, nullptr, QStringLiteral("V")});
  EXPECT_EQ(s.fileTags->value("IMG_1.JPG"), QStringList{"绿色"});
  EXPECT_EQ(log.lines().filter("V - 文件标签读取完成").size(), 1);
  EXPECT_TRUE(log.contains("V - 文件标签读取完成，共 1 个文件有标签"));
}

TEST(Culling, TagsReadForAFolderNoLongerShownAreDropped) {
  QELModeState s;
  const QString dir = openShoot(s);
  FileTags::writeTags(QDir(dir).filePath("IMG_1.JPG"), {"绿色"});
  Culling::readAllTags(s, {Culling::TagFolder::folderPath, Culling::When::queued, nullptr, std::nullopt});
  s.originalFolderPath = TestSupport::makeTempDir("next");  // the user moved on before the read came back
  TestSupport::spin(100);
  EXPECT_TRUE(s.fileTags->isEmpty());

  s.originalFolderPath = dir;
  Culling::readAllTags(s, {Culling::TagFolder::folderPath, Culling::When::queued, nullptr, std::nullopt});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.fileTags->isEmpty(); }));
  EXPECT_EQ(s.fileTags->value("IMG_1.JPG"), QStringList{"绿色"});
}
