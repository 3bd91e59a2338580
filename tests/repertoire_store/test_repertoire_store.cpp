/*
 * Checks how the store keeps two lists in the defaults, the known repertoires and the toolbar
 * slots that point at them, and which notifications follow a change. Tests write raw lists into a
 * private defaults file, call the store, then read back the entries and the post counts. Slots and
 * repertoires are matched by path, so removing, renaming or moving a bundle has to keep both lists
 * in step. Paths are mostly made up, since the store changes its lists without looking at the
 * disk; only adding existing bundles needs real ones. The last tests cover the text helpers for
 * sizes, names and positions.
 */
#include <gtest/gtest.h>

#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireStore.h"

namespace {

using Entry = RepertoireStore::Entry;

// Positions are stored as text, which is why tests can plant empty or unreadable ones.
Entry slot(const QString& position, const QString& path) {
  return Entry{{"position", position}, {"filePath", "/r/" + path + ".kelvra"}, {"fileName", path}};
}

// The same slot as a variant map, for lists that mix valid slots with other kinds of values.
QVariantMap slotMap(const QString& position, const QString& path) {
  return {{"position", position}, {"filePath", "/r/" + path + ".kelvra"}, {"fileName", path}};
}

QString p(const QString& name) { return "/r/" + name + ".kelvra"; }

// "A1 D2 C3": each slot's name and position, in stored order.
QString describe(const QList<Entry>& items) {
  QStringList parts;
  for (const Entry& e : items) parts << e.value("fileName") + e.value("position");
  return parts.join(' ');
}

// Private defaults file and notification center per test, with post counts.
class RepertoireStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = std::make_unique<UserDefaults>(TestSupport::makeTempDir() + "/defaults.plist");
    store = std::make_unique<RepertoireStore>(*defaults, center);
    // Both observers also check that these posts carry no object and no user info: they only say
    // that a list changed, and receivers read it again.
    center.addObserver(RepertoireStore::kToolbarDidUpdate, nullptr, [this](const Notification& n) {
      ++toolbarPosts;
      EXPECT_FALSE(n.object.isValid());
      EXPECT_TRUE(n.userInfo.isEmpty());
    });
    center.addObserver(RepertoireStore::kDidCreate, nullptr, [this](const Notification& n) {
      ++createPosts;
      EXPECT_FALSE(n.object.isValid());
      EXPECT_TRUE(n.userInfo.isEmpty());
    });
  }
  // Writes past the store, so planting a list posts nothing and may hold gaps or bad positions
  // that the store would not write itself.
  void setSlots(const QList<Entry>& items) {
    QVariantList list;
    for (const Entry& e : items) {
      QVariantMap m;
      for (auto it = e.constBegin(); it != e.constEnd(); ++it) m.insert(it.key(), it.value());
      list << m;
    }
    defaults->set(RepertoireStore::kToolbarItemsKey, list);
  }
  void setRepertoires(const QVariantList& list) { defaults->set(RepertoireStore::kRepertoiresKey, list); }
  static QVariantMap repertoire(const QString& name, const QString& date = "2025-03-01T08:05:09Z") {
    return {{"path", p(name)}, {"category", "PORTRAIT"}, {"createdDate", date}};
  }

  // Declared ahead of the store, which is built on the center and the defaults; members are
  // destroyed in reverse order, so both outlive it.
  NotificationCenter center;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<RepertoireStore> store;
  int toolbarPosts = 0;
  int createPosts = 0;
};

}  // namespace

TEST_F(RepertoireStoreTest, PinningFollowsTheSlotRules) {
  struct Case {
    const char* label;
    QList<Entry> before;
    QString name;
    qint64 position;
    QString after;
  };
  // A pin removes the holder of its exact position, goes in by position, and the result is
  // renumbered from 1. With slots 2, 5 and 9 and a pin at 4, the order is 2, 4, 5, 9, stored as 1
  // to 4. A missing or unreadable position sorts as 0, ahead of the real ones and in stored order.
  // The same bundle may hold several slots.
  const QList<Case> cases = {
      {"first pin", {}, "A", 1, "A1"},
      {"replaces the holder", {slot("1", "A"), slot("2", "B"), slot("3", "C")}, "D", 2, "A1 D2 C3"},
      {"one bundle, two slots", {slot("1", "A"), slot("2", "B")}, "A", 3, "A1 B2 A3"},
      {"far slot lands at the end", {slot("1", "A"), slot("2", "B")}, "C", 7, "A1 B2 C3"},
      {"gaps are renumbered", {slot("2", "A"), slot("5", "B"), slot("9", "C")}, "D", 4, "A1 D2 B3 C4"},
      {"odd positions sort as 0", {slot("x", "A"), Entry{{"filePath", p("B")}, {"fileName", "B"}}, slot("1", "C")},
       "D", 1, "A1 B2 D3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setSlots(c.before);
    // The cases share one fixture, so the count restarts to show exactly one post per pin.
    toolbarPosts = 0;
    store->addToToolbar(p(c.name), c.name, c.position);
    EXPECT_EQ(describe(store->toolbarEntries()), c.after);
    EXPECT_EQ(toolbarPosts, 1);
  }
}

TEST_F(RepertoireStoreTest, SlotLookupAndCount) {
  EXPECT_EQ(store->toolbarItemCount(), 0);
  EXPECT_FALSE(store->toolbarPosition(p("A")).has_value());
  // A holds slots 1 and 3, and the lookup gives the first. C is stored without a usable position:
  // it still counts among the four entries, but its lookup is as empty as that of a bundle never
  // pinned.
  setSlots({slot("1", "A"), slot("2", "B"), slot("3", "A"), slot("", "C")});
  EXPECT_EQ(store->toolbarItemCount(), 4);
  EXPECT_EQ(store->toolbarPosition(p("A")), 1);
  EXPECT_EQ(store->toolbarPosition(p("B")), 2);
  EXPECT_FALSE(store->toolbarPosition(p("C")).has_value());
  EXPECT_FALSE(store->toolbarPosition(p("Z")).has_value());

  const auto items = store->toolbarItems();  // the empty position is skipped
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[2], (RepertoireToolbarItem{3, p("A"), "A"}));
}

TEST_F(RepertoireStoreTest, UnpinRemovesEverySlotOfTheBundle) {
  setSlots({slot("1", "A"), slot("2", "B"), slot("3", "A"), slot("4", "C")});
  // Takes the current path and the original one, and a slot matching either goes. With both A
  // slots gone, B at 2 and C at 4 close up to 1 and 2.
  store->removeFromToolbar(p("A"), p("A"));
  EXPECT_EQ(describe(store->toolbarEntries()), "B1 C2");
  EXPECT_EQ(toolbarPosts, 1);

  // By the original path, and a write even when nothing matched.
  setSlots({slot("2", "B"), slot("5", "C")});
  store->removeFromToolbar("/elsewhere/B.kelvra", p("B"));
  EXPECT_EQ(describe(store->toolbarEntries()), "C1");
  store->removeFromToolbar(p("Z"), p("Z"));
  EXPECT_EQ(describe(store->toolbarEntries()), "C1");
  // Three calls, three posts: the last one matched nothing and was announced all the same.
  EXPECT_EQ(toolbarPosts, 3);
}

TEST_F(RepertoireStoreTest, MalformedElementsAreSkippedNotFatal) {
  TestSupport::LogCapture log;
  QVariantMap numeric = slotMap("2", "B");
  // A number in place of text makes the whole element invalid; it is not converted.
  numeric.insert("position", 2);
  defaults->set(RepertoireStore::kToolbarItemsKey,
                QVariantList{slotMap("1", "A"), 42, numeric, QString("text"), slotMap("3", "C")});
  EXPECT_EQ(describe(store->toolbarEntries()), "A1 C3");
  EXPECT_EQ(store->toolbarItemCount(), 2);
  // The index in the log counts elements as stored, from 0, so the bad one can be found in the
  // defaults.
  EXPECT_TRUE(log.contains("RepertoireStore - 跳过无效条目: QEL_RepertoireToolbarItems[1]"));
  EXPECT_TRUE(log.contains("RepertoireStore - 跳过无效条目: QEL_RepertoireToolbarItems[2]"));
  EXPECT_TRUE(log.contains("RepertoireStore - 跳过无效条目: QEL_RepertoireToolbarItems[3]"));

  // A write keeps the valid slots.
  store->addToToolbar(p("D"), "D", 3);
  // The new slot takes position 3 from C, and renumbering turns it into 2.
  EXPECT_EQ(describe(store->toolbarEntries()), "A1 D2");

  // Appending works on a damaged list too: the valid entries keep their order and the new one goes
  // last.
  setRepertoires({repertoire("A"), QVariantList{1, 2}, repertoire("B")});
  store->appendRepertoire(p("N"), "INFO");
  const auto entries = store->repertoireEntries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].value("path"), p("A"));
  EXPECT_EQ(entries[1].value("path"), p("B"));
  EXPECT_EQ(entries[2].value("path"), p("N"));

  // A value that is no array reads as empty.
  defaults->set(RepertoireStore::kToolbarItemsKey, QString("broken"));
  EXPECT_EQ(store->toolbarItemCount(), 0);
}

TEST_F(RepertoireStoreTest, ForgettingARepertoire) {
  setRepertoires({repertoire("A"), repertoire("B"), repertoire("A")});
  setSlots({slot("2", "B"), slot("5", "C")});
  // Both entries for A go, duplicates included. No slot pointed at A, so the toolbar is neither
  // renumbered nor announced.
  store->removeRepertoire(p("A"), p("A"));
  EXPECT_EQ(store->repertoireEntries().size(), 1);
  EXPECT_EQ(describe(store->toolbarEntries()), "B2 C5");  // no slot held: untouched
  EXPECT_EQ(toolbarPosts, 0);
  // This notification also follows a removal, so receivers should take it as a change of the list,
  // not as proof of a new bundle.
  EXPECT_EQ(createPosts, 1);

  // Matched by the original path. B held slot 2, so this time the toolbar changes as well: C
  // closes up from 5 to 1 and both posts go out.
  store->removeRepertoire("/moved/B.kelvra", p("B"));
  EXPECT_TRUE(store->repertoireEntries().isEmpty());
  EXPECT_EQ(describe(store->toolbarEntries()), "C1");
  EXPECT_EQ(toolbarPosts, 1);
  EXPECT_EQ(createPosts, 2);
}

TEST_F(RepertoireStoreTest, ReassociationMovesTheEntryAndEverySlot) {
  setRepertoires({repertoire("A"), repertoire("B")});
  setSlots({slot("1", "A"), slot("2", "B"), slot("3", "A")});
  // An unknown bundle gives false, with no write and no post, so the caller can tell that nothing
  // was moved.
  EXPECT_FALSE(store->reassociate(p("Z"), p("Z"), "/new/Z.kelvra"));
  EXPECT_EQ(toolbarPosts + createPosts, 0);
  EXPECT_EQ(store->repertoireEntries()[0].value("path"), p("A"));

  // Only the path changes in the entry; category and created date stay. Slots also get a new file
  // name, taken from the new path without its extension.
  EXPECT_TRUE(store->reassociate(p("A"), p("A"), "/new/A2.zelmar"));
  const auto entries = store->repertoireEntries();
  EXPECT_EQ(entries[0].value("path"), "/new/A2.zelmar");
  EXPECT_EQ(entries[0].value("category"), "PORTRAIT");
  EXPECT_EQ(entries[0].value("createdDate"), "2025-03-01T08:05:09Z");
  const auto items = store->toolbarEntries();
  EXPECT_EQ(items[0].value("filePath"), "/new/A2.zelmar");
  EXPECT_EQ(items[2].value("filePath"), "/new/A2.zelmar");
  EXPECT_EQ(items[2].value("fileName"), "A2");
  EXPECT_EQ(items[1].value("filePath"), p("B"));
  EXPECT_EQ(toolbarPosts, 1);
  EXPECT_EQ(createPosts, 1);
}

TEST_F(RepertoireStoreTest, RenameMovesTheEntryAndEverySlot) {
  setRepertoires({repertoire("A")});
  setSlots({slot("2", "A"), slot("5", "B"), slot("9", "A")});
  // The shown name is passed in rather than derived from the path, and it goes into each slot of
  // the bundle.
  store->rename(p("A"), p("A"), "/r/Renamed.kelvra", "Renamed");
  EXPECT_EQ(store->repertoireEntries()[0].value("path"), "/r/Renamed.kelvra");
  EXPECT_EQ(describe(store->toolbarEntries()), "Renamed2 B5 Renamed9");  // numbers left alone
  EXPECT_EQ(store->toolbarEntries()[2].value("filePath"), "/r/Renamed.kelvra");
  EXPECT_EQ(toolbarPosts, 1);
  EXPECT_EQ(createPosts, 1);

  // Nothing matches: nothing written, still announced.
  store->rename(p("Z"), p("Z"), "/r/Y.kelvra", "Y");
  // The toolbar post depends on a slot having changed, while the list post comes either way;
  // reassociate, by contrast, stays silent when nothing matches.
  EXPECT_EQ(toolbarPosts, 1);
  EXPECT_EQ(createPosts, 2);
}

TEST_F(RepertoireStoreTest, ListedRepertoiresNewestFirst) {
  // Five entries go in and four come out: one without a created date is left out, while one whose
  // date cannot be read stays and sorts last. The double extension is stripped from the shown
  // name.
  setRepertoires({repertoire("Old", "2024-01-01T00:00:00Z"), repertoire("New", "2025-06-01T10:00:00Z"),
                  QVariantMap{{"path", p("NoDate")}, {"category", "X"}}, repertoire("Bad", "someday"),
                  QVariantMap{{"path", "/r/PORTRAIT_1.kelvra.zelmar"}, {"category", "P"},
                              {"createdDate", "2025-01-01T00:00:00Z"}}});
  const auto list = store->repertoires();
  QStringList names;
  for (const auto& r : list) names << r.displayName;
  EXPECT_EQ(names, QStringList({"New", "PORTRAIT_1", "Old", "Bad"}));
}

TEST_F(RepertoireStoreTest, AppendingWritesTheEntryForm) {
  // A fixed UTC moment makes the stored text predictable, ending in Z.
  store->appendRepertoire(p("A"), "", QDateTime(QDate(2025, 3, 1), QTime(8, 5, 9), QTimeZone::utc()));
  const auto entries = store->repertoireEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0], (Entry{{"path", p("A")}, {"category", ""}, {"createdDate", "2025-03-01T08:05:09Z"}}));
  // Appending writes without announcing; a caller that wants screens to update has to see to the
  // post itself.
  EXPECT_EQ(createPosts, 0);
}

TEST_F(RepertoireStoreTest, AddingBundlesFromDisk) {
  const QString dir = TestSupport::makeTempDir();
  const auto made = KelvraBundleManager::shared().createBundle(dir + "/PORTRAIT_20250101_01.kelvra");
  ASSERT_TRUE(made.has_value());
  QDir().mkpath(dir + "/plain.kelvra");
  // This form looks at the disk itself and returns only the number added: the plain folder and the
  // repeated path are passed over. The category comes from the file name, up to its first
  // underscore.
  EXPECT_EQ(store->addExistingBundles({*made, dir + "/plain.kelvra", *made}), 1);
  EXPECT_EQ(store->addExistingBundles({*made}), 0);
  const auto entries = store->repertoireEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].value("category"), "PORTRAIT");
  // One post per call, including the second call, which added nothing.
  EXPECT_EQ(createPosts, 2);
}

// With the check already made: a non-bundle, a path given twice and a listed
// one are skipped; one store, one post.
TEST_F(RepertoireStoreTest, AddingCheckedBundlesCountsWhatWasSkipped) {
  setRepertoires({repertoire("C")});
  // The flags belong to the paths by index. The first path is added; B fails its flag, the repeat
  // is a duplicate and C is already listed, so 1 added and 3 skipped make up the four. The paths
  // need not exist, because the flags replace the disk check.
  const auto r = store->addCheckedBundles({p("PORTRAIT_A"), p("B"), p("PORTRAIT_A"), p("C")}, {true, false, true, true},
                                          QDateTime(QDate(2025, 3, 2), QTime(9, 0), QTimeZone::utc()));
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.skipped, 3);
  EXPECT_EQ(createPosts, 1);
  const auto entries = store->repertoireEntries();
  ASSERT_EQ(entries.size(), 2);
  // New entries go behind the listed ones, and the given time becomes the created date.
  EXPECT_EQ(entries[1], (Entry{{"path", p("PORTRAIT_A")}, {"category", "PORTRAIT"}, {"createdDate", "2025-03-02T09:00:00Z"}}));
}

TEST_F(RepertoireStoreTest, OpeningAnItemCarriesPathAndName) {
  QVariantMap info;
  // The map is checked right after the call with no wait, which works because the observer runs
  // during the post.
  center.addObserver(RepertoireStore::kOpenRepertoireItem, nullptr, [&](const Notification& n) { info = n.userInfo; });
  store->postOpenRepertoireItem(p("A"), "A");
  EXPECT_EQ(info, (QVariantMap{{"filePath", p("A")}, {"fileName", "A"}}));
}

TEST(RepertoireStoreHelpers, FormatFileSize) {
  const qint64 K = 1024;
  // Steps are 1024, and sizes below one step show as 1K, even 0. Two decimals are used below 10
  // and one from 10 on, so 1536 gives 1.50K and 15360 gives 15.0K. T is the last unit, so larger
  // values just grow: 2048.0T.
  const QList<QPair<qint64, QString>> cases = {
      {0, "1K"},          {1023, "1K"},          {1024, "1.00K"},          {1536, "1.50K"},
      {10 * K, "10.0K"},  {15360, "15.0K"},      {K * K, "1.00M"},         {K * K * K * 3 / 2, "1.50G"},
      {K * K * K * K, "1.00T"}, {K * K * K * K * 2048, "2048.0T"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(RepertoireStore::formatFileSize(bytes), text) << bytes;
}

TEST(RepertoireStoreHelpers, NamesAndCategories) {
  // The name is the last path part, a trailing slash ignored, with the bundle extensions cut out
  // even from the middle: my.kelvra.backup becomes my.backup. The category is the text before the
  // first underscore, the whole name when there is none, and empty when the name starts with one.
  const QList<std::tuple<QString, QString, QString>> cases = {
      {"/a/PORTRAIT_20250101_01.kelvra", "PORTRAIT_20250101_01", "PORTRAIT"},
      {"PORTRAIT_20250101_01.kelvra", "PORTRAIT_20250101_01", "PORTRAIT"},
      {"/a/Trip.zelmar/", "Trip", "Trip"},
      {"/a/x.kelvra.zelmar", "x", "x"},
      {"/a/_lead.kelvra", "_lead", ""},
      {"/a/my.kelvra.backup", "my.backup", "my.backup"},
  };
  for (const auto& [path, name, category] : cases) {
    EXPECT_EQ(RepertoireStore::displayName(path), name) << path.toStdString();
    EXPECT_EQ(RepertoireStore::categoryOf(path), category) << path.toStdString();
  }
}

TEST(RepertoireStoreHelpers, PositionText) {
  // An optional sign and digits, nothing else: spaces and decimals are refused, leading zeros are
  // fine. The twenty-digit value does not fit 64 bits and gives no value instead of wrapping.
  // Negative numbers parse, so a result is not necessarily a usable slot.
  const QList<QPair<QString, std::optional<qint64>>> cases = {
      {"1", 1}, {"12", 12}, {"007", 7}, {"+3", 3}, {"-2", -2}, {"", std::nullopt}, {"+", std::nullopt},
      {" 1", std::nullopt}, {"1.0", std::nullopt}, {"x", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(RepertoireStore::parsePosition(text), value) << text.toStdString();
}
