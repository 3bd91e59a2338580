// The stored set of enabled browse modes: a JSON array of their numbers.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include "TestThread.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "settings/BrowseModeSettings.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {
const QString kKey = QLatin1String(BrowseModeSettings::kEnabledModesKey);
QString storePath() { return QDir(TestSupport::makeTempDir("modes")).filePath("defaults.plist"); }

// Order and duplicates vanish in the set, and unreadable JSON also gives an empty one, so a check
// for a stored empty array must compare the raw bytes.
QSet<int> storedNumbers(UserDefaults& store) {
  QSet<int> out;
  for (const QJsonValue& v : QJsonDocument::fromJson(store.data(kKey)).array()) out.insert(v.toInt());
  return out;
}
}  // namespace

TEST(BrowseModeSettings, StoredValuesAreReadStrictly) {
  using M = AppMode;
  const QSet<M> all{M::classic, M::corvant, M::corvantRoll, M::waterfallTamblor, M::creative};
  // An absent or unreadable value enables all modes, while a readable array is taken at its word,
  // even when empty. Integers that name no mode, such as 7 or -1, are dropped without spoiling the
  // rest, and 2.0 counts as 2.
  const struct {
    const char* stored;  // nullptr: absent
    QSet<M> modes;
  } cases[] = {
      {nullptr, all},
      {"[2,7,11,11]", {M::corvant, M::creative}},
      {"[]", {}},
      {"[1,\"4\"]", all},      // not all integers: unreadable
      {"[1.5]", all},
      {"{\"a\":1}", all},
      {"not json", all},
      {"[null,1]", all},
      {"[1e300]", all},  // beyond 64 bits: not an integer
      {"[-1,1,2.0]", {M::classic, M::corvant}},
      // The largest 64-bit integer is one, merely no mode.
      {"[1,9223372036854775807]", {M::classic}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    UserDefaults store(storePath());
    // Stored before the settings are built, so that they start from this value.
    if (c.stored) store.set(kKey, QByteArray(c.stored));
    BrowseModeSettings settings(store);
    EXPECT_EQ(settings.enabledModes.get(), c.modes);
  }
}

TEST(BrowseModeSettings, SwitchingSavesAtOnceAndAllMayBeOff) {
  UserDefaults store(storePath());
  store.set(kKey, QByteArray("[2,7,11,11]"));
  BrowseModeSettings settings(store);
  // Loading leaves 2 and 11, and adding classic writes 1, 2 and 11; the unknown 7 is gone from the
  // store.
  settings.setEnabled(AppMode::classic, true);
  EXPECT_EQ(storedNumbers(store), (QSet<int>{1, 2, 11}));
  for (AppMode m : AppModes::allCases()) settings.setEnabled(m, false);
  EXPECT_EQ(store.data(kKey), QByteArray("[]"));
  // A second instance reads the empty array back as no modes, not as the default of all.
  EXPECT_TRUE(BrowseModeSettings(store).enabledModes->isEmpty());
}
