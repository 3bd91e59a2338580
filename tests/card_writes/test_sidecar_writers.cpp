// A card's label sidecar written by more than one program: another program's
// save at the last moment before ours stays, and our label goes onto it; two
// copies of ours labelling one folder at once keep every label.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "CardLabelsFixture.h"
#include "OrdinaryUser.h"
#include "SecondProcess.h"
#include "TestSupport.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/WriteBack.h"
#include "services/culling/CullingOperations.h"
#include "state/QELModeState.h"

namespace {

QString sidecarPath(const QString& folder) { return folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName); }

QJsonObject sidecarAt(const QString& folder) {
  return QJsonDocument::fromJson(TestSupport::readBytes(sidecarPath(folder))).object();
}

// Another tool's entry put in the sidecar as it found it, by rename or in place.
void addTheirEntry(const QString& folder, const QString& name, bool byRename) {
  QJsonObject map = sidecarAt(folder);
  map.insert(name, QJsonArray{QStringLiteral("工作")});
  const QByteArray bytes = QJsonDocument(map).toJson(QJsonDocument::Compact);
  if (!byRename) {
    ASSERT_TRUE(TestSupport::writeBytes(sidecarPath(folder), bytes));
    return;
  }
  const QString temp = folder + QStringLiteral("/.their-save");
  ASSERT_TRUE(TestSupport::writeBytes(temp, bytes));
  ASSERT_EQ(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(sidecarPath(folder)).constData()), 0);
}

struct Hook {
  explicit Hook(std::function<void(const QString&)> hook) { WriteBack::setBeforeWriteHook(std::move(hook)); }
  ~Hook() { WriteBack::setBeforeWriteHook(nullptr); }
};

}  // namespace

// At the last moment before our write, another tool saves the sidecar (by
// rename, in place) or removes it: what it saved stays and our label goes
// onto it. A tool that saves again before every write of ours wins: our
// label is refused, saying so, and its last save stays.
TEST(SidecarWriters, AnotherProgramsSaveAtTheLastMomentStays) {
  TestSupport::CardWithoutXattrs card;
  const struct {
    const char* what;
    int saves;  // how many of our writes it saves before (-1: every one)
    std::function<void(const QString& folder, int n)> step;
    bool added;             // our label went in
    QStringList theirs;     // their entries after it
  } rows[] = {
      {"saved by rename", 1, [](const QString& f, int) { addTheirEntry(f, "theirs.jpg", true); }, true, {"theirs.jpg"}},
      {"saved in place", 1, [](const QString& f, int) { addTheirEntry(f, "theirs.jpg", false); }, true, {"theirs.jpg"}},
      {"removed", 1, [](const QString& f, int) { ASSERT_TRUE(QFile::remove(sidecarPath(f))); }, true, {}},
      {"saved before every write of ours", -1,
       [](const QString& f, int n) { addTheirEntry(f, QStringLiteral("theirs%1.jpg").arg(n), true); }, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const QString folder = TestSupport::makeTempDir("sidecar-raced");
    const QString ours = folder + "/IMG_0001.JPG";
    ASSERT_TRUE(TestSupport::writeBytes(ours, "jpeg"));
    ASSERT_TRUE(TestSupport::writeBytes(folder + "/IMG_0002.JPG", "jpeg 2"));
    ASSERT_TRUE(FileTags::addTag(folder + "/IMG_0002.JPG", QStringLiteral("蓝色")));
    int saved = 0;
    Hook hook([&](const QString& path) {
      if (path == sidecarPath(folder) && (row.saves < 0 || saved < row.saves)) row.step(folder, saved++);
    });
    FileTags::Error error;
    EXPECT_EQ(FileTags::addTag(ours, QStringLiteral("红色"), &error), row.added);
    const QJsonObject map = sidecarAt(folder);
    EXPECT_EQ(map.contains("IMG_0001.JPG"), row.added);
    if (row.added) {
      EXPECT_EQ(map.value("IMG_0001.JPG"), QJsonValue(QJsonArray{QStringLiteral("红色")}));
      for (const QString& theirs : row.theirs) EXPECT_EQ(map.value(theirs), QJsonValue(QJsonArray{QStringLiteral("工作")}));
      // A removed sidecar took IMG_0002's label with it: that was the other program's doing.
      EXPECT_EQ(map.contains("IMG_0002.JPG"), !row.theirs.isEmpty());
    } else {
      EXPECT_EQ(error.localizedDescription, WriteBack::changedText());
      EXPECT_TRUE(map.contains(QStringLiteral("theirs%1.jpg").arg(saved - 1)));  // its last save, whole
      EXPECT_EQ(map.value("IMG_0002.JPG"), QJsonValue(QJsonArray{QStringLiteral("蓝色")}));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(".qel").join(' '), ".qel-tags.json");
  }
}

// Two copies of QEL labelling 300 files each of one card folder at once:
// every one of the 600 labels is there after both, on a tmpfs card and a
// real exFAT card through FUSE.
TEST(SidecarWriters, TwoProgramsLabellingOneFolderKeepEveryLabel) {
  for (const auto kind : {CardLabels::Kind::tmpfs, CardLabels::Kind::exfat}) {
    SCOPED_TRACE(CardLabels::kindName(kind));
    CardLabels::Card card(kind, 64 << 20);
    if (!card.usable()) continue;
    const QString folder = card.folder("DCIM/100TEST");
    const QStringList names = CardLabels::writePictures(folder, 600, [](int) { return false; });
    const QString refuse = kind == CardLabels::Kind::tmpfs ? "refuse attributes" : "card";
    const QString child = "SidecarWriters.LabelsItsHalfAsASecondProgram";
    TestSupport::SecondProcess first(child, {folder, "1", "300", refuse});
    TestSupport::SecondProcess second(child, {folder, "301", "300", refuse});
    ASSERT_TRUE(first.passed()) << first.output().toStdString();
    ASSERT_TRUE(second.passed()) << second.output().toStdString();
    int kept = 0;
    QStringList lost;
    for (int i = 1; i <= 600; ++i) {
      if (CardLabels::tagsAt(folder + "/" + names[i - 1]) == QStringList{CardLabels::labelFor(i)}) ++kept;
      else lost << names[i - 1];
    }
    EXPECT_EQ(kept, 600) << "lost: " << lost.join(' ').toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(".qel").join(' '), ".qel-tags.json");
  }
}

// The second program of the test above: labels its share of the folder.
TEST(SidecarWriters, LabelsItsHalfAsASecondProgram) {
  const auto args = TestSupport::childArguments();
  if (!args) GTEST_SKIP() << "the second program of TwoProgramsLabellingOneFolderKeepEveryLabel";
  ASSERT_EQ(args->size(), 4);
  std::optional<TestSupport::CardWithoutXattrs> refusing;
  if (args->at(3) == "refuse attributes") refusing.emplace();
  const int first = args->at(1).toInt(), count = args->at(2).toInt();
  for (int i = first; i < first + count; ++i) {
    const QString path = args->at(0) + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    FileTags::Error error;
    ASSERT_TRUE(FileTags::addTag(path, CardLabels::labelFor(i), &error)) << error.localizedDescription.toStdString();
  }
}

namespace {

// A picture in a card folder (labels in its sidecar) shown in a browse state.
struct LabelledFolder {
  QString folder = TestSupport::makeTempDir("sidecar-lock");
  QString picture = folder + "/IMG_0001.JPG";
  QString lockPath = folder + "/.qel-tags.json.lock";
  LabelledFolder() { EXPECT_TRUE(TestSupport::writeBytes(picture, "jpeg")); }
};

// A label key on the folder's picture, as a browse page presses it: the
// refusal it shows, and whether it said the folder was busy first.
struct KeyPress {
  bool done = false;
  std::optional<QString> error;
  std::optional<QString> waiting;
  bool waitingBeforeDone = false;
};
std::shared_ptr<KeyPress> pressLabelKey(QELModeState& state, const LabelledFolder& f) {
  state.originalFolderPath = f.folder;
  state.imageFiles = QStringList{"IMG_0001.JPG"};
  state.selectedImageIndex = 0;
  auto press = std::make_shared<KeyPress>();
  Culling::toggleLabel(
      state, ImageAnnotation::Color::red, {},
      [press](const std::optional<QString>& e) {
        press->error = e;
        press->done = true;
      },
      [press](const QString& message) {
        press->waiting = message;
        press->waitingBeforeDone = !press->done;
      });
  return press;
}

}  // namespace

// Whatever stands at the folder's lock name (a folder, a link, another
// user's file), the lock cannot be taken: the label is refused, naming the
// lock file and why, through the call and the key alike; nothing is written
// without the lock, and a label already there stays.
TEST(SidecarWriters, ALockThatCannotBeTakenRefusesTheLabelAndSaysWhy) {
  TestSupport::CardWithoutXattrs card;
  const struct {
    const char* what;
    std::function<void(const QString& lockPath)> plant;
    QString reason;
  } rows[] = {
      {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }, FileAccess::userReason(EISDIR)},
      {"a link", [](const QString& p) { ASSERT_TRUE(QFile::link(p + ".elsewhere", p)); }, FileAccess::userReason(ELOOP)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LabelledFolder f;
    ASSERT_TRUE(TestSupport::writeBytes(f.folder + "/IMG_0002.JPG", "jpeg 2"));
    ASSERT_TRUE(FileTags::addTag(f.folder + "/IMG_0002.JPG", QStringLiteral("蓝色")));
    const QByteArray before = TestSupport::readBytes(sidecarPath(f.folder));
    row.plant(f.lockPath);

    FileTags::Error error;
    EXPECT_FALSE(FileTags::addTag(f.picture, QStringLiteral("红色"), &error));
    const QString told = QStringLiteral("无法锁定 %1：%2").arg(f.lockPath, row.reason);
    EXPECT_EQ(error.localizedDescription, told);

    QELModeState state;
    const auto press = pressLabelKey(state, f);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return press->done; }));
    ASSERT_TRUE(press->error);
    EXPECT_TRUE(press->error->contains(told)) << press->error->toStdString();

    EXPECT_EQ(TestSupport::readBytes(sidecarPath(f.folder)), before) << "written without the lock";
    EXPECT_TRUE(QFileInfo(f.lockPath).isSymLink() || QFileInfo(f.lockPath).isDir()) << "what stood there stays";
  }
}

TEST(SidecarWriters, AnotherUsersLockFileRefusesTheLabel) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        ASSERT_TRUE(TestSupport::writeBytes(folder + "/IMG_0001.JPG", "jpeg"));
        ASSERT_TRUE(TestSupport::writeBytes(folder + "/.qel-tags.json.lock", ""));
        // The folder is everyone's; the lock file is not.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/IMG_0001.JPG").constData(), 0666), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/.qel-tags.json.lock").constData(), 0644), 0);
      },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "the lock file is this user's own";
        TestSupport::CardWithoutXattrs card;
        FileTags::Error error;
        EXPECT_FALSE(FileTags::addTag(folder + "/IMG_0001.JPG", QStringLiteral("红色"), &error));
        EXPECT_EQ(error.localizedDescription, QStringLiteral("无法锁定 %1/.qel-tags.json.lock：%2")
                                                  .arg(folder, FileAccess::userReason(EACCES)));
        EXPECT_FALSE(QFile::exists(sidecarPath(folder)));
      });
}

// Another copy of QEL holds the folder's lock: the key's write waits for it
// and, after about a second, the page is told the folder is busy; once the
// other copy lets go the label is written and the notice's wait is over.
TEST(SidecarWriters, AKeyWaitingForAnotherCopysLockSaysTheFolderIsBusy) {
  TestSupport::CardWithoutXattrs card;
  LabelledFolder f;
  int held = ::open(QFile::encodeName(f.lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The other copy lets go as ours do, its lock file first: at the end of a failed check too.
  const auto letGo = [&] {
    if (held < 0) return;
    ::unlink(QFile::encodeName(f.lockPath).constData());
    ::close(std::exchange(held, -1));
  };
  const std::unique_ptr<void, std::function<void(void*)>> atEnd(&held, [&](void*) { letGo(); });

  QELModeState state;
  const auto press = pressLabelKey(state, f);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return press->waiting.has_value(); }))
      << "nothing said while the write waited";
  EXPECT_TRUE(press->waitingBeforeDone);
  EXPECT_TRUE(press->waiting->contains(QStringLiteral("文件夹正忙"))) << press->waiting->toStdString();
  EXPECT_TRUE(press->waiting->contains(f.folder)) << press->waiting->toStdString();
  EXPECT_FALSE(press->done);

  letGo();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return press->done; }));
  EXPECT_FALSE(press->error) << press->error.value_or(QString()).toStdString();
  EXPECT_EQ(CardLabels::tagsAt(f.picture), QStringList{QStringLiteral("红色")});
}
