/*
 * Follows a repertoire name from proposal to stored record. Picks are joined into a proposed name,
 * the patch functions change one part of a name already edited by hand, and the character and path
 * rules decide what becomes a file name. Creation ties these together: it checks name, extension
 * and folder, asks the bundle manager for the bundle, and only when that succeeds appends the
 * entry, raises the day's counter and posts once. The string rules are checked with tables of
 * cases; the creation tests use their own defaults file and center, so they leave the standard
 * ones alone.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireNaming.h"
#include "repertoire/RepertoireStore.h"

namespace N = RepertoireNaming;

namespace {
// Records the requests instead of touching the disk.
class RecordingManager : public KelvraBundleManager {
 public:
  // Stands in through the virtual call, so a test can see whether creation got as far as the
  // manager and with which path.
  std::optional<QString> createBundle(const QString& path, const std::optional<QString>& description,
                                      QString* why) override {
    if (fail && why) *why = "refused";
    requests << path;
    // The marker keeps a missing description apart from an empty one.
    descriptions << description.value_or("<none>");
    return fail ? std::nullopt : std::optional<QString>(path);
  }
  QStringList requests;
  QStringList descriptions;
  bool fail = false;
};

// The patch cases rely on these lists: PORTRAIT, STREET and PEOPLE must be known categories, and
// 135 and 120 known devices, or they would be treated as free text.
const QStringList kCategories = N::builtInCategories();
const QStringList kDevices = N::builtInDeviceCategories();
}  // namespace

TEST(RepertoireNaming, Proposal) {
  struct Case {
    N::Picks picks;
    QString name;
  };
  // Fields are category, device, date switch, number and day. Empty parts are left out along with
  // their underscore, the day counts only when switched on, and a number of 0 is dropped: device
  // 120 with number 0 gives 120_20250101. Default picks give an empty name.
  const QList<Case> cases = {
      {{}, ""},
      {{"", "", false, 1, "20250101"}, "1"},
      {{"PORTRAIT", "", false, 1, "20250101"}, "PORTRAIT_1"},
      {{"PORTRAIT", "135", true, 2, "20250101"}, "PORTRAIT_135_20250101_2"},
      {{"", "120", true, 0, "20250101"}, "120_20250101"},
  };
  for (const Case& c : cases) EXPECT_EQ(N::proposedName(c.picks), c.name);
}

TEST(RepertoireNaming, PatchesOfAnEditedName) {
  struct Case {
    QString kind;  // "c" category, "d" device, "d+"/"d-" date on/off
    QString name;
    QString value;
    QString result;
  };
  // A known category at the front is replaced or removed; otherwise the new one goes in front, so
  // my_trip becomes PEOPLE_my_trip. A device belongs right behind a leading category, or first
  // when there is none. Clearing a device works only behind a category, which is why 135_x stays
  // as it is.
  const QList<Case> cases = {
      {"c", "PORTRAIT_X", "STREET", "STREET_X"},
      {"c", "STREET_X", "", "X"},
      {"c", "my_trip", "PEOPLE", "PEOPLE_my_trip"},
      {"c", "", "PORTRAIT", "PORTRAIT_"},
      {"c", "my_trip", "", "my_trip"},
      {"d", "PEOPLE_my_trip", "135", "PEOPLE_135_my_trip"},
      {"d", "PEOPLE", "135", "PEOPLE_135"},
      {"d", "PEOPLE_135_x", "120", "PEOPLE_120_x"},
      {"d", "PEOPLE_135_x", "", "PEOPLE_x"},
      {"d", "PEOPLE_x", "", "PEOPLE_x"},
      {"d", "135_x", "120", "120_x"},
      {"d", "x", "120", "120_x"},
      {"d", "135_x", "", "135_x"},
      {"d+", "PORTRAIT_135", "", "PORTRAIT_20250101_135"},
      {"d+", "PORTRAIT_20240101_2", "", "PORTRAIT_20250101_2"},
      {"d+", "A_123456789", "", "A_202501019"},
      {"d+", "", "", "_20250101"},
      {"d-", "PORTRAIT_20240101_2", "", "PORTRAIT_2"},
      {"d-", "20240101_PORTRAIT", "", "20240101_PORTRAIT"},
      {"d-", "A_20240101", "", "A"},
  };
  // Date cases look for an underscore followed by eight digits. A_123456789 matches on its first
  // eight digits and keeps the last, giving A_202501019; 20240101_PORTRAIT has no underscore
  // before the digits, so switching the date off leaves it alone. Without a match the day goes in
  // behind the first part.
  for (const Case& c : cases) {
    QString out;
    // Kinds other than c and d go to the date patch, which ignores the value column and inserts a
    // fixed day.
    if (c.kind == "c") out = N::patchCategory(c.name, c.value, kCategories);
    else if (c.kind == "d") out = N::patchDeviceCategory(c.name, c.value, kCategories, kDevices);
    else out = N::patchDate(c.name, c.kind == "d+", "20250101");
    EXPECT_EQ(out, c.result) << c.kind.toStdString() << " " << c.name.toStdString();
  }
}

TEST(RepertoireNaming, CharacterRule) {
  // Blank names, the two dot names even with spaces around them, and path or wildcard characters
  // are refused. A name may not already end in a bundle extension, but that check is
  // case-sensitive, so x.KELVRA passes. Three dots are an ordinary name.
  const QList<QPair<QString, bool>> cases = {
      {"PORTRAIT_1", true}, {"my trip", true}, {"a.b", true}, {".hidden", true}, {"人像-1", true},
      {"", false},          {"   ", false},     {"\t\n", false}, {".", false},       {"..", false},
      {" .. ", false},      {"a/b", false},    {"a\\b", false},  {"a:b", false},     {"a*b", false},
      {"a?b", false},       {"a\"b", false},   {"a<b", false},   {"a>b", false},     {"a|b", false},
      {"x.kelvra", false},  {"x.zelmar", false}, {"x.KELVRA", true}, {"...", true},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(N::isCreationNameValid(name), valid) << name.toStdString();
  // The bare character rule looks at characters only: it lets a single dot through, which the full
  // creation check above refuses.
  EXPECT_TRUE(N::passesCharacterRule("."));
  EXPECT_FALSE(N::passesCharacterRule("a|b"));
}

TEST(RepertoireNaming, RenamedPath) {
  // Keeps the folder and the last extension and swaps what lies between. The extension is added
  // even when the new name brings its own, giving x.kelvra.zelmar, and a path without one ends in
  // a bare dot.
  const QList<std::tuple<QString, QString, QString>> cases = {
      {"/a/b/Old.kelvra", "New", "/a/b/New.kelvra"},
      {"/a/b/Old.zelmar", "x.kelvra", "/a/b/x.kelvra.zelmar"},
      {"/a/b/NoExt", "New", "/a/b/New."},
      {"/Old.kelvra", "New", "/New.kelvra"},
  };
  for (const auto& [current, name, result] : cases) EXPECT_EQ(N::renamedPath(current, name), result);
}

TEST(RepertoireNaming, CategoryResources) {
  // Categories sit in an object under a key, device categories in a bare array. An empty array is
  // a valid, empty list and differs from a failed parse, which gives no value.
  EXPECT_EQ(N::categoriesFromJson(R"({"categories":["A","B"]})"), QStringList({"A", "B"}));
  EXPECT_EQ(N::categoriesFromJson(R"({"categories":[]})"), QStringList());
  EXPECT_EQ(N::deviceCategoriesFromJson(R"(["135","Lomo"])"), QStringList({"135", "Lomo"}));
  // Parsing is all or nothing: a single element that is not a string rejects the whole list
  // instead of shortening it.
  for (const QByteArray& bad : {QByteArray(), QByteArray("["), QByteArray(R"(["A"])"), QByteArray(R"({"x":[]})"),
                               QByteArray(R"({"categories":["A",1]})"), QByteArray(R"({"categories":"A"})")})
    EXPECT_FALSE(N::categoriesFromJson(bad).has_value()) << bad.constData();
  for (const QByteArray& bad : {QByteArray(R"({"categories":["A"]})"), QByteArray(R"(["A",null])"), QByteArray("x")})
    EXPECT_FALSE(N::deviceCategoriesFromJson(bad).has_value()) << bad.constData();

  const QString dir = TestSupport::makeTempDir();
  // The loaders, unlike the parsers, always have an answer here: a missing file yields the
  // built-in list.
  EXPECT_EQ(N::loadCategories(dir + "/missing.json"), N::builtInCategories());
  EXPECT_EQ(N::loadDeviceCategories(dir + "/missing.json").size(), 12);
  QFile f(dir + "/device_category.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"(["6x6"])");
  // Closing flushes the buffered text, so the loader opens a complete file.
  f.close();
  EXPECT_EQ(N::loadDeviceCategories(f.fileName()), QStringList({"6x6"}));
}

TEST(RepertoireNaming, DailyCounter) {
  UserDefaults defaults(TestSupport::makeTempDir() + "/defaults.plist");
  EXPECT_EQ(N::dayStamp(QDateTime(QDate(2025, 1, 2), QTime(23, 0))), "20250102");
  EXPECT_EQ(N::sequenceKey("20250102"), "QEL_RepertoireSequence_20250102");
  // A day never counted reads as 0, so its first increment gives 1.
  EXPECT_EQ(N::storedSequence(defaults, "20250102"), 0);
  EXPECT_EQ(N::incrementSequence(defaults, "20250102"), 1);
  EXPECT_EQ(N::incrementSequence(defaults, "20250102"), 2);
  // The value is stored as a 64-bit integer under the day's own key, so the next day begins at 0
  // without any reset.
  EXPECT_EQ(defaults.object("QEL_RepertoireSequence_20250102"), QVariant(qlonglong(2)));
  EXPECT_EQ(N::storedSequence(defaults, "20250103"), 0);
}

TEST(RepertoireNaming, CreationRecordsTheBundle) {
  UserDefaults defaults(TestSupport::makeTempDir() + "/defaults.plist");
  NotificationCenter center;
  int posts = 0;
  center.addObserver(RepertoireStore::kDidCreate, nullptr, [&](const Notification&) { ++posts; });
  RepertoireStore store(defaults, center);
  const QDateTime now = QDateTime::currentDateTime();
  const QString today = N::dayStamp(now);
  defaults.set(N::sequenceKey(today), 2);

  // The name carries the stored number as it is, here 2, and the successful creation then raises
  // it to 3 for the next proposal.
  const QString name = N::proposedName({"PORTRAIT", "135", true, N::storedSequence(defaults, today), today});
  EXPECT_EQ(name, "PORTRAIT_135_" + today + "_2");
  const QString folder = TestSupport::makeTempDir();
  const auto made = N::createRepertoire(KelvraBundleManager::shared(), store, defaults, folder, name, ".kelvra",
                                        "PORTRAIT", now);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, folder + "/" + name + ".kelvra");
  EXPECT_TRUE(KelvraBundleManager::shared().isBundle(*made));
  EXPECT_EQ(N::storedSequence(defaults, today), 3);
  EXPECT_EQ(posts, 1);
  const auto entries = store.repertoireEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].value("path"), *made);
  EXPECT_EQ(entries[0].value("category"), "PORTRAIT");
  EXPECT_EQ(entries[0].value("createdDate"), RepertoireStore::isoDate(now));

  // Same name again: the manager refuses, nothing is recorded.
  EXPECT_FALSE(N::createRepertoire(KelvraBundleManager::shared(), store, defaults, folder, name, ".kelvra",
                                   "PORTRAIT", now));
  // A refused creation must not use up a number, or the day's names would show gaps.
  EXPECT_EQ(N::storedSequence(defaults, today), 3);
  EXPECT_EQ(store.repertoireEntries().size(), 1);
  EXPECT_EQ(posts, 1);
}

TEST(RepertoireNaming, UnusableNamesNeverReachTheDisk) {
  UserDefaults defaults(TestSupport::makeTempDir() + "/defaults.plist");
  NotificationCenter center;
  RepertoireStore store(defaults, center);
  RecordingManager manager;
  const QString folder = TestSupport::makeTempDir(QStringLiteral("f"));
  // Each of these must be turned down before the manager is asked; the empty request list below
  // proves it for the whole group, along with the unknown extension and the empty folder.
  for (const QString name : {".", "..", "../up", "a/b", "", " ", "x.kelvra", "a:b"})
    EXPECT_FALSE(N::createRepertoire(manager, store, defaults, folder, name, ".kelvra", "")) << name.toStdString();
  EXPECT_FALSE(N::createRepertoire(manager, store, defaults, folder, "ok", ".txt", ""));
  EXPECT_FALSE(N::createRepertoire(manager, store, defaults, "", "ok", ".kelvra", ""));
  EXPECT_TRUE(manager.requests.isEmpty());

  // A folder given with a trailing slash must not lead to a doubled one in the path.
  ASSERT_TRUE(N::createRepertoire(manager, store, defaults, folder + "/", "ok", ".zelmar", ""));
  EXPECT_EQ(manager.requests, QStringList({folder + "/ok.zelmar"}));
  EXPECT_EQ(manager.descriptions, QStringList({"Repertoire: "}));
  // The entry exists although this manager made nothing on disk: recording goes by the path the
  // manager returns.
  EXPECT_EQ(store.repertoireEntries()[0].value("category"), "");
}
