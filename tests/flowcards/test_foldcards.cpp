// Folder-card selection, clicks, the delete history and Trash delete/restore.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QTest>

#include "AllowBlocking.h"
#include "flow/cards/FoldCardTrash.h"
#include "Immutable.h"
#include "ModalBoxes.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "flow/cards/views/FoldCardActions.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "platform/ReferenceDate.h"
#include "platform/Trash.h"
#include "platform/UserDefaults.h"

using Info = FoldCardDeleteHistoryManager::DeletedFolderInfo;

namespace {
QJsonArray storedHistory() {
  return QJsonDocument::fromJson(UserDefaults::standard().data(FoldCardDeleteHistoryManager::kDefaultsKey)).array();
}

Info record(const QString& path) {
  Info info;
  info.folderURL = QUrl::fromLocalFile(path);
  info.originalPath = path;
  info.deletedAt = QDateTime::currentDateTimeUtc();
  return info;
}

// Every file below `root` with its content, relative names sorted.
QMap<QString, QByteArray> tree(const QString& root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    files.insert(QDir(root).relativeFilePath(path), f.readAll());
  }
  return files;
}

void write(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

class FoldCards : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = FoldCardSelectionManager::shared();
    if (s.isSelectionMode) s.toggleSelectionMode();
  }
  void TearDown() override { SetUp(); }
  FoldCardSelectionManager& selection = FoldCardSelectionManager::shared();
};

bool press(FoldCardKeyboardHandler& handler, int key, const QString& text,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  const bool taken = handler.handleKey(&event);
  AllowBlocking::call([&] { return FoldCardTrash::waitForMoves(); });  // the moves run on their worker
  return taken;
}
}  // namespace

TEST_F(FoldCards, SelectionTogglesAndLeavingForgets) {
  const QUrl a = QUrl::fromLocalFile("/x/a"), b = QUrl::fromLocalFile("/x/b");
  selection.toggleSelection(a);
  selection.toggleSelection(a);
  EXPECT_TRUE(selection.selectedFolders->isEmpty());
  EXPECT_FALSE(selection.isSelectionMode);  // toggling a folder leaves the mode alone
  selection.toggleSelectionMode();
  for (const QUrl& u : {a, b, QUrl::fromLocalFile("/x/c")}) selection.toggleSelection(u);
  EXPECT_EQ(selection.selectedFolders->size(), 3);
  selection.toggleSelectionMode();
  EXPECT_TRUE(selection.selectedFolders->isEmpty());
  selection.toggleSelectionMode();
  EXPECT_TRUE(selection.selectedFolders->isEmpty());
}

TEST_F(FoldCards, HistoryKeepsTenNewestAndIsStoredInReferenceSeconds) {
  UserDefaults::standard().set(FoldCardDeleteHistoryManager::kDefaultsKey, QByteArray("[{\"id\":\"old\"}]"));
  FoldCardDeleteHistoryManager history;
  EXPECT_TRUE(history.deleteHistory->isEmpty());  // never read back

  for (int i = 1; i <= 12; ++i) history.insert(record(QStringLiteral("/shoots/f%1").arg(i)));
  ASSERT_EQ(history.deleteHistory->size(), 10);
  EXPECT_EQ(history.deleteHistory->first().originalPath, "/shoots/f12");
  EXPECT_EQ(history.deleteHistory->last().originalPath, "/shoots/f3");
  EXPECT_EQ(storedHistory().size(), 10);

  FoldCardDeleteHistoryManager one;
  Info info = record("/shoots/婚礼 2025");
  info.deletedAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
  info.tagNames = {"red"};
  one.insert(info);
  const QJsonObject o = storedHistory().first().toObject();
  EXPECT_DOUBLE_EQ(o["deletedAt"].toDouble(), 757382400.0);
  EXPECT_EQ(o["id"].toString(), info.id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(o["id"].toString().size(), 36);
  EXPECT_EQ(o["folderURL"].toString(), QUrl::fromLocalFile("/shoots/婚礼 2025").toString(QUrl::FullyEncoded));
  EXPECT_EQ(o["originalPath"].toString(), "/shoots/婚礼 2025");
  EXPECT_EQ(o["subfolderCount"].toInt(-1), 0);
  EXPECT_EQ(o["tagNames"].toArray(), QJsonArray{"red"});
  EXPECT_FALSE(o.contains("coverLeft"));
  EXPECT_FALSE(o.contains("coverRight"));
  EXPECT_FALSE(o.contains("trashPath"));

  EXPECT_EQ(one.popLastDeleted()->originalPath, "/shoots/婚礼 2025");
  EXPECT_EQ(storedHistory(), QJsonArray());
  UserDefaults::standard().set(FoldCardDeleteHistoryManager::kDefaultsKey, QByteArray("untouched"));
  EXPECT_FALSE(one.popLastDeleted());
  EXPECT_EQ(UserDefaults::standard().data(FoldCardDeleteHistoryManager::kDefaultsKey), "untouched");
}

TEST_F(FoldCards, ClicksSelectOpenAndLongPress) {
  const QUrl a = QUrl::fromLocalFile("/x/a");
  int opened = 0;
  FoldCardActionModifier card(a, selection, [&] { ++opened; });

  // A single click outside selection mode enters it with the card selected, after 0.3 s.
  card.handleTap();
  EXPECT_FALSE(selection.isSelectionMode);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bool(selection.isSelectionMode); }));
  EXPECT_TRUE(selection.selectedFolders->contains(a));
  // A second, later click deselects; the mode stays.
  card.handleTap();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return selection.selectedFolders->isEmpty(); }));
  EXPECT_TRUE(selection.isSelectionMode);

  // A double click opens and leaves the selection; a third quick click starts a new single click.
  card.handleTap();
  card.handleTap();
  EXPECT_EQ(opened, 1);
  card.handleTap();
  EXPECT_EQ(card.tapCount(), 1);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return selection.selectedFolders->contains(a); }));

  // A long press changes nothing in selection mode and enters it otherwise.
  card.handleLongPress();
  EXPECT_TRUE(selection.selectedFolders->contains(a));
  selection.toggleSelectionMode();
  card.handleLongPress();
  EXPECT_TRUE(selection.isSelectionMode);
  EXPECT_EQ(selection.selectedFolders.get(), QSet<QUrl>{a});
}

TEST_F(FoldCards, DeleteThenRestoreFromTheTrashLosesNothing) {
  // An empty Trash: what is counted there at the end is this test's own.
  QDir(Trash::homeTrashPath()).removeRecursively();
  const QString root = TestSupport::makeTempDir("shoot");
  QStringList folders;
  for (const char* name : {"Day 1", "Day 2", "婚礼"}) {
    const QString f = root + "/" + name;
    write(f + "/IMG_0001.jpg", QByteArray("jpeg-") + name);
    write(f + "/sub/.hidden", "h");
    write(f + "/sub/notes.txt", QByteArray(5000, 'n'));
    folders << f;
  }
  const auto before = tree(root);
  FoldCardDeleteHistoryManager history;
  int deleted = 0, restored = 0;
  FoldCardKeyboardHandler keys(selection, history, [&] { ++deleted; }, [&] { ++restored; });
  QStringList told;
  keys.tellRestoreFailure = [&](const QString& message) { told << message; };
  int asked = 0;
  keys.confirmDelete = [&](int count) {
    asked = count;
    return true;
  };

  // Nothing selected: no question, yet the key is taken.
  EXPECT_TRUE(press(keys, Qt::Key_Delete, {}));
  EXPECT_EQ(asked, 0);

  selection.toggleSelectionMode();
  for (const QString& f : folders) selection.toggleSelection(QUrl::fromLocalFile(f));
  selection.toggleSelection(QUrl::fromLocalFile(root + "/gone"));  // cannot be moved
  TestSupport::LogCapture log;
  EXPECT_TRUE(press(keys, Qt::Key_D, "d"));
  EXPECT_EQ(asked, 4);
  for (const QString& f : folders) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
  TestSupport::spin(20);
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(log.contains("✅ 成功删除 3 个文件夹"));
  EXPECT_EQ(history.deleteHistory->size(), 3);
  EXPECT_TRUE(selection.selectedFolders->isEmpty());
  EXPECT_TRUE(selection.isSelectionMode);

  // A stranger in the Trash with the same name as the newest is left where it is.
  const QString newest = history.deleteHistory->first().originalPath;
  const QString decoy = root + "/decoy/" + QFileInfo(newest).fileName();
  write(decoy + "/other.txt", "other");
  ASSERT_TRUE(AllowBlocking::call([&] { return Trash::moveToTrash(decoy); }));

  // Another program's folder now at the old place: the restore refuses, says
  // why and where ours stays, and the next press goes on to the older ones.
  write(newest + "/new.txt", "new");
  EXPECT_TRUE(press(keys, Qt::Key_Z, "z"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return told.size() == 1; }));
  EXPECT_EQ(restored, 0);
  EXPECT_TRUE(told[0].contains("目标位置已存在同名项目")) << told[0].toStdString();
  EXPECT_TRUE(told[0].contains("文件夹仍在回收站中")) << told[0].toStdString();
  EXPECT_EQ(history.deleteHistory->size(), 2);
  EXPECT_EQ(tree(newest).keys(), QStringList{"new.txt"});

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(press(keys, Qt::Key_Z, "z"));
    TestSupport::spin(20);
  }
  EXPECT_EQ(restored, 2);
  EXPECT_EQ(told.size(), 1);
  EXPECT_TRUE(history.deleteHistory->isEmpty());
  ASSERT_TRUE(QDir(newest).removeRecursively());
  auto expected = before;
  for (const QString& name : before.keys())
    if (name.startsWith(QFileInfo(newest).fileName() + "/")) expected.remove(name);
  EXPECT_EQ(tree(root), expected);
  // The Trash holds the stranger and the one left there: restored items took their info entries along.
  const QStringList infos = QDir(Trash::homeTrashPath() + "/info").entryList({"*.trashinfo"}, QDir::Files);
  int mine = 0;
  for (const QString& f : folders)
    for (const QString& i : infos) mine += i.startsWith(QFileInfo(f).fileName()) ? 1 : 0;
  EXPECT_EQ(mine, 2);

  // An empty history takes "z" and does nothing.
  EXPECT_TRUE(press(keys, Qt::Key_Z, "z"));
}

TEST_F(FoldCards, QuickRestorePressesEachBringBackTheNextFolder) {
  const QString root = TestSupport::makeTempDir("quick");
  QStringList folders;
  for (const char* name : {"A", "B", "C", "D"}) {
    write(root + "/" + name + "/IMG_0001.jpg", name);
    folders << root + "/" + name;
  }
  FoldCardDeleteHistoryManager history;
  int restored = 0;
  FoldCardKeyboardHandler keys(selection, history, {}, [&] { ++restored; });
  keys.confirmDelete = [](int) { return true; };
  QStringList told;
  keys.tellRestoreFailure = [&](const QString& message) { told << message; };
  selection.toggleSelectionMode();
  for (const QString& f : folders) selection.toggleSelection(QUrl::fromLocalFile(f));
  press(keys, Qt::Key_D, "d");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return history.deleteHistory->size() == 4; }));
  QStringList newestFirst;
  for (const Info& info : history.deleteHistory.get()) newestFirst << info.originalPath;

  // The second newest cannot come back: a folder of another program's is at
  // its place. Its item went from the Trash under us for the third newest.
  write(newestFirst[1] + "/new.txt", "new");
  ASSERT_TRUE(QDir(history.deleteHistory->at(2).trashPath).removeRecursively());
  // Three presses before any restore has run: each takes the next record.
  for (int i = 0; i < 3; ++i) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
    EXPECT_TRUE(keys.handleKey(&event));
  }
  AllowBlocking::call([&] { return FoldCardTrash::waitForMoves(); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return history.deleteHistory->size() == 1 && told.size() == 2; }));
  EXPECT_EQ(restored, 1);
  EXPECT_TRUE(QFileInfo::exists(newestFirst[0] + "/IMG_0001.jpg"));
  EXPECT_TRUE(told[0].contains("目标位置已存在同名项目")) << told[0].toStdString();
  EXPECT_TRUE(told[1].contains("回收站中已没有这个文件夹")) << told[1].toStdString();
  // Neither blocks the oldest.
  EXPECT_EQ(history.deleteHistory->first().originalPath, newestFirst[3]);

  for (int i = 0; i < 2; ++i) {  // the second finds nothing left to take
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
    EXPECT_TRUE(keys.handleKey(&event));
  }
  AllowBlocking::call([&] { return FoldCardTrash::waitForMoves(); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return history.deleteHistory->isEmpty(); }));
  TestSupport::spin(20);
  EXPECT_EQ(restored, 2);
  EXPECT_EQ(told.size(), 2);
  EXPECT_TRUE(QFileInfo::exists(newestFirst[3] + "/IMG_0001.jpg"));
}

// Our Trash item gone: a folder standing at the name is ours only when proven
// so (another tool put ours back), never by its name; another program's
// folder there is told and left as it is, and the record moves on either way.
// An item put in our item's place in the Trash is not taken either.
TEST_F(FoldCards, AnUndoFindsItsOwnFolderNeverAnotherOfItsName) {
  enum class Then { emptiedAndAnotherMade, putBackByAnotherTool, replacedInTheTrash };
  const struct {
    Then then;
    bool restored;
    const char* told;  // part of the alert; empty: none
    const char* left;  // the one file at the old place afterwards
  } cases[] = {
      {Then::emptiedAndAnotherMade, false, "回收站中已没有这个文件夹", "theirs.txt"},
      {Then::putBackByAnotherTool, true, "", "IMG_0001.jpg"},
      {Then::replacedInTheTrash, false, "已被其他程序换过", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.then));
    const QString gamma = TestSupport::makeTempDir("gamma") + "/gamma";
    write(gamma + "/IMG_0001.jpg", "ours");
    FoldCardDeleteHistoryManager history;
    int restored = 0;
    FoldCardKeyboardHandler keys(selection, history, {}, [&] { ++restored; });
    keys.confirmDelete = [](int) { return true; };
    QStringList told;
    keys.tellRestoreFailure = [&](const QString& message) { told << message; };
    if (!selection.isSelectionMode) selection.toggleSelectionMode();
    selection.toggleSelection(QUrl::fromLocalFile(gamma));
    press(keys, Qt::Key_D, "d");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return history.deleteHistory->size() == 1; }));
    const QString inTrash = history.deleteHistory->first().trashPath;
    const QString info = *Trash::infoPathFor(inTrash);

    switch (c.then) {
      case Then::emptiedAndAnotherMade:
        ASSERT_TRUE(QDir(inTrash).removeRecursively() && QFile::remove(info));
        write(gamma + "/theirs.txt", "another program's");
        break;
      case Then::putBackByAnotherTool:
        ASSERT_TRUE(QDir().rename(inTrash, gamma) && QFile::remove(info));
        break;
      case Then::replacedInTheTrash:  // its entry still names our folder's place
        ASSERT_TRUE(QDir(inTrash).removeRecursively());
        write(inTrash + "/theirs.txt", "another program's");
        break;
    }
    EXPECT_TRUE(press(keys, Qt::Key_Z, "z"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return history.deleteHistory->isEmpty(); }));
    TestSupport::spin(20);
    EXPECT_EQ(restored, c.restored ? 1 : 0);
    if (QString(c.told).isEmpty()) {
      EXPECT_TRUE(told.isEmpty()) << told.join(' ').toStdString();
    } else {
      ASSERT_EQ(told.size(), 1);
      EXPECT_TRUE(told[0].contains(c.told)) << told[0].toStdString();
      EXPECT_TRUE(told[0].contains("这一项已从撤销记录中移除")) << told[0].toStdString();
    }
    EXPECT_EQ(tree(gamma).keys(), QString(c.left).isEmpty() ? QStringList() : QStringList{c.left});
  }
}

// A folder that cannot leave its parent (made immutable, as with chattr +i
// on the home folder): the person is told which folder stayed and why; it
// keeps its card, selected, and gets no undo record.
TEST_F(FoldCards, ARefusedDeleteIsToldWithTheFolderAndTheReason) {
  std::optional<TestSupport::Immutable> locked;
  TestSupport::runAsOrdinaryUser(
      [&](const QString& folder) {
        const QString home = folder + "/home";
        write(home + "/Day 1/IMG_0001.jpg", "a");
        if (::geteuid() != 0) return;
        for (const QString& path : {home, home + "/Day 1", home + "/Day 1/IMG_0001.jpg"}) {
          ASSERT_EQ(::chown(QFile::encodeName(path).constData(), TestSupport::ordinaryUid(), TestSupport::ordinaryGid()), 0);
        }
        locked.emplace(home);
      },
      [&](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "making a folder immutable needs the test run as root";
        const QString home = folder + "/home";
        const QUrl day = QUrl::fromLocalFile(home + "/Day 1");
        FoldCardDeleteHistoryManager history;
        int deleted = 0;
        FoldCardKeyboardHandler keys(selection, history, [&] { ++deleted; }, {});
        keys.confirmDelete = [](int) { return true; };
        QStringList told;
        keys.tellDeleteFailure = [&](const QString& message) { told << message; };
        selection.toggleSelectionMode();
        selection.toggleSelection(day);
        EXPECT_TRUE(press(keys, Qt::Key_D, "d"));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !told.isEmpty(); }));
        EXPECT_EQ(told, QStringList{"文件夹“Day 1”未能移到回收站：无法从文件夹“" + home +
                                    "”中移出（它被设为不可修改（不可变属性），任何用户都不能写入）"});
        EXPECT_TRUE(QFileInfo::exists(home + "/Day 1/IMG_0001.jpg"));
        EXPECT_EQ(deleted, 0);
        EXPECT_TRUE(history.deleteHistory->isEmpty());
        EXPECT_EQ(selection.selectedFolders.get(), QSet<QUrl>{day});
      });
}

// An undo the folder it goes back into refuses says which folder refuses.
TEST_F(FoldCards, ARefusedRestoreNamesTheFolderThatRefuses) {
  TestSupport::runAsOrdinaryUser([&] {
    const QString home = TestSupport::makeTempDir("restore");
    write(home + "/Day 1/IMG_0001.jpg", "a");
    FoldCardDeleteHistoryManager::DeletedFolderInfo info;
    info.originalPath = home + "/Day 1";
    info.folderURL = QUrl::fromLocalFile(info.originalPath);
    const auto inTrash = AllowBlocking::call([&] { return FoldCardTrash::moveFolderToTrash(info.folderURL, &info.moved); });
    ASSERT_TRUE(inTrash.has_value());
    info.trashPath = *inTrash;
    ASSERT_TRUE(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto outcome = AllowBlocking::call([&] { return FoldCardTrash::restoreFolderFromTrash(info); });
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(outcome.restored);
    EXPECT_FALSE(outcome.movesOn);
    EXPECT_EQ(outcome.why, "文件夹“" + home + "”不能写入（没有权限）");
    EXPECT_TRUE(QFileInfo::exists(*inTrash));
  });
}

TEST_F(FoldCards, KeysAndConfirmation) {
  FoldCardDeleteHistoryManager history;
  FoldCardKeyboardHandler keys(selection, history, {}, {});
  int asked = 0;
  keys.confirmDelete = [&](int) {
    ++asked;
    return false;  // "取消"
  };
  const QString root = TestSupport::makeTempDir("keys");
  QDir().mkpath(root + "/keep");
  selection.toggleSelectionMode();
  selection.toggleSelection(QUrl::fromLocalFile(root + "/keep"));
  struct Row {
    int key;
    QString text;
    Qt::KeyboardModifiers modifiers;
    bool handled;
  };
  const QList<Row> rows = {{Qt::Key_Delete, {}, {}, true},       {Qt::Key_Backspace, {}, {}, true},
                           {Qt::Key_D, "D", Qt::ShiftModifier, true}, {Qt::Key_D, "\x04", Qt::ControlModifier, false},
                           {Qt::Key_Z, "\x1a", Qt::ControlModifier, false}, {Qt::Key_X, "x", {}, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(press(keys, r.key, r.text, r.modifiers), r.handled);
  }
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(QFileInfo::exists(root + "/keep"));
  EXPECT_EQ(selection.selectedFolders->size(), 1);

  EXPECT_TRUE(press(keys, Qt::Key_Escape, {}));
  EXPECT_FALSE(selection.isSelectionMode);
  EXPECT_TRUE(selection.selectedFolders->isEmpty());
  EXPECT_FALSE(press(keys, Qt::Key_Escape, {}));  // passed on outside selection mode
}

// The question itself: where the folders go, under a short title bar.
TEST_F(FoldCards, TheDeleteQuestionSaysWhereTheFoldersGo) {
  ModalBoxReader boxes;
  QStringList& seen = boxes.seen;
  EXPECT_FALSE(FoldCardKeyboardHandler::showDeleteConfirmation(2));
  EXPECT_EQ(seen, (QStringList{"QEL", "确认删除", "确定要删除选中的 2 个文件夹吗？\n文件夹将被移动到回收站。"}));
}

TEST_F(FoldCards, TwelveFoldersAtOnceKeepTheTenMovedLast) {
  const QString root = TestSupport::makeTempDir("twelve");
  FoldCardDeleteHistoryManager history;
  FoldCardKeyboardHandler keys(selection, history, {}, {});
  keys.confirmDelete = [](int) { return true; };
  selection.toggleSelectionMode();
  for (int i = 0; i < 12; ++i) {
    QDir().mkpath(root + QStringLiteral("/f%1").arg(i));
    selection.toggleSelection(QUrl::fromLocalFile(root + QStringLiteral("/f%1").arg(i)));
  }
  keys.requestDelete();
  AllowBlocking::call([&] { return FoldCardTrash::waitForMoves(); });
  TestSupport::waitUntil([&] { return history.deleteHistory->size() >= 10; });  // answers come back on the main queue
  EXPECT_EQ(history.deleteHistory->size(), 10);
  EXPECT_EQ(storedHistory().size(), 10);
  EXPECT_TRUE(QDir(root).isEmpty());
}
