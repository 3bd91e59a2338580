// The creative mode's stored switch: filled in once when missing, kept when
// present in any type, written on every set.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "TestThread.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "settings/Mode11Preferences.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {
const QString kKey = QString::fromLatin1(Mode11Preferences::kVisionIndexKey);

QString storePath() { return QDir(TestSupport::makeTempDir("prefs")).filePath("defaults.plist"); }
}  // namespace

TEST(Mode11Preferences, InitialValueFromTheStore) {
  {  // Missing: written as true, and kept in the file.
    const QString path = storePath();
    UserDefaults store(path);
    QSignalSpy writes(&store, &UserDefaults::changed);
    Mode11Preferences prefs(store);
    EXPECT_TRUE(prefs.isVisionIndexEnabled);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(UserDefaults(path).object(kKey), QVariant(true));
  }
  // Present in any type: read as the store's Bool, never rewritten.
  const std::tuple<QVariant, bool> rows[] = {{false, false}, {true, true}, {QString("no"), false},
                                             {QString("yes"), true}, {qlonglong(0), false}, {qlonglong(2), true}};
  for (const auto& [stored, expected] : rows) {
    SCOPED_TRACE(stored.toString().toStdString());
    UserDefaults store(storePath());
    store.set(kKey, stored);
    QSignalSpy writes(&store, &UserDefaults::changed);
    Mode11Preferences prefs(store);
    EXPECT_EQ(prefs.isVisionIndexEnabled.get(), expected);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(store.object(kKey), UserDefaults::normalized(stored));
  }
}

TEST(Mode11Preferences, EverySetPublishesThenWrites) {
  const QString path = storePath();
  UserDefaults store(path);
  store.set(kKey, QString("yes"));
  Mode11Preferences prefs(store);
  std::vector<std::pair<bool, QVariant>> seen;  // published value, stored value at that moment
  QObject::connect(&prefs, &Observable::changed, [&](int field) {
    EXPECT_EQ(field, int(Mode11Preferences::Field::isVisionIndexEnabled));
    seen.emplace_back(prefs.isVisionIndexEnabled.get(), store.object(kKey));
  });
  QSignalSpy writes(&store, &UserDefaults::changed);

  prefs.setIsVisionIndexEnabled(true);  // unchanged value: told and written again, now as a Bool
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(true, QVariant(QString("yes"))));
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(store.object(kKey), QVariant(true));

  prefs.setIsVisionIndexEnabled(false);
  EXPECT_EQ(seen.back(), std::make_pair(false, QVariant(true)));
  EXPECT_EQ(writes.count(), 2);
  EXPECT_EQ(UserDefaults(path).object(kKey), QVariant(false));
  // A later launch keeps it.
  UserDefaults again(path);
  EXPECT_FALSE(Mode11Preferences(again).isVisionIndexEnabled);
}
