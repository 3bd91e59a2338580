// A creation split between a worker (the bundle) and the GUI thread (the records).
#include <gtest/gtest.h>

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireNaming.h"
#include "repertoire/RepertoireStore.h"

namespace N = RepertoireNaming;

TEST(RepertoireCreationHalves, TheBundleHalfRecordsNothingTheRecordHalfEverything) {
  UserDefaults defaults(TestSupport::makeTempDir() + "/defaults.plist");
  NotificationCenter center;
  int posts = 0;
  center.addObserver(RepertoireStore::kDidCreate, nullptr, [&](const Notification&) { ++posts; });
  RepertoireStore store(defaults, center);
  const QString folder = TestSupport::makeTempDir();

  auto made = QtConcurrent::run([folder] {
                return N::createRepertoireBundle(KelvraBundleManager::shared(), folder, "STREET_1", ".kelvra",
                                                 "STREET");
              }).result();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, folder + "/STREET_1.kelvra");
  EXPECT_TRUE(KelvraBundleManager::shared().isBundle(*made));
  EXPECT_EQ(KelvraBundleManager::shared().readMetadata(*made)->description.value_or(""), "Repertoire: STREET");
  EXPECT_TRUE(store.repertoireEntries().isEmpty());
  EXPECT_EQ(posts, 0);
  EXPECT_FALSE(N::createRepertoireBundle(KelvraBundleManager::shared(), folder, "STREET_1", ".kelvra", "STREET"));
  EXPECT_FALSE(N::createRepertoireBundle(KelvraBundleManager::shared(), folder, "../x", ".kelvra", ""));

  const QDateTime now = QDateTime::currentDateTime();
  defaults.set(N::sequenceKey(N::dayStamp(now)), 4);
  EXPECT_EQ(N::recordCreatedRepertoire(store, defaults, *made, "STREET", now), 5);
  EXPECT_EQ(N::storedSequence(defaults, N::dayStamp(now)), 5);
  ASSERT_EQ(store.repertoireEntries().size(), 1);
  EXPECT_EQ(store.repertoireEntries()[0].value("path"), *made);
  EXPECT_EQ(store.repertoireEntries()[0].value("createdDate"), RepertoireStore::isoDate(now));
  EXPECT_EQ(posts, 1);
}

TEST(RepertoireCreationHalves, BundledCategoryListsAreRegistered) {
  N::ensureResources();
  EXPECT_TRUE(QFile::exists(N::kCategoryResource));
  EXPECT_TRUE(QFile::exists(N::kDeviceCategoryResource));
  EXPECT_EQ(N::loadCategories(N::kCategoryResource), N::builtInCategories());
  EXPECT_EQ(N::deviceCategoriesFromJson([] {
              QFile f(N::kDeviceCategoryResource);
              return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }()),
            N::builtInDeviceCategories());
}
