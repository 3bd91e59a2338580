// The remembered flow positions in the user defaults.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "Flow2Fixtures.h"
#include "flow/FlowViewMemoryManager.h"

using namespace Flow2;

namespace {
// Checks how the flow's place is kept in the user defaults by two shared managers: one remembers
// the selected channel, the current folder and a folder for each channel, the other a single
// switch record with offset, visible count, folder and channel. The tests save through a manager
// and look at the raw keys, or plant bad raw values and read them through the manager. Both
// managers outlive a test and share one store, so the fixture clears the flow keys around each
// test.
class FlowMemoryTest : public ::testing::Test {
 protected:
  // Needed before the test as well: one test expects an empty switch record at its start, another
  // counts the entries of the map.
  void SetUp() override { forgetFlowDefaults(); }
  void TearDown() override { forgetFlowDefaults(); }
  UserDefaults& d = UserDefaults::standard();
  FlowViewMemoryManager& memory = FlowViewMemoryManager::shared();
};
}  // namespace

TEST_F(FlowMemoryTest, SelectionKeysAndThePositionsMap) {
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  memory.saveSelection(a, QStringLiteral("/shoots/A/x"));
  // The two single keys hold only the latest save, here b, while the map gathers an entry for each
  // channel.
  memory.saveSelection(b, QStringLiteral("/shoots/B"));
  EXPECT_EQ(d.string("FlowView_SelectedChannelId"), FlowViewMemoryManager::idText(b));
  EXPECT_EQ(d.string("FlowView_CurrentFolderPath"), "/shoots/B");
  // The map is one JSON object {uuid: path}.
  const QJsonObject map = QJsonDocument::fromJson(d.data("FlowView_ChannelPositions")).object();
  EXPECT_EQ(map.value(FlowViewMemoryManager::idText(a)).toString(), "/shoots/A/x");
  EXPECT_EQ(map.value(FlowViewMemoryManager::idText(b)).toString(), "/shoots/B");
  // QUuid writes lower case, the stored keys are upper case without braces, so a lookup in the map
  // has to go through idText.
  EXPECT_EQ(FlowViewMemoryManager::idText(a), a.toString(QUuid::WithoutBraces).toUpper());

  // A channel at its root: no current folder, and its entry goes.
  memory.saveSelection(a, std::nullopt);
  EXPECT_FALSE(d.contains("FlowView_CurrentFolderPath"));
  EXPECT_FALSE(memory.loadChannelPositions().contains(FlowViewMemoryManager::idText(a)));
  // No channel: the id goes, the map stays.
  memory.saveSelection(std::nullopt, QStringLiteral("/shoots"));
  EXPECT_FALSE(d.contains("FlowView_SelectedChannelId"));
  // The one entry left is b's: a's went in the step before, and a path saved without a channel is
  // not added to the map.
  EXPECT_EQ(memory.loadChannelPositions().size(), 1);
}

TEST_F(FlowMemoryTest, UnreadableValuesReadAsAbsent) {
  d.set("FlowView_SelectedChannelId", QStringLiteral("not-a-uuid"));
  EXPECT_FALSE(memory.loadSelectedChannelId());
  d.set("FlowView_ChannelPositions", QByteArray("{broken"));
  EXPECT_TRUE(memory.loadChannelPositions().isEmpty());
  const QUuid a = QUuid::createUuid();
  // Saving over the broken map starts from an empty one, so the new entry is all it holds
  // afterwards.
  memory.saveChannelPosition(a, QStringLiteral("/x"));
  EXPECT_EQ(memory.loadChannelPositions(), (QHash<QString, QString>{{FlowViewMemoryManager::idText(a), "/x"}}));
}

TEST_F(FlowMemoryTest, SwitchRecordRoundTripAndLogLines) {
  auto& switcher = FlowRepertoireSwitchManager::shared();
  TestSupport::LogCapture log;
  const auto empty = switcher.restoreState();
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(log.contains("[flow-repertoire-switch] 📖 恢复 FLOW 位置 - 滚动: 0.0, 可见数: 0, 目录: 无, 频道: 无"));

  const QUuid id = QUuid::createUuid();
  switcher.saveState(1532.5, 120, QStringLiteral("/shoots/A"), id);
  EXPECT_TRUE(log.contains("[flow-repertoire-switch] 💾 保存 FLOW 位置 - 滚动: 1532.5, 可见数: 120, 目录: /shoots/A, 频道: " +
                           FlowViewMemoryManager::idText(id)));
  const auto back = switcher.restoreState();
  // 1532.5 has an exact binary form, so plain equality is enough after the round trip.
  EXPECT_EQ(back.scrollPosition, 1532.5);
  EXPECT_EQ(back.visibleCount, 120);
  EXPECT_EQ(back.folderPath, "/shoots/A");
  EXPECT_EQ(back.channelId, id);
  // Reading clears nothing; a save without folder or channel removes them.
  EXPECT_TRUE(d.contains("FlowRepertoireSwitch_CurrentFolderPath"));
  switcher.saveState(-1200, 0, std::nullopt, std::nullopt);
  EXPECT_TRUE(log.contains("[flow-repertoire-switch] 💾 保存 FLOW 位置 - 滚动: -1200.0, 可见数: 0, 目录: 无, 频道: 无"));
  EXPECT_FALSE(d.contains("FlowRepertoireSwitch_CurrentFolderPath"));
  EXPECT_FALSE(d.contains("FlowRepertoireSwitch_SelectedChannelId"));
  EXPECT_FALSE(switcher.restoreState().isEmpty());  // an offset alone is a record
  // Clearing forgets every part of the record.
  switcher.saveState(80, 12, QStringLiteral("/shoots/A"), id);
  switcher.clear();
  // Missing numbers are restored as 0, so an empty record could still have zeros stored; the loop
  // checks that the keys themselves are gone.
  EXPECT_TRUE(switcher.restoreState().isEmpty());
  for (const char* key : {"FlowRepertoireSwitch_ScrollPosition", "FlowRepertoireSwitch_VisibleCount",
                          "FlowRepertoireSwitch_CurrentFolderPath", "FlowRepertoireSwitch_SelectedChannelId"})
    EXPECT_FALSE(d.contains(QString::fromLatin1(key))) << key;
}
