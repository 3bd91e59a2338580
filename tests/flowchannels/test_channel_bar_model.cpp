/*
 * Drives the channel bar's model without widgets, on the lists and callbacks of a recording host.
 * The tests call the model as the bar would and then look at the host's list and selection, the
 * recorded callbacks, the log and the list saved in UserDefaults. Adding or repointing a folder
 * finishes after the call has returned, so those tests wait for a change in the host or for a log
 * line. Rename and delete have finished when the call returns and are checked at once.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "AllowBlocking.h"
#include "ChannelFixtures.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"

namespace {

class ChannelBarModelTest : public ::testing::Test {
 protected:
  // The standard defaults are shared between tests, and some check that the key is absent, so it
  // is removed both before and after.
  void SetUp() override { UserDefaults::standard().remove("QEL_CustomChannels"); }
  void TearDown() override { UserDefaults::standard().remove("QEL_CustomChannels"); }
  std::unique_ptr<ChannelBarModel> makeModel() {
    // The bindings lead into the fixture's host. A model held by a test body is destroyed before
    // the fixture, so they stay valid.
    return std::make_unique<ChannelBarModel>(host.selectedBinding(), host.channelsBinding(), host.callbacks());
  }
  ChannelHost host;
};

// Where a bookmark leads (the test reads the disk itself).
QString resolved(const QByteArray& bookmark) {
  // Blocking is allowed only within this helper, so the model's own work in these tests runs
  // without that permission.
  ScopedAllowBlockingForTesting allow;
  const auto found = Bookmark::resolve(bookmark);
  // A bookmark that leads nowhere gives an empty string, which makes the comparison with a real
  // folder fail.
  return found ? found->path : QString();
}

}  // namespace

TEST_F(ChannelBarModelTest, AddingTitlesByTheCountBeforeAndStoresABookmark) {
  host.addChannels({"a", "b", "c"});
  auto model = makeModel();
  const QString folder = TestSupport::makeTempDir("new");
  TestSupport::LogCapture log;
  // The trailing slash must not survive into the stored path, so the checks below compare with the
  // cleaned path.
  model->handleFolderSelection({folder + "/"});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.channels.size() == 4; }));
  const ChannelItem& added = host.channels.last();
  // Three channels were there before, hence the number 3.
  EXPECT_EQ(added.title, "CH-3");
  EXPECT_EQ(added.icon, "folder.fill");
  EXPECT_EQ(added.path, QDir::cleanPath(folder));
  ASSERT_TRUE(added.bookmarkData);
  EXPECT_EQ(resolved(*added.bookmarkData), QDir::cleanPath(folder));
  // Adding a folder neither selects the new channel nor reports a selection.
  EXPECT_FALSE(host.selected);
  EXPECT_TRUE(host.selections.isEmpty());
  EXPECT_EQ(ChannelStore::loadCustomChannels(), host.channels);
  EXPECT_TRUE(log.contains("🔍 频道已保存到 UserDefaults - 频道数量: 4"));

  // Delete one of four, add again: CH-3 again, beside the existing CH-3, and
  // the same folder twice gives two channels.
  host.channels.removeAt(0);
  // Three channels are left after the removal, so the number is 3 once more. Titles and paths may
  // repeat.
  model->handleFolderSelection({folder});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.channels.size() == 4; }));
  EXPECT_EQ(host.titles(), (QStringList{"b", "c", "CH-3", "CH-3"}));
  // Code that looks up a channel has to go by id, since these two share title and path.
  EXPECT_NE(host.channels.at(2).id, host.channels.at(3).id);
}

TEST_F(ChannelBarModelTest, AFolderWithoutBookmarkAddsNothing) {
  auto model = makeModel();
  TestSupport::LogCapture log;
  model->handleFolderSelection({TestSupport::sandboxRoot() + "/no/such/folder"});
  // Nothing changes in the list, so the log line is the only sign that the request was answered.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !log.lines().filter("创建书签失败: ").isEmpty(); }));
  EXPECT_TRUE(host.channels.isEmpty());
  // A failed add saves nothing at all. That differs from deleting the last channel, which saves an
  // empty list.
  EXPECT_FALSE(UserDefaults::standard().contains("QEL_CustomChannels"));
  const QStringList failures = log.lines().filter("创建书签失败: ");
  ASSERT_EQ(failures.size(), 1);
  // Some reason must follow the prefix; its wording is left open.
  EXPECT_GT(failures.first().size(), QString("创建书签失败: ").size());
}

TEST_F(ChannelBarModelTest, ChipActionsReportToTheHost) {
  host.addChannels({"a", "b"});
  // This copy keeps the title "b" while the list entry becomes "b2", so the two agree by id but
  // not by title.
  ChannelItem stale = host.channels.at(1);
  host.channels[1].title = "b2";
  auto model = makeModel();
  TestSupport::LogCapture log;

  model->select(stale);
  ASSERT_EQ(host.selections.size(), 1);
  EXPECT_TRUE(model->isSelected(host.channels.at(1)));  // by id, whatever the title

  model->showEmojiSelection(host.channels.at(0), QPointF(44, 210.5));
  EXPECT_TRUE(log.contains("🔍 选择图标被点击，频道: a, 位置: (44.0, 210.5)"));
  ASSERT_EQ(host.emojiRequests.size(), 1);
  EXPECT_EQ(host.emojiRequests.first().second, QPointF(44, 210.5));

  ChannelItem noPath = host.channels.at(0);
  noPath.path.reset();
  model->showPath(noPath);
  model->showPath(host.channels.at(1));
  EXPECT_TRUE(log.contains("🔍 显示路径: 未设置"));
  EXPECT_TRUE(log.contains("🔍 显示路径: " + *host.channels.at(1).path));

  model->chooseFavourites();
  model->toggleCollapse();
  EXPECT_TRUE(log.contains("🔍 固定频道“已收藏”被点击"));
  EXPECT_EQ(host.favourites, 1);
  EXPECT_EQ(host.collapses, 1);
  // The title is "b" and not "b2" because select stores the copy it was handed.
  EXPECT_EQ(host.selected->title, "b");  // the favourites channel leaves the selection
}

TEST_F(ChannelBarModelTest, DigitKeysAreTakenOnlyWithACallback) {
  auto model = makeModel();
  for (int d = 0; d <= 9; ++d) EXPECT_TRUE(model->digitKeyPressed(d));
  EXPECT_EQ(host.digits.size(), 10);
  host.takeDigits = false;
  // Callbacks are collected when a model is built, so the changed flag needs a new model.
  auto without = makeModel();
  EXPECT_FALSE(without->digitKeyPressed(3));
}

TEST_F(ChannelBarModelTest, RenameKeepsTheSelectionOnTheChannel) {
  host.addChannels({"a", "b"});
  host.selected = host.channels.at(1);
  auto model = makeModel();
  TestSupport::LogCapture log;

  model->beginRename(host.channels.at(1));
  EXPECT_TRUE(model->showingRenameAlert);
  // beginRename fills in the current title, so renaming without typing would reuse it.
  EXPECT_EQ(model->newChannelName(), "b");
  model->setNewChannelName("  风光 ");
  model->renameChannel();
  EXPECT_EQ(host.titles(), (QStringList{"a", "  风光 "}));  // taken as typed
  // The selection is a copy of the channel, not a reference into the list, so a rename has to
  // update both. It is still the same channel, so no selection is reported.
  EXPECT_EQ(host.selected->title, "  风光 ");
  EXPECT_TRUE(host.selections.isEmpty());
  EXPECT_EQ(ChannelStore::loadCustomChannels(), host.channels);
  // Only the first seven lines are compared, so lines logged after them may change freely.
  EXPECT_EQ(log.lines().mid(0, 7),
            (QStringList{"🔍 重命名，频道: b", "🔍 开始重命名频道：b ->   风光 ", "🔍 找到频道索引：1",
                         "🔍 频道名称已更新为：  风光 ", "🔍 已更新选中频道",
                         "🔍 频道已保存到 UserDefaults - 频道数量: 2", "🔍 频道已保存到 UserDefaults"}));
  EXPECT_FALSE(model->channelToRename);
  EXPECT_TRUE(model->newChannelName().isEmpty());

  // An empty name changes nothing and resets nothing.
  log.clear();
  model->beginRename(host.channels.at(0));
  model->setNewChannelName("");
  model->renameChannel();
  EXPECT_TRUE(log.contains("🔍 重命名失败：channelToRename 或 newChannelName 为空"));
  EXPECT_EQ(host.channels.at(0).title, "a");
  // The channel stays pending after an empty name, unlike after a successful rename, which clears
  // it.
  EXPECT_TRUE(model->channelToRename);

  // A channel no longer in the list.
  log.clear();
  const ChannelItem gone = host.channels.takeAt(0);
  model->beginRename(gone);
  // The name was filled in as "a", so this passes the empty check and fails only at the search for
  // the id.
  model->renameChannel();
  EXPECT_TRUE(log.contains("🔍 错误：未找到要重命名的频道"));
  EXPECT_TRUE(log.contains("🔍 重命名完成"));
}

TEST_F(ChannelBarModelTest, DeletingMovesTheSelectionToTheFirstRemainingChannel) {
  host.addChannels({"a", "b", "c"});
  host.selected = host.channels.at(1);
  auto model = makeModel();
  const QString folder = *host.channels.at(1).path;

  // confirmDelete only notes the channel and prepares the message; the list changes in
  // deleteChannel.
  model->confirmDelete(host.channels.at(1));
  EXPECT_EQ(model->deleteAlertMessage(), "确定要删除频道 \"b\" 吗？");
  TestSupport::LogCapture log;
  model->deleteChannel();
  EXPECT_EQ(host.titles(), (QStringList{"a", "c"}));
  // From a, b, c with b selected, removing b leaves a in front, and the host is told of it once.
  EXPECT_EQ(host.selected->title, "a");
  ASSERT_EQ(host.selections.size(), 1);
  EXPECT_EQ(host.selections.first().title, "a");
  EXPECT_TRUE(log.contains("🔍 频道已删除"));
  EXPECT_TRUE(QDir(folder).exists());  // only the entry goes
  EXPECT_EQ(ChannelStore::loadCustomChannels(), host.channels);

  // Not selected: the selection stays, nobody is told.
  model->confirmDelete(host.channels.at(1));
  // Index 1 of the remaining a and c is c, while a is the selected one.
  model->deleteChannel();
  EXPECT_EQ(host.titles(), QStringList{"a"});
  EXPECT_EQ(host.selections.size(), 1);

  // The last one: no selection, an empty list is saved.
  model->confirmDelete(host.channels.at(0));
  model->deleteChannel();
  EXPECT_TRUE(host.channels.isEmpty());
  EXPECT_FALSE(host.selected);
  // Clearing the selection is not reported, because there is no channel to pass on. The count
  // stays at 1 from the first deletion.
  EXPECT_EQ(host.selections.size(), 1);
  // The key stays with an empty JSON list, which can be told from a key that was never written.
  EXPECT_EQ(UserDefaults::standard().data("QEL_CustomChannels"), QByteArray("[]"));
}

TEST_F(ChannelBarModelTest, ChoosingAFolderRepointsTheChannel) {
  host.addChannels({"a", "b"});
  host.selected = host.channels.at(0);
  auto model = makeModel();
  const QString newFolder = TestSupport::makeTempDir("moved");

  // An unselected channel: only the list changes.
  model->beginChooseFolder(host.channels.at(1));
  EXPECT_TRUE(model->showingPathChangePicker);
  // The first part of the result is an error text, the second the chosen folders. No error and one
  // folder means success.
  model->handlePathChange({std::nullopt, {newFolder}});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.channels.at(1).path == newFolder; }));
  EXPECT_EQ(resolved(*host.channels.at(1).bookmarkData), newFolder);
  EXPECT_EQ(host.channels.at(1).title, "b");
  EXPECT_TRUE(host.selections.isEmpty());
  EXPECT_FALSE(model->channelToChangePath);

  // The selected channel: the flow browser is told to open the new folder.
  model->beginChooseFolder(host.channels.at(0));
  model->handlePathChange({std::nullopt, {newFolder}});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.selections.size() == 1; }));
  EXPECT_EQ(host.selections.first().path, newFolder);
  // The selected copy has to follow the list entry, or it would still hold the old path.
  EXPECT_EQ(host.selected->path, newFolder);
  EXPECT_EQ(ChannelStore::loadCustomChannels(), host.channels);

  TestSupport::LogCapture log;
  model->beginChooseFolder(host.channels.at(0));
  model->handlePathChange({std::nullopt, {}});  // no folder: keeps waiting
  // An empty choice without an error leaves the channel pending, whereas the error below ends the
  // request.
  EXPECT_TRUE(model->channelToChangePath);
  model->handlePathChange({QStringLiteral("denied"), {}});
  EXPECT_TRUE(log.contains("文件夹选择失败: denied"));
  EXPECT_FALSE(model->channelToChangePath);

  model->beginChooseFolder(host.channels.at(0));
  model->handlePathChange({std::nullopt, {TestSupport::sandboxRoot() + "/missing"}});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.lines().filter("创建书签失败: ").size() == 1; }));
  // A folder that yields no bookmark leaves the old path in place.
  EXPECT_EQ(host.channels.at(0).path, newFolder);

  const ChannelItem gone = host.channels.takeAt(1);
  const QByteArray before = UserDefaults::standard().data("QEL_CustomChannels");
  model->beginChooseFolder(gone);
  model->handlePathChange({std::nullopt, {newFolder}});
  // Answered in order: once a later failure is told, the gone channel's answer came.
  model->handleFolderSelection({TestSupport::sandboxRoot() + "/missing"});
  // One failure was logged earlier in this test, so the second shows that this last request was
  // answered.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.lines().filter("创建书签失败: ").size() == 2; }));
  // The test took the channel out of the list without saving. Any save since then would have
  // written the shorter list, so equal bytes show that none took place.
  EXPECT_EQ(UserDefaults::standard().data("QEL_CustomChannels"), before);
}
