// The browse modes' session without their screens: where a held arrow takes
// the selection in each mode's layout, when the position is saved, labels,
// and the hotkey dispatcher acting on a session.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "AllowBlocking.h"
#include "CardWithoutXattrs.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "core/SettingsKeys.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/FileTags.h"
#include "platform/UserDefaults.h"
#include "services/files/TagOperationService.h"
#include "services/navigation/BrowseSession.h"
#include "services/navigation/CurrentDirectory.h"

namespace {

using Move = BrowseSession::Move;

BrowseSession::Rules rulesOf(BrowseSession::Layout layout, bool savesEachSelection = false) {
  BrowseSession::Rules rules;
  rules.layout = layout;
  rules.savesEachSelection = savesEachSelection;
  return rules;
}

QStringList plainNames(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
  return out;
}

// Holds the arrow: presses until the selection stops, the indices visited.
QList<int> walk(BrowseSession& session, Move move, int from) {
  session.state().selectedImageIndex = from;
  QList<int> visited{from};
  for (int press = 0; press < 100 && session.move(move, Culling::When::now); ++press)
    visited << *session.state().selectedImageIndex.get();
  return visited;
}

// A folder of `n` files on disk shown in the state, the first selected.
QString openFolder(QELModeState& s, int n) {
  const QString dir = TestSupport::makeTempDir("browse");
  for (const QString& name : plainNames(n)) {
    QFile f(QDir(dir).filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("x");
  }
  s.originalFolderPath = dir;
  s.imageFiles = plainNames(n);
  s.selectedImageIndex = 0;
  return dir;
}

// A file whose tags read as none and refuse every write.
struct RefusingTags : FileTags::XattrBackend {
  int get(const QByteArray&, const char*, QByteArray&) override { return ENODATA; }
  int set(const QByteArray&, const char*, const QByteArray&) override { return EPERM; }
  int remove(const QByteArray&, const char*) override { return EPERM; }
};

struct Keys {
  Keys() : manager((UserDefaults::standard().remove(QStringLiteral("HotkeyManager_Hotkeys")), UserDefaults::standard())),
           dispatcher(manager) {}
  HotkeyManager manager;
  HotkeyDispatcher dispatcher;
};

}  // namespace

TEST(BrowseSession, HeldArrowWalksEachModesLayout) {
  // The roll leaves out an unnumbered file, a number below the first one and
  // a second file for a taken frame.
  const QStringList roll{"IMG_0001.JPG", "notes.JPG",    "IMG_0002.JPG", "IMG_0000.JPG", "IMG_0003.JPG",
                         "IMG_0004.JPG", "IMG_0002.ARW", "IMG_0005.JPG", "IMG_0006.JPG", "IMG_0007.JPG",
                         "IMG_0008.JPG", "IMG_0009.JPG"};
  const struct {
    AppMode mode;
    QStringList files;
    Move move;
    int from;
    QList<int> visited;
  } cases[] = {
      // Grids of three columns: a row is three files, the edges stop the walk.
      {AppMode::classic, plainNames(8), Move::next, 5, {5, 6, 7}},
      {AppMode::corvant, plainNames(8), Move::previous, 2, {2, 1, 0}},
      {AppMode::waterfallTamblor, plainNames(8), Move::down, 1, {1, 4, 7}},
      {AppMode::creative, plainNames(8), Move::up, 7, {7, 4, 1}},
      {AppMode::creative, plainNames(8), Move::down, 5, {5}},
      // The roll: hidden files are stepped over, a row is six frames of the list.
      {AppMode::corvantRoll, roll, Move::next, 0, {0, 2, 4, 5, 7, 8, 9, 10, 11}},
      {AppMode::corvantRoll, roll, Move::previous, 4, {4, 2, 0}},
      {AppMode::corvantRoll, roll, Move::down, 0, {0, 7}},   // 6 is the second IMG_0002: the next shown one
      {AppMode::corvantRoll, roll, Move::up, 9, {9, 2}},     // 3 is hidden: back to 2
      {AppMode::corvantRoll, roll, Move::down, 8, {8}},      // nothing shown past the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << AppModes::rawValue(c.mode) << " from " << c.from);
    QELModeState s;
    s.imageFiles = c.files;
    s.availableBrowseWidth = 32 + 3 * 128;  // three per row
    BrowseSession session(s, rulesOf(BrowseSession::layoutFor(c.mode)));
    EXPECT_EQ(walk(session, c.move, c.from), c.visited);
    const bool back = c.move == Move::previous || c.move == Move::up;
    if (c.visited.size() > 1) {
      EXPECT_EQ(s.lastNavigationDirection.get(), back ? NavigationDirection::previous : NavigationDirection::next);
    }
  }
}

TEST(BrowseSession, RollFollowsTheListWhenItChanges) {
  QELModeState s;
  s.imageFiles = QStringList{"IMG_0001.JPG", "notes.JPG", "IMG_0002.JPG"};
  BrowseSession session(s, rulesOf(BrowseSession::Layout::filmRoll));
  EXPECT_EQ(walk(session, Move::next, 0), (QList<int>{0, 2}));
  // Without numbered files every file has a frame.
  s.imageFiles = QStringList{"a.JPG", "notes.JPG", "b.JPG"};
  EXPECT_EQ(walk(session, Move::next, 0), (QList<int>{0, 1, 2}));
}

TEST(BrowseSession, StepsStopAtTheEdgesAndWriteWhenAsked) {
  QELModeState s;
  s.imageFiles = QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
  s.availableBrowseWidth = 32 + 3 * 128;  // three per row
  BrowseSession session(s);
  const struct {
    std::optional<int> from;
    Move move;
    std::optional<int> to;  // nothing: no move
  } cases[] = {{0, Move::previous, std::nullopt}, {7, Move::next, std::nullopt}, {1, Move::next, 2},
               {4, Move::up, 1},                  {2, Move::up, std::nullopt},   {4, Move::down, 7},
               {5, Move::down, std::nullopt},     {std::nullopt, Move::next, std::nullopt}};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    for (Culling::When when : {Culling::When::now, Culling::When::queued}) {
      s.selectedImageIndex = c.from;
      EXPECT_EQ(session.move(c.move, when), c.to.has_value());
      if (when == Culling::When::queued) {
        EXPECT_EQ(s.selectedImageIndex.get(), c.from) << "queued, not written at once";
        TestSupport::spin(5);
      }
      EXPECT_EQ(s.selectedImageIndex.get(), c.to ? c.to : c.from);
    }
  }
}

TEST(BrowseSession, MovesAndClicksSaveThePositionWhenTheModeSavesEach) {
  const QString key = QLatin1String(SettingsKeys::selectedImageIndex);
  for (const bool saves : {true, false}) {
    SCOPED_TRACE(saves);
    UserDefaults::standard().remove(key);
    QELModeState s;
    s.originalFolderPath = TestSupport::makeTempDir("browse");
    s.imageFiles = plainNames(5);
    s.selectedImageIndex = 1;
    BrowseSession session(s, rulesOf(BrowseSession::Layout::grid, saves));
    const auto saved = [&] { return UserDefaults::standard().object(key); };

    ASSERT_TRUE(session.move(Move::next, Culling::When::now));
    EXPECT_EQ(saved(), saves ? QVariant(qlonglong(2)) : QVariant());
    // Queued: the save follows the write, so it holds the new place.
    ASSERT_TRUE(session.move(Move::next, Culling::When::queued));
    if (saves) {
      ASSERT_TRUE(TestSupport::waitUntil([&] { return saved() == QVariant(qlonglong(3)); }));
    }
    session.select(0);
    EXPECT_EQ(s.selectedImageIndex.get(), 0);
    EXPECT_EQ(s.lastNavigationDirection.get(), std::nullopt) << "a click records no direction";
    EXPECT_EQ(saved(), saves ? QVariant(qlonglong(0)) : QVariant());
  }
}

TEST(BrowseSession, LabelsToggleOnTheSelectedFileAndARefusalIsReported) {
  QELModeState s;
  const QString dir = openFolder(s, 2);
  BrowseSession session(s, {});
  QStringList refusals;
  QObject::connect(&session, &BrowseSession::labelRefused, [&](const QString& error) { refusals << error; });
  const QString path = QDir(dir).filePath("IMG_0001.JPG");
  const auto tagsOnDisk = [&] {
    return AllowBlocking::call([&] { return TagOperationService::shared().readSystemTags(path); });
  };

  session.toggleLabel(ImageAnnotation::Color::red);
  AllowBlocking::call([] { Culling::waitForLabelWrites(); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.fileTags->contains("IMG_0001.JPG"); }));
  EXPECT_EQ(tagsOnDisk(), QStringList{"红色"});
  EXPECT_EQ(s.imageAnnotations->value("IMG_0001.JPG").color, ImageAnnotation::Color::red);
  session.toggleLabel(ImageAnnotation::Color::red);
  AllowBlocking::call([] { Culling::waitForLabelWrites(); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.fileTags->contains("IMG_0001.JPG"); }));
  EXPECT_TRUE(tagsOnDisk().isEmpty());
  EXPECT_TRUE(refusals.isEmpty());

  RefusingTags refusing;
  FileTags::setBackend(&refusing);
  session.toggleLabel(ImageAnnotation::Color::green);
  AllowBlocking::call([] { Culling::waitForLabelWrites(); });
  const bool reported = TestSupport::waitUntil([&] { return !refusals.isEmpty(); });
  FileTags::setBackend(nullptr);
  ASSERT_TRUE(reported);
  EXPECT_TRUE(refusals.first().contains("IMG_0001.JPG")) << refusals.first().toStdString();
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_0001.JPG")) << "nothing claimed";
}

// Another copy of QEL holds the lock of the folder's labels: the page hears
// after a while that the folder is busy, and that the wait is over once the
// label is written.
TEST(BrowseSession, ALabelWaitingForAnotherCopysLockIsToldUntilItIsWritten) {
  TestSupport::CardWithoutXattrs card;
  QELModeState s;
  const QString dir = openFolder(s, 1);
  BrowseSession session(s, {});
  QStringList heard;
  QObject::connect(&session, &BrowseSession::labelWaiting, [&](const QString& message) { heard << message; });
  QObject::connect(&session, &BrowseSession::labelWaitEnded, [&] { heard << "ended"; });
  QObject::connect(&session, &BrowseSession::labelRefused, [&](const QString& error) { heard << error; });
  const QString lock = QDir(dir).filePath(".qel-tags.json.lock");
  int held = AllowBlocking::call([&] {
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? fd : -1;
  });
  ASSERT_GE(held, 0);
  const auto letGo = [&] {
    if (held < 0) return;
    AllowBlocking::call([&] {
      ::unlink(QFile::encodeName(lock).constData());  // as our holders let go: the file first
      ::close(std::exchange(held, -1));
    });
  };

  session.toggleLabel(ImageAnnotation::Color::red);
  const bool told = TestSupport::waitUntil([&] { return !heard.isEmpty(); });
  letGo();
  ASSERT_TRUE(told) << "nothing said while the write waited";
  EXPECT_TRUE(heard.first().contains("文件夹正忙")) << heard.first().toStdString();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard.last(), "ended");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.fileTags->contains("IMG_0001.JPG"); }));
  EXPECT_EQ(AllowBlocking::call([&] { return TagOperationService::shared().readSystemTags(QDir(dir).filePath("IMG_0001.JPG")); }),
            QStringList{"红色"});
}

TEST(BrowseSession, TheDispatcherMovesByTheSessionsOwnRule) {
  // The roll's arrows step over files without a frame, through the keys too.
  Keys keys;
  QELModeState s;
  s.imageFiles = QStringList{"IMG_0001.JPG", "notes.JPG", "IMG_0002.JPG"};
  s.selectedImageIndex = 0;
  BrowseSession session(s, rulesOf(BrowseSession::Layout::filmRoll));
  EXPECT_TRUE(keys.dispatcher.dispatch(HotkeyAction::navigateNext, session));
  EXPECT_EQ(s.selectedImageIndex.get(), 2) << "written at once, as the session's rules say";

  // Full screen belongs to a window: only a page that passes it takes the key.
  EXPECT_FALSE(keys.dispatcher.dispatch(HotkeyAction::toggleFullScreen, session));
  int toggled = 0;
  EXPECT_TRUE(keys.dispatcher.dispatch(HotkeyAction::toggleFullScreen, session,
                                       [&] { ++toggled; }));
  EXPECT_EQ(toggled, 1);
}

TEST(BrowseSession, FolderStepsGoToTheSiblingFolders) {
  Keys keys;
  QELModeState s;
  const QString base = TestSupport::makeTempDir("siblings");
  for (const QString& sub : QStringList{"A", "B"}) {
    QDir(base).mkdir(sub);
    QFile file(QDir(base).filePath(sub + "/" + sub + "_1.jpg"));
    file.open(QIODevice::WriteOnly);
    file.write("x");
  }
  CurrentDirectory::set(s, QDir(base).filePath("A"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 2; }));
  BrowseSession session(s, {});
  EXPECT_TRUE(keys.dispatcher.dispatch(HotkeyAction::navigateFolderNext, session));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return s.imageFiles.get() == QStringList{"B_1.jpg"}; }));
  session.stepFolder(FolderNavigationDirection::previous);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return s.imageFiles.get() == QStringList{"A_1.jpg"}; }));
}
