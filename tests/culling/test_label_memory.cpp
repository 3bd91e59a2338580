// A label whose write failed: what the browse state shows, what the user is
// told, and which file the in-memory fallback keeps it for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "AllowBlocking.h"
#include "CardWithoutXattrs.h"
#include "SmallJpegs.h"
#include "SmallVolume.h"
#include "TestSupport.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "services/culling/CullingOperations.h"
#include "services/files/TagOperationService.h"
#include "services/images/ImageRotateService.h"
#include "state/QELModeState.h"

namespace {

QString writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
  return path;
}

// A volume that takes no tag changes (mounted read-only): the files are
// there, their tags can neither be read nor written.
class ReadOnlyVolume : public FileTags::XattrBackend {
 public:
  int get(const QByteArray&, const char*, QByteArray&) override { return ENODATA; }
  int set(const QByteArray&, const char*, const QByteArray&) override { return EROFS; }
  int remove(const QByteArray&, const char*) override { return EROFS; }
};

// A file whose permissions changed after it was listed: its tags can no
// longer be read or written. The first file still holds "红色".
class NoLongerReadable : public FileTags::XattrBackend {
 public:
  int get(const QByteArray&, const char*, QByteArray&) override { return EACCES; }
  int set(const QByteArray&, const char*, const QByteArray&) override { return EACCES; }
  int remove(const QByteArray&, const char*) override { return EACCES; }
};

struct BackendScope {
  explicit BackendScope(FileTags::XattrBackend* b) { FileTags::setBackend(b); }
  ~BackendScope() { FileTags::setBackend(nullptr); }
};

std::optional<QString> toggle(QELModeState& s, ImageAnnotation::Color color) {
  bool done = false;
  std::optional<QString> error;
  Culling::toggleLabel(s, color, {}, [&](const std::optional<QString>& e) {
    error = e;
    done = true;
  });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return done; }));
  return error;
}

std::optional<QString> toggleRed(QELModeState& s) { return toggle(s, ImageAnnotation::Color::red); }

// Reads every file's tags into the state and waits for them.
void readTags(QELModeState& s) {
  Culling::TagReadOptions options;
  options.when = Culling::When::now;
  Culling::readAllTags(s, options);
}

}  // namespace

// The name is still listed but no file has it: nothing is remembered, so
// nothing is drawn or counted, and the user learns the file is not there.
TEST(LabelMemory, AVanishedFileGetsNoLabelAndTheUserIsTold) {
  const QString dir = TestSupport::makeTempDir("labelGone");
  writeFile(QDir(dir).filePath("IMG_0002.JPG"), "b");
  QELModeState s;
  s.originalFolderPath = dir;
  s.imageFiles = QStringList{"IMG_0001.JPG", "IMG_0002.JPG"};
  s.selectedImageIndex = 0;

  const auto error = toggleRed(s);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->contains("IMG_0001.JPG") && error->contains(FileAccess::userReason(ENOENT)))
      << error->toStdString();
  EXPECT_FALSE(error->contains("内存")) << "nothing was kept";
  EXPECT_FALSE(s.fileTags->contains("IMG_0001.JPG"));
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_0001.JPG"));
  EXPECT_TRUE(MemoryTagManager::shared().memoryTags().value(QDir(dir).filePath("IMG_0001.JPG")).isEmpty());

  // A file takes the name later: it shows no label.
  writeFile(QDir(dir).filePath("IMG_0001.JPG"), "a");
  readTags(s);
  EXPECT_FALSE(s.fileTags->contains("IMG_0001.JPG"));
}

// Where the volume refuses the change, the fallback keeps the label for this
// session, says so, and keeps it for that file only: another file moved to
// the name neither shows it nor adds to it.
TEST(LabelMemory, ARefusedLabelIsKeptForThatFileOnlyAndToldAsSuch) {
  const QString dir = TestSupport::makeTempDir("labelMemory");
  const QString first = writeFile(QDir(dir).filePath("IMG_0001.JPG"), "first");
  const QString other = writeFile(QDir(dir).filePath("OTHER.JPG"), "other");
  QELModeState s;
  s.originalFolderPath = dir;
  s.imageFiles = QStringList{"IMG_0001.JPG"};
  s.selectedImageIndex = 0;

  ReadOnlyVolume readOnly;
  BackendScope scope(&readOnly);
  const auto error = toggleRed(s);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->contains(FileAccess::userReason(EROFS))) << error->toStdString();
  EXPECT_TRUE(error->contains("仅在本次运行中记在内存里")) << error->toStdString();
  EXPECT_EQ(s.fileTags->value("IMG_0001.JPG"), QStringList{"红色"});
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_0001.JPG")) << "not claimed as written";

  // The first file is moved away and another takes its name.
  ASSERT_TRUE(QFile::rename(first, QDir(dir).filePath("kept.JPG")));
  ASSERT_TRUE(QFile::rename(other, first));
  EXPECT_TRUE(TagOperationService::shared().readSystemTags(first).isEmpty());
  readTags(s);
  EXPECT_FALSE(s.fileTags->contains("IMG_0001.JPG"));
  // A label refused on this file now is this file's alone.
  EXPECT_FALSE(TagOperationService::shared().addSystemTag(QUrl::fromLocalFile(first), QUrl::fromLocalFile(dir),
                                                          QStringLiteral("蓝色")));
  EXPECT_EQ(TagOperationService::shared().readSystemTags(first), QStringList{"蓝色"});
}

// A full card whose file already has a label in the folder's sidecar: the new
// label cannot be written, the memory keeps it for this run, and the alert
// says so though the cell shows only what the card holds.
TEST(LabelMemory, ALabelAFullCardRefusesIsToldAsHeldInMemory) {
  TestSupport::SmallVolume card(TestSupport::SmallVolume::Kind::tmpfs, 256 << 10);
  if (!card.ok()) GTEST_SKIP() << card.why().toStdString();
  TestSupport::CardWithoutXattrs refusing;
  const QString file = writeFile(card.path() + "/IMG_0001.JPG", "first");
  ASSERT_TRUE(FileTags::writeTags(file, {QStringLiteral("蓝色")}));
  card.fill();
  QELModeState s;
  s.originalFolderPath = card.path();
  s.imageFiles = QStringList{"IMG_0001.JPG"};
  s.selectedImageIndex = 0;

  const auto error = toggleRed(s);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->contains(FileAccess::userReason(ENOSPC))) << error->toStdString();
  EXPECT_TRUE(error->contains("仅在本次运行中记在内存里")) << error->toStdString();
  EXPECT_EQ(s.fileTags->value("IMG_0001.JPG"), QStringList{"蓝色"});
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_0001.JPG"));
}

// A refused key whose file can no longer be read leaves the cell what it
// showed, plus a label the message says is held in memory: the file keeps its
// label on disk, so the mark does not drop.
TEST(LabelMemory, ARefusalWhoseFileCannotBeReadAgainKeepsTheMarkShown) {
  const struct {
    const char* name;
    ImageAnnotation::Color color;
    QStringList shown;
    bool heldInMemory;  // the file's own could not be read: both are added, and refused
  } cases[] = {
      {"the same label", ImageAnnotation::Color::red, {"红色"}, true},
      {"another label", ImageAnnotation::Color::blue, {"红色", "蓝色"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = TestSupport::makeTempDir("labelUnreadable");
    writeFile(QDir(dir).filePath("IMG_0001.JPG"), "first");
    QELModeState s;
    s.originalFolderPath = dir;
    s.imageFiles = QStringList{"IMG_0001.JPG"};
    s.selectedImageIndex = 0;
    s.fileTags = QMap<QString, QStringList>{{"IMG_0001.JPG", {"红色"}}};

    NoLongerReadable refusing;
    BackendScope scope(&refusing);
    const auto error = toggle(s, c.color);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(FileAccess::userReason(EACCES))) << error->toStdString();
    EXPECT_EQ(error->contains("仅在本次运行中记在内存里"), c.heldInMemory) << error->toStdString();
    EXPECT_EQ(s.fileTags->value("IMG_0001.JPG"), c.shown);
  }
}

// A label held in memory stays with its file while the picture is unchanged:
// a change of mode (our grant, another program's chmod) and our own rotation
// keep it; another program's save of other content ends it.
TEST(LabelMemory, ALabelHeldInMemoryOutlivesAGrantAndOurRotation) {
  const QString dir = TestSupport::smallJpegFolder(TestSupport::makeTempDir("labelKept"), {"IMG_0001.jpg"});
  const QString file = QDir(dir).filePath("IMG_0001.jpg");
  QELModeState s;
  s.originalFolderPath = dir;
  s.imageFiles = QStringList{"IMG_0001.jpg"};
  s.selectedImageIndex = 0;
  ReadOnlyVolume readOnly;
  BackendScope scope(&readOnly);
  ASSERT_TRUE(toggleRed(s));
  const ScopedAllowBlockingForTesting callsTheEngine;
  ASSERT_EQ(TagOperationService::shared().readSystemTags(file), QStringList{"红色"});

  ASSERT_EQ(::chmod(QFile::encodeName(file), 0444), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(file), 0644), 0);
  EXPECT_EQ(TagOperationService::shared().readSystemTags(file), QStringList{"红色"}) << "after a change of mode";

  ImageRotateService::Failure why = ImageRotateService::Failure::none;
  ASSERT_TRUE(ImageRotateService::shared().rotateLeft(dir, "IMG_0001.jpg", std::nullopt, {}, &why))
      << ImageRotateService::failureText(why).toStdString();
  EXPECT_EQ(TagOperationService::shared().readSystemTags(file), QStringList{"红色"}) << "after our rotation";

  QFile other(file);
  ASSERT_TRUE(other.open(QIODevice::Append) && other.write("another program's save") > 0);
  other.close();
  EXPECT_TRUE(TagOperationService::shared().readSystemTags(file).isEmpty());
}
