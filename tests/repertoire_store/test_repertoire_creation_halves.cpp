// A creation split between a worker (the bundle) and the GUI thread (the records).
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireNaming.h"
#include "repertoire/RepertoireStore.h"

namespace N = RepertoireNaming;

TEST(RepertoireCreationHalves, TheBundleHalfRecordsNothingTheRecordHalfEverything) {
  // Own defaults file and own center: the counts and the list below depend on this test alone and
  // need no clearing of the standard ones.
  UserDefaults defaults(TestSupport::makeTempDir() + "/defaults.plist");
  NotificationCenter center;
  int posts = 0;
  center.addObserver(RepertoireStore::kDidCreate, nullptr, [&](const Notification&) { ++posts; });
  RepertoireStore store(defaults, center);
  const QString folder = TestSupport::makeTempDir();

  // Runs on a pool thread with the folder copied in; result() blocks until it has finished, so the
  // checks below cannot race with the creation.
  auto made = QtConcurrent::run([folder] {
                return N::createRepertoireBundle(KelvraBundleManager::shared(), folder, "STREET_1", ".kelvra",
                                                 "STREET");
              }).result();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, folder + "/STREET_1.kelvra");
  EXPECT_TRUE(KelvraBundleManager::shared().isBundle(*made));
  EXPECT_EQ(KelvraBundleManager::shared().readMetadata(*made)->description.value_or(""), "Repertoire: STREET");
  // The bundle is on disk by now, yet neither list nor observer knows of it: recording is left to
  // the second half.
  EXPECT_TRUE(store.repertoireEntries().isEmpty());
  EXPECT_EQ(posts, 0);
  // The name is taken by the bundle just made, so the second attempt gives no path. The next one
  // is turned down because its name would climb out of the folder.
  EXPECT_FALSE(N::createRepertoireBundle(KelvraBundleManager::shared(), folder, "STREET_1", ".kelvra", "STREET"));
  EXPECT_FALSE(N::createRepertoireBundle(KelvraBundleManager::shared(), folder, "../x", ".kelvra", ""));

  const QDateTime now = QDateTime::currentDateTime();
  // Starting at 4 shows that recording raises the stored number: 4 becomes 5, which is both
  // returned and stored. A counter restarted by mistake would give 1.
  defaults.set(N::sequenceKey(N::dayStamp(now)), 4);
  EXPECT_EQ(N::recordCreatedRepertoire(store, defaults, *made, "STREET", now), 5);
  EXPECT_EQ(N::storedSequence(defaults, N::dayStamp(now)), 5);
  ASSERT_EQ(store.repertoireEntries().size(), 1);
  EXPECT_EQ(store.repertoireEntries()[0].value("path"), *made);
  // The same moment serves for the day's counter key and the created date, so a test run across
  // midnight still compares equal.
  EXPECT_EQ(store.repertoireEntries()[0].value("createdDate"), RepertoireStore::isoDate(now));
  EXPECT_EQ(posts, 1);
}

TEST(RepertoireCreationHalves, BundledCategoryListsAreRegistered) {
  // Must come before the lookups, which open the two lists by their resource paths.
  N::ensureResources();
  EXPECT_TRUE(QFile::exists(N::kCategoryResource));
  EXPECT_TRUE(QFile::exists(N::kDeviceCategoryResource));
  // loadCategories falls back to the built-in list when a file is missing, so this equality alone
  // would not prove the resource is there; the exists checks above do. The device list is parsed
  // straight from its bytes, past any fallback.
  EXPECT_EQ(N::loadCategories(N::kCategoryResource), N::builtInCategories());
  EXPECT_EQ(N::deviceCategoriesFromJson([] {
              QFile f(N::kDeviceCategoryResource);
              return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }()),
            N::builtInDeviceCategories());
}

// Files made or moved after the screen that asked went must still reach the
// stored lists; only the screen's own answer is dropped.
TEST(RepertoireWorkOutlivingItsScreen, ACreationIsRecordedAndAnsweredOnlyWhileTheScreenLives) {
  UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
  const QString folder = TestSupport::makeTempDir();
  // Reads through a new store at each call, so it can be polled until the background creation has
  // reached the standard defaults.
  const auto listed = [](const QString& path) {
    for (const auto& entry : RepertoireStore().repertoireEntries())
      if (entry.value("path") == path) return true;
    return false;
  };

  int answers = 0;
  std::optional<QString> answered;
  qint64 count = -1;
  {
    QObject screen;
    // The screen dies at the end of this block, with no wait in between, so the result arrives
    // when there is nobody left to answer.
    N::createRepertoireInBackground(folder, "GONE_1", ".kelvra", "STREET", &screen,
                                    [&](const std::optional<QString>&, qint64, const QString&) { ++answers; });
  }
  // Polls the stored list because the callback, which must never run, cannot signal the end.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return listed(folder + "/GONE_1.kelvra"); }));

  QObject screen;
  // The same call with a screen that lives on: this one is recorded and answered, and its wait
  // also gives a stray answer to the first call time to show up.
  N::createRepertoireInBackground(folder, "KEPT_1", ".kelvra", "STREET", &screen,
                                  [&](const std::optional<QString>& made, qint64 n, const QString&) {
                                    answered = made;
                                    count = n;
                                  });
  // Only a successful creation puts a path into the optional; a refused one would leave it empty
  // and let the wait run out.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(*answered, folder + "/KEPT_1.kelvra");
  EXPECT_TRUE(listed(*answered));
  // Compared with the stored counter rather than a fixed number, since the day's count in the
  // standard defaults is not cleared and may start anywhere.
  EXPECT_EQ(count, N::storedSequence(UserDefaults::standard(), N::dayStamp()));
  EXPECT_EQ(answers, 0) << "the screen that went is never answered";
  UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
}

TEST(RepertoireWorkOutlivingItsScreen, ARenameMovesTheListsEvenWhenTheTileWent) {
  UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
  const QString folder = TestSupport::makeTempDir();
  const QString from = folder + "/OLD.kelvra", to = folder + "/NEW.kelvra";
  // The rename needs both sides in place: a real bundle to move on disk and a listed entry to
  // follow it.
  ASSERT_TRUE(KelvraBundleManager().createBundle(from));
  RepertoireStore().appendRepertoire(from, "STREET");

  int answers = 0;
  {
    QObject tile;
    RepertoireStore::renameBundleAsync(from, from, to, "NEW", &tile, [&](const QString&) { ++answers; });
  }
  // One entry carrying the new path means the old one was changed in place; an added second entry
  // would make the size 2 and fail.
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    const auto entries = RepertoireStore().repertoireEntries();
    return entries.size() == 1 && entries[0].value("path") == to;
  }));
  EXPECT_TRUE(QFileInfo(to).isDir());
  // Lets events run a little longer, so an answer sent after the list changed would be counted
  // before the zero is checked.
  TestSupport::spin(20);
  EXPECT_EQ(answers, 0);
  UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
}
