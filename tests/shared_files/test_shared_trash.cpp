// Another program between two of our steps, on the Trash: after our delete,
// a Trash tool or the file manager restores, removes, replaces or rewrites
// what lies under our item's name; our undo then moves nothing of theirs,
// says why it did not restore, and goes on to the file deleted before.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>
#include <functional>

#include "SharedFilesTree.h"
#include "TestSupport.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/Trash.h"
#include "services/files/FileActionWorker.h"
#include "services/navigation/BrowseSession.h"
#include "state/QELModeState.h"

namespace {

const QString kSharedTrashPrefix = QStringLiteral("Shared trash - ");

void sharedTrashSettle() {
  ASSERT_TRUE(FileActionWorker::waitForPending(5000));
  bool done = false;
  Dispatch::mainAsync([&done] { done = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
}

// What the other program finds: our item in the Trash and its folder.
struct SharedTrashScene {
  QString folder;  // where the pictures are
  QString item;    // our newest item in the Trash
  QString info;    // its entry
  QString other;   // another folder of the user's
};

void sharedTrashPut(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  ASSERT_TRUE(TestSupport::writeBytes(path, bytes)) << path.toStdString();
}

QByteArray sharedTrashEntry(const QString& original) {
  return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(original, "/") + "\nDeletionDate=2026-05-01T10:00:00\n";
}

}  // namespace

TEST(SharedFiles, TheTrashBetweenOurDeleteAndOurUndo) {
  ASSERT_TRUE(Trash::homeTrashPath().startsWith(TestSupport::sandboxRoot()));
  const struct {
    const char* what;
    std::function<void(const SharedTrashScene&)> theirStep;
    QString told;  // in the refusal
  } cases[] = {
      {"removed, then an unrelated same-named file trashed under its name",
       [](const SharedTrashScene& s) {
         ASSERT_TRUE(QFile::remove(s.item) && QFile::remove(s.info));
         sharedTrashPut(s.item, "unrelated picture");
         sharedTrashPut(s.info, sharedTrashEntry(s.other + "/same.jpg"));
       },
       "来自别处"},
      {"replaced under our entry",
       [](const SharedTrashScene& s) {
         ASSERT_TRUE(QFile::remove(s.item));
         sharedTrashPut(s.item, "another picture, longer than ours");
       },
       "已被其他程序换过"},
      {"restored, and the new file at that path trashed again",
       [](const SharedTrashScene& s) {
         ASSERT_TRUE(QFile::remove(s.item) && QFile::remove(s.info));
         sharedTrashPut(s.item, "a newer picture of that name");
         sharedTrashPut(s.info, sharedTrashEntry(QFileInfo(s.folder).canonicalFilePath() + "/same.jpg"));
       },
       "已被其他程序换过"},
      {"its entry rewritten with a path we never write",
       [](const SharedTrashScene& s) {
         sharedTrashPut(s.info, "[Trash Info]\nPath=%FF%FE/same.jpg\nDeletionDate=2026-05-01T10:00:00\n");
       },
       "来源不明"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QELModeState state;
    SharedTrashScene scene;
    scene.folder = TestSupport::makeTempDir("shoot");
    scene.other = TestSupport::makeTempDir("other");
    const QStringList names{"older.jpg", "same.jpg", "keep.jpg"};
    for (const QString& name : names) sharedTrashPut(scene.folder + "/" + name, "picture " + name.toUtf8());
    state.setImageFiles(names);
    state.originalFolderPath = scene.folder;
    state.folderBookmarkData = Bookmark::create(scene.folder);
    BrowseSession session(state);
    QStringList told;
    QObject::connect(&session, &BrowseSession::restoreFailed, [&](const QString& message) { told << message; });

    // Our steps: two deletes, the newest last.
    state.selectedImageIndex = 0;
    session.deleteSelected(kSharedTrashPrefix);
    sharedTrashSettle();
    state.selectedImageIndex = 0;
    session.deleteSelected(kSharedTrashPrefix);
    sharedTrashSettle();
    ASSERT_EQ(state.deletedFilesHistory->size(), 2);
    scene.item = state.deletedFilesHistory->first().trashFileURL->toLocalFile();
    scene.info = *Trash::infoPathFor(scene.item);

    c.theirStep(scene);
    const auto folderBefore = SharedFilesTree::filesBelow(scene.folder);
    const auto theirsBefore = SharedFilesTree::filesBelow(scene.other);
    const QByteArray itemBefore = TestSupport::readBytes(scene.item);
    const QByteArray infoBefore = TestSupport::readBytes(scene.info);

    // Our undo: refused and told; nothing of theirs moved or rewritten.
    TestSupport::LogCapture log;
    session.restoreLastDeleted(kSharedTrashPrefix);
    sharedTrashSettle();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(c.told)) << told[0].toStdString();
    EXPECT_FALSE(log.contains("FileDeleteService - 成功恢复文件: same.jpg"));
    EXPECT_EQ(SharedFilesTree::filesBelow(scene.folder), folderBefore);
    EXPECT_EQ(SharedFilesTree::filesBelow(scene.other), theirsBefore);
    EXPECT_EQ(TestSupport::readBytes(scene.item), itemBefore);
    EXPECT_EQ(TestSupport::readBytes(scene.info), infoBefore);
    EXPECT_EQ(QFileInfo::exists(scene.info), !infoBefore.isEmpty());

    // The entry left the undo history: the next undo brings the older file.
    ASSERT_EQ(state.deletedFilesHistory->size(), 1);
    session.restoreLastDeleted(kSharedTrashPrefix);
    sharedTrashSettle();
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(TestSupport::readBytes(scene.folder + "/older.jpg"), "picture older.jpg");
    EXPECT_TRUE(state.deletedFilesHistory->isEmpty());
    EXPECT_TRUE(state.imageFiles->contains("older.jpg"));
  }
}
