/*
 * Presses hotkeys against a QELModeState and checks which action a key finds, what that action
 * changes, and when. Lookup goes through dispatcher.action() and effects through
 * dispatcher.dispatch(), while the tests that need a completion callback call
 * FolderNavigationUtils directly. Selection moves, label writes and folder loads finish after the
 * call has returned, so the tests let the event loop run before they look at the state. Some waits
 * end on an exact log line, so a change of its wording makes a test time out although the
 * behaviour is right.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <utility>

#include "AllowBlocking.h"
#include "CardWithoutXattrs.h"
#include "core/Prompter.h"
#include "HotkeyTestSupport.h"
#include "OrdinaryUser.h"
#include "services/culling/CullingOperations.h"
#include "services/files/PermissionManager.h"
#include "services/navigation/CurrentDirectory.h"
#include "services/navigation/FolderNavigationUtils.h"

using namespace HotkeyTest;
using TestSupport::LogCapture;

namespace {
// DEL and BS are control characters that cannot be seen in source text, so they are written by
// code point. Under the default binding both find deleteFile, as the sign ⌫ does.
const QString kDel = QStringLiteral("\u007F");
const QString kBackspace = QStringLiteral("\u0008");
}  // namespace

// Letters match without regard to case, and private-use code points such as U+F702 find the same
// action as the arrow signs. Keys bound to nothing, like x and 7, must give nullopt rather than a
// fallback action.
TEST(HotkeyDispatcher, LookupWithDefaultBindings) {
  Fixture f;
  const struct {
    QString key;
    std::optional<HotkeyAction> expected;
  } cases[] = {
      {"N", HotkeyAction::navigateFolderNext},
      {"n", HotkeyAction::navigateFolderNext},
      {"B", HotkeyAction::navigateFolderPrevious},
      {"f", HotkeyAction::toggleFullScreen},  // bound to command-f: modifiers are not compared
      {"F", HotkeyAction::toggleFullScreen},
      {kBackspace, HotkeyAction::deleteFile},
      {kDel, HotkeyAction::deleteFile},
      {"⌫", HotkeyAction::deleteFile},
      {"←", HotkeyAction::navigatePrevious},
      {"\uF702", HotkeyAction::navigatePrevious},
      {"\uF703", HotkeyAction::navigateNext},
      {"\uF641", HotkeyAction::navigateDown},
      {"↑", HotkeyAction::navigateUp},
      {"\u276F", HotkeyAction::navigatePrevious},  // the chevrons stand in every set; the first wins
      {"1", HotkeyAction::annotateRed},
      {"6", HotkeyAction::annotatePurple},
      {"Z", HotkeyAction::restoreFile},
      {"l", HotkeyAction::rotateLeft},
      {"x", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(f.dispatcher.action(c.key), c.expected) << c.key.toStdString();
}

// The steps share one manager and build on each other, so their order matters. The dispatcher must
// see each rebinding at once, without being made anew.
TEST(HotkeyDispatcher, LookupAfterRebinding) {
  Fixture f;
  // A navigation action bound outside its arrow set is unreachable.
  f.manager.updateHotkey(Hotkey{"j", {}}, HotkeyAction::navigateNext);
  // An action holds one binding: giving navigateNext the key j takes → away from it, and since j
  // is in no arrow set, neither key finds the action now.
  EXPECT_FALSE(f.dispatcher.action("j"));
  EXPECT_FALSE(f.dispatcher.action("→"));
  f.manager.updateHotkey(Hotkey{"\uF703", {}}, HotkeyAction::navigateNext);
  // Bound as U+F703 but asked for as →: the two forms belong to one set, so either reaches the
  // action.
  EXPECT_EQ(f.dispatcher.action("→"), HotkeyAction::navigateNext);
  // A later action on an arrow is shadowed by the navigation action.
  f.manager.updateHotkey(Hotkey{"←", {}}, HotkeyAction::rotateLeft);
  EXPECT_EQ(f.dispatcher.action("←"), HotkeyAction::navigatePrevious);
  // The delete aliases hold for a binding stored as DEL, but DEL and BS are not aliases of each other.
  f.manager.updateHotkey(Hotkey{kDel, {}}, HotkeyAction::deleteFile);
  EXPECT_EQ(f.dispatcher.action("⌫"), HotkeyAction::deleteFile);
  EXPECT_EQ(f.dispatcher.action(kDel), HotkeyAction::deleteFile);
  // BS found deleteFile while the binding was ⌫. With DEL stored, ⌫ and DEL still match but BS no
  // longer does.
  EXPECT_FALSE(f.dispatcher.action(kBackspace));
  f.manager.updateHotkey(std::nullopt, HotkeyAction::deleteFile);
  // Passing nullopt removes the binding, and its aliases go with it.
  EXPECT_FALSE(f.dispatcher.action("⌫"));
}

// The result of dispatch tells whether the key was handled, not whether something changed. The
// state here has no images and no folder.
TEST(HotkeyDispatcher, DispatchResults) {
  Fixture f;
  QELModeState s;
  for (HotkeyAction a : {HotkeyAction::toggleFullScreen, HotkeyAction::toggleDirPanel})
    EXPECT_FALSE(f.dispatcher.dispatch(a, s));
  // Handled even when there is nothing to do.
  LogCapture log;
  for (HotkeyAction a : {HotkeyAction::navigateNext, HotkeyAction::annotateRed, HotkeyAction::annotateGreen,
                         HotkeyAction::deleteFile, HotkeyAction::restoreFile, HotkeyAction::rotateLeft})
    EXPECT_TRUE(f.dispatcher.dispatch(a, s));
  // Six actions were dispatched, yet this line may come exactly twice; a third would mean that
  // another action had begun to complain about the empty selection.
  EXPECT_EQ(log.count("HotkeyDispatcher - 没有选中的图像索引"), 2);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 没有可恢复的删除文件"));
}

// Ten files at four per row give the rows 0-3, 4-7 and 8-9. Down adds 4: from 5 to 9, but from 7
// it would be 11, past the last index, so the selection stays. Up subtracts 4: from 4 to 0, but
// from 3 it would be -1, so it stays too.
TEST(HotkeyDispatcher, SelectionMoves) {
  Fixture f;
  QELModeState s;
  s.setImageFiles(names(10));
  s.availableBrowseWidth = 32 + 4 * 128;  // four per row
  // The up and down cases hold for four per row only. Stopping here keeps a change in the layout
  // arithmetic from showing up as wrong moves.
  ASSERT_EQ(s.effectiveImagesPerRow(), 4);
  const struct {
    HotkeyAction move;
    std::optional<int> from;
    std::optional<int> to;
    // Stays nullopt for a move that was blocked at an edge or had no selection to start from.
    std::optional<NavigationDirection> direction;
  } cases[] = {
      {HotkeyAction::navigateDown, 7, 7, std::nullopt},
      {HotkeyAction::navigateDown, 5, 9, NavigationDirection::next},
      {HotkeyAction::navigateUp, 3, 3, std::nullopt},
      {HotkeyAction::navigateUp, 4, 0, NavigationDirection::previous},
      {HotkeyAction::navigateNext, 9, 9, std::nullopt},
      {HotkeyAction::navigateNext, 2, 3, NavigationDirection::next},
      {HotkeyAction::navigatePrevious, 0, 0, std::nullopt},
      {HotkeyAction::navigatePrevious, 5, 4, NavigationDirection::previous},
      {HotkeyAction::navigateNext, std::nullopt, std::nullopt, std::nullopt},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    s.selectedImageIndex = c.from;
    // Cleared for each row, or a blocked move would show the direction left by the row before.
    s.lastNavigationDirection = std::nullopt;
    // A blocked move still counts as handled.
    EXPECT_TRUE(f.dispatcher.dispatch(c.move, s));
    EXPECT_EQ(s.selectedImageIndex.get(), c.from) << "applied from the main queue, not at once";
    // Runs the queued change; before this the state still holds the old index.
    TestSupport::spin(5);
    EXPECT_EQ(s.selectedImageIndex.get(), c.to);
    EXPECT_EQ(s.lastNavigationDirection.get(), c.direction);
  }
}

// A label key of a mode whose keys go through the dispatcher alone: a write
// waiting for another copy of QEL holding the folder's labels is told through
// the prompter, and its end too.
TEST(HotkeyDispatcher, ALabelWaitingForAnotherCopysLockIsToldThroughThePrompter) {
  // Keeps messages in the order they come, with the fixed word "ended" for the end of the wait. A
  // folder question is answered with nullopt straight away, so it cannot hold up the test.
  struct Heard final : Prompter {
    QStringList said;
    void labelError(const QString& message) override { said << message; }
    void labelWaiting(const QString& message) override { said << message; }
    void labelWaitEnded() override { said << "ended"; }
    void chooseFolder(const QString&, const QString&, const QString&, FolderAnswer answer) override {
      answer(std::nullopt);
    }
  } heard;
  // Locals are destroyed in reverse order, so the card outlives the fixture and the state that
  // work on it.
  TestSupport::CardWithoutXattrs card;
  Fixture f;
  QELModeState s;
  const QString dir = openFolder(s, 1, 0);
  const QString lock = QDir(dir).filePath(".qel-tags.json.lock");
  // flock locks belong to the open file description, so a second open() conflicts with the first
  // even within one process. That lets this descriptor play the other copy of QEL.
  int held = AllowBlocking::call([&] {
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? fd : -1;
  });
  // Descriptor 0 is valid, so only the -1 from a failed open or lock stops the test.
  ASSERT_GE(held, 0);

  // Installed before the key is pressed, so the waiting message cannot be missed.
  Prompter::install(&heard);
  EXPECT_TRUE(f.dispatcher.dispatch(HotkeyAction::annotateRed, s));
  // Kept in a variable instead of asserted here: an ASSERT would return with the lock held and the
  // prompter still pointing at a local.
  const bool told = TestSupport::waitUntil([&] { return !heard.said.isEmpty(); });
  // Closing the one descriptor that holds the flock releases it, and the waiting write can go on.
  AllowBlocking::call([&] {
    ::unlink(QFile::encodeName(lock).constData());  // as our holders let go: the file first
    ::close(std::exchange(held, -1));
  });
  // Two entries are expected, the waiting message and its end.
  const bool ended = TestSupport::waitUntil([&] { return heard.said.size() == 2; });
  // Taken out before the assertions below, since they may leave the function and destroy heard.
  Prompter::install(nullptr);
  ASSERT_TRUE(told) << "nothing said while the write waited";
  EXPECT_TRUE(heard.said.first().contains("文件夹正忙")) << heard.said.first().toStdString();
  ASSERT_TRUE(ended);
  EXPECT_EQ(heard.said.last(), "ended");
  // The delayed label still reaches the file once the lock is free.
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0.JPG")), QStringList{"红色"});
}

// The same key sets the red tag and takes it off again, and the file's tags, imageAnnotations and
// fileTags must follow it both ways.
TEST(HotkeyDispatcher, ColourLabelTogglesOneTag) {
  Fixture f;
  QELModeState s;
  // Three files with the middle one selected, so that IMG_0 can show that a neighbour is left
  // alone.
  const QString dir = openFolder(s, 3, 1);
  const QString path = QDir(dir).filePath("IMG_1.JPG");

  // The write has to end first, and then the event loop has to run to bring its result into the
  // state. Checking after dispatch alone would race with both.
  const auto annotate = [&] {
    EXPECT_TRUE(f.dispatcher.dispatch(HotkeyAction::annotateRed, s));
    AllowBlocking::call([&] { return Culling::waitForLabelWrites(); });
    TestSupport::spin(5);
  };
  annotate();
  EXPECT_EQ(tagsOf(path), QStringList{"红色"});
  ASSERT_TRUE(s.imageAnnotations->contains("IMG_1.JPG"));
  EXPECT_EQ(s.imageAnnotations->value("IMG_1.JPG").color, ImageAnnotation::Color::red);
  // fileTags may be filled later than the annotation, so it gets a wait of its own.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.fileTags->contains("IMG_1.JPG"); }));
  EXPECT_EQ(s.fileTags->value("IMG_1.JPG"), QStringList{"红色"});

  annotate();
  EXPECT_TRUE(tagsOf(path).isEmpty());
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_1.JPG"));
  // Removal also reaches fileTags late. An empty tag list must drop the entry, not leave it there
  // with no tags.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.fileTags->contains("IMG_1.JPG"); }));

  // Another colour tag stays; the annotation names the latest colour.
  setTags(dir, "IMG_1.JPG", {"黄色", "客户"});
  annotate();
  // The tags already there keep their order and the new colour goes to the end, so the list is
  // compared in order.
  EXPECT_EQ(tagsOf(path), (QStringList{"黄色", "客户", "红色"}));
  EXPECT_EQ(s.imageAnnotations->value("IMG_1.JPG").color, ImageAnnotation::Color::red);
  EXPECT_TRUE(tagsOf(QDir(dir).filePath("IMG_0.JPG")).isEmpty());
}

// Three siblings are enough to tell a step back from a wrap: A to B, back to A, then back past the
// start to C.
TEST(HotkeyDispatcher, FolderKeysStepThroughSiblingFolders) {
  Fixture f;
  QELModeState s;
  const QString base = TestSupport::makeTempDir("roll");
  // The one image in each folder bears the folder's name, so the image list proves which folder
  // was really loaded.
  for (const QString& sub : QStringList{"A", "B", "C"}) {
    QDir(base).mkdir(sub);
    QFile file(QDir(base).filePath(sub + "/" + sub + "_1.jpg"));
    file.open(QIODevice::WriteOnly);
    file.write("x");
  }
  const QString a = QDir(base).filePath("A");
  CurrentDirectory::set(s, a);
  // Stepping relies on the list of siblings, which arrives after set() returns.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 3; }));

  LogCapture log;
  // The count is taken before the key is pressed, so completion lines from earlier moves cannot
  // end the wait too soon.
  const auto folderAfter = [&](HotkeyAction action) {
    const int done = log.count("FolderNavigationUtils - 导航完成，已加载图像和标签");
    EXPECT_TRUE(f.dispatcher.dispatch(action, s));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return log.count("FolderNavigationUtils - 导航完成，已加载图像和标签") > done; }));
    return QDir(s.originalFolderPath.get().value_or(QString())).dirName();
  };
  EXPECT_EQ(folderAfter(HotkeyAction::navigateFolderNext), "B");
  EXPECT_EQ(s.imageFiles.get(), QStringList{"B_1.jpg"});
  EXPECT_EQ(folderAfter(HotkeyAction::navigateFolderPrevious), "A");
  EXPECT_EQ(folderAfter(HotkeyAction::navigateFolderPrevious), "C");  // wraps round
  EXPECT_EQ(s.imageFiles.get(), QStringList{"C_1.jpg"});
}

// After the first move to B, the burst must run B to C, C to D, D to C. If the burst keys all
// started from B, the last one would end in A.
TEST(HotkeyDispatcher, FolderKeysPressedBackToBackEachStartWhereTheLastEnded) {
  Fixture f;
  QELModeState s;
  const QString base = TestSupport::makeTempDir("roll");
  for (const QString& sub : QStringList{"A", "B", "C", "D"}) {
    QDir(base).mkdir(sub);
    QFile file(QDir(base).filePath(sub + "/" + sub + "_1.jpg"));
    file.open(QIODevice::WriteOnly);
    file.write("x");
  }
  CurrentDirectory::set(s, QDir(base).filePath("A"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 4; }));

  int finished = 0;
  // The first move opens the roll (its listing is read afresh); the keys after it come in a burst.
  FolderNavigationUtils::navigate(FolderNavigationDirection::next, s, [&] { ++finished; });
  // The callback alone is not enough: the sibling list must be complete again before the burst.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return finished == 1 && s.directoryBaseList->size() == 4; }));
  for (int i = 0; i < 2; ++i)
    FolderNavigationUtils::navigate(FolderNavigationDirection::next, s, [&] { ++finished; });
  // Sent without waiting for the two moves before it, which is the point of the test.
  FolderNavigationUtils::navigate(FolderNavigationDirection::previous, s, [&] { ++finished; });
  // One callback for the first move and three for the burst: a move that was dropped or merged
  // without its callback would leave this short of 4.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return finished == 4; }));
  EXPECT_EQ(QDir(s.originalFolderPath.get().value_or(QString())).dirName(), "C");
  EXPECT_EQ(s.imageFiles.get(), QStringList{"C_1.jpg"});
}

TEST(HotkeyDispatcher, FolderWithoutAccessAsksForAGrantAndARefusalStillEndsTheMove) {
  // Root writes anywhere: an ordinary user's own read-only folder.
  TestSupport::runAsOrdinaryUser([] {
    QELModeState s;
    const QString locked = QDir(TestSupport::makeTempDir("roll")).filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    TestSupport::writeBytes(locked + "/a.jpg", "x");
    // Read and search rights remain, so the folder can be listed but nothing can be written in it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Gives the write right back when the lambda returns, also after a failed ASSERT, so that the
    // temporary folder can be emptied.
    struct Unlock {
      QString path;
      ~Unlock() { QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); }
    } unlock{locked};
    LogCapture log;
    int finished = 0;
    FolderNavigationUtils::navigateToDirectory(locked, s, [&] { ++finished; });
    auto& permissions = PermissionManager::shared();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return permissions.isShowingPermissionDialog.get(); }));
    ASSERT_TRUE(permissions.currentPermissionRequest.get().has_value());
    EXPECT_EQ(permissions.currentPermissionRequest.get()->folderPath, locked);
    EXPECT_EQ(finished, 0);  // the move waits for the answer
    // The folder is already current while the question is open; what waits is the end of the move.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return s.originalFolderPath.get() == std::optional<QString>(locked); }));

    permissions.cancelPermissionRequest();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished == 1; }));
    // The refusal and the completion are each logged once, so declining neither repeats the load
    // nor cuts it short.
    EXPECT_EQ(log.count("FolderNavigationUtils - 用户未授权，继续以当前权限加载"), 1);
    EXPECT_EQ(log.count("FolderNavigationUtils - 导航完成，已加载图像和标签"), 1);
  });
}

// The first lambda fills the folder before the change of user, and the second runs as the ordinary
// user who does not own it.
TEST(HotkeyDispatcher, AFolderOfAnotherUserIsToldNotOfferedForAGrant) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) { TestSupport::writeBytes(folder + "/a.jpg", "x"); },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "another user's folder needs the test run as root";
        QELModeState s;
        QStringList told;
        // Path and message are joined into one string, so a single comparison checks that they
        // belong together.
        QObject::connect(&s, &QELModeState::folderWriteRefused,
                         [&](const QString& path, const QString& message) { told << path + "|" + message; });
        LogCapture log;
        int finished = 0;
        FolderNavigationUtils::navigateToDirectory(folder, s, [&] { ++finished; });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return finished == 1; }));
        // No grant would change root's folder: no sheet, the reason and what would help instead.
        EXPECT_FALSE(PermissionManager::shared().isShowingPermissionDialog.get());
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(folder + "|文件夹“" + folder + "”属于用户 root，")) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains("请让 root 或管理员为你加上写入权限")) << told[0].toStdString();
        EXPECT_EQ(s.imageFiles.get(), QStringList{"a.jpg"});  // opened to be read
        EXPECT_EQ(log.count("FolderNavigationUtils - 导航完成，已加载图像和标签"), 1);
      });
}
