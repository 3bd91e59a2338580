// Where the flow stands, going up and down the folder levels, and what it remembers.
#include <gtest/gtest.h>

#include "FlowFixtures.h"
#include "flow/FlowNavigation.h"
#include "flow/views/FlowView.h"
#include "flow/FlowViewMemoryManager.h"
#include "platform/UserDefaults.h"

// The title shows the path relative to the root when the folder is below it, and only the last
// name otherwise. The up button names the parent folder, or HOME when that parent is the root
// itself.
TEST(FlowNavigation, TitlesBelowAndOutsideTheRoot) {
  struct Case {
    const char* current;  // "" = at the root
    const char* title;
    const char* up;  // "" = none
  } cases[] = {
      {"", "base", ""},
      {"/A/Photos/2024/June", "base ➡️ 2024/June", "⬆️ 2024"},
      {"/A/Photos/2024", "base ➡️ 2024", "⬆️ HOME"},
      {"/A/Photos/2024/./June/../June", "base ➡️ 2024/June", "⬆️ 2024"},
      {"/B/Other/x", "base ➡️ x", "⬆️ Other"},
      // A sibling whose name starts like the root is not under it.
      {"/A/Photos2/x", "base ➡️ x", "⬆️ Photos2"},
      {"/A/Photos", "base ➡️ ", "⬆️ A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    // An empty string in the table stands for no current folder, which is how the flow says it is
    // at the root.
    const std::optional<QString> current =
        *c.current ? std::optional<QString>(QString::fromUtf8(c.current)) : std::nullopt;
    EXPECT_EQ(FlowNavigation::locationTitle("base", "/A/Photos", current), QString::fromUtf8(c.title));
    EXPECT_EQ(FlowNavigation::upButtonTitle("/A/Photos", current).value_or(QString()), QString::fromUtf8(c.up));
  }
  // No target comes back in two different cases: the folder lies outside the root, or, as in the
  // last check, its parent is the root, which is expressed as no current folder.
  EXPECT_FALSE(FlowNavigation::parentTarget("/A/Photos", "/A/Photos2/x").has_value());
  EXPECT_EQ(FlowNavigation::parentTarget("/A/Photos", "/A/Photos/2024/June").value_or(""), "/A/Photos/2024");
  EXPECT_FALSE(FlowNavigation::parentTarget("/A/Photos", "/A/Photos/2024").has_value());
}

// Walks root, 2024, June and back again, checking that the remembered path follows each move and
// is cleared at the root.
TEST(FlowNavigation, DownAndUpRecordTheFolder) {
  const QString root = TestSupport::makeTempDir("Photos");
  FlowFixtures::pictures(root + "/2024/June", 2);
  auto& defaults = UserDefaults::standard();
  defaults.set("QEL_HomeDirectoryPath", root);
  auto& memory = FlowViewMemoryManager::shared();

  FlowView flow;
  EXPECT_EQ(flow.session().locationTitle(), root);
  flow.session().loadHomeDirectory();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  ASSERT_EQ(FlowFixtures::folderNames(flow.model().topicFolders.get()), QStringList{"2024"});
  flow.session().openFolderCard(flow.model().topicFolders.get()[0].url);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  flow.session().openFolderCard(flow.model().topicFolders.get()[0].url);
  // Checked before waiting for the load: the location changes at once, while the pictures arrive
  // later.
  EXPECT_EQ(flow.session().locationTitle(), root + " ➡️ 2024/June");
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(flow.model().imageItems->size(), 2);
  EXPECT_EQ(memory.currentFolderPath().value_or(""), root + "/2024/June");

  flow.session().enterFlowMode();
  // Flow mode is not on as soon as it is asked for, so going up has to wait for it, or the check
  // that going up ends it would prove nothing.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().isFlowMode.get(); }));
  flow.session().goUpOneLevel();
  EXPECT_FALSE(flow.model().isFlowMode);
  EXPECT_EQ(flow.session().upButtonTitle().value_or(""), "⬆️ HOME");
  EXPECT_EQ(memory.currentFolderPath().value_or(""), root + "/2024");
  // Called without waiting for the load of 2024 that the previous step began; the last request
  // must decide what is shown.
  flow.session().goUpOneLevel();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_FALSE(flow.model().currentFolderURL->has_value());
  EXPECT_FALSE(flow.session().upButtonTitle().has_value());
  EXPECT_FALSE(memory.currentFolderPath().has_value());
  EXPECT_EQ(flow.model().topicFolders->size(), 1);
  // The defaults are shared by the whole process, so a leftover home folder would reach later
  // tests.
  defaults.remove("QEL_HomeDirectoryPath");
}

TEST(FlowNavigation, NoHomeLeavesImagesAndShowsTheSetUpMessage) {
  UserDefaults::standard().remove("QEL_HomeDirectoryPath");
  FlowView flow;
  // Seeds pictures and a folder card first, so that the load has something to clear or to leave:
  // without a home folder the cards go but the visible count stays at 3.
  flow.model().imageItems = FlowFixtures::fakeItems(3);
  flow.model().visibleCount = 3;
  flow.model().topicFolders.modify([](QList<TopicFolder>& l) { l << TopicFolder{QUrl::fromLocalFile("/x"), 0, 0, {}, {}, {}}; });
  flow.session().loadHomeDirectory();
  EXPECT_TRUE(flow.model().topicFolders->isEmpty());
  EXPECT_EQ(flow.model().visibleCount, 3);
  EXPECT_EQ(flow.session().locationTitle(), "未设置 HOME 目录");
}

TEST(FlowMemory, SelectionAndChannelPositions) {
  auto& memory = FlowViewMemoryManager::shared();
  auto& defaults = UserDefaults::standard();
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  memory.saveSelection(a, QString("/p/a"));
  memory.saveSelection(b, QString("/p/b"));
  // Saving a channel without a folder selects it and drops its stored position; b's entry must
  // survive.
  memory.saveSelection(a, std::nullopt);
  EXPECT_EQ(memory.loadSelectedChannelId(), a);
  EXPECT_EQ(memory.loadChannelPositions(), (QHash<QString, QString>{{FlowViewMemoryManager::idText(b), "/p/b"}}));
  EXPECT_FALSE(memory.currentFolderPath().has_value());
  // Without a channel the selection is cleared, but the folder path is still kept.
  memory.saveSelection(std::nullopt, QString("/p/c"));
  EXPECT_FALSE(memory.loadSelectedChannelId().has_value());
  EXPECT_EQ(memory.currentFolderPath().value_or(""), "/p/c");

  // Unreadable stored values must read as nothing remembered: an empty table here, no channel id
  // below.
  defaults.set(memory.channelPositionsKey, QByteArray("{not json"));
  EXPECT_TRUE(memory.loadChannelPositions().isEmpty());
  defaults.set(memory.selectedChannelIdKey, QString("not a uuid"));
  EXPECT_FALSE(memory.loadSelectedChannelId().has_value());
}
