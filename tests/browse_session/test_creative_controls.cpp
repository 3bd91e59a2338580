// Creative mode's own decisions without its screen: key "4", the arrows of
// the open directory panel, and when a folder tool may start.
#include <gtest/gtest.h>

#include <QDir>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "services/culling/CullingOperations.h"
#include "services/files/TagOperationService.h"
#include "services/navigation/BrowseSession.h"
#include "services/navigation/CreativeControls.h"

namespace {

using Key4 = CreativeControls::Key4;

// A folder of two files, shown with the first selected.
QString creativeTestFolder(QELModeState& s) {
  const QString dir = TestSupport::makeTempDir("creative");
  for (const char* name : {"a.jpg", "b.jpg"}) TestSupport::writeBytes(QDir(dir).filePath(name), "x");
  s.originalFolderPath = dir;
  s.imageFiles = QStringList{"a.jpg", "b.jpg"};
  s.selectedImageIndex = 0;
  return dir;
}

bool creativeTestGreen(const QString& path) {
  const ScopedAllowBlockingForTesting readsTheFile;
  Culling::waitForLabelWrites();
  return TagOperationService::shared().readSystemTags(path).contains(QStringLiteral("绿色"));
}

}  // namespace

TEST(CreativeControls, KeyFourLabelsGreenLateOrOpensThePanelOnADoublePress) {
  QELModeState s;
  const QString a = QDir(creativeTestFolder(s)).filePath("a.jpg");
  BrowseSession session(s);
  CreativeControls& keys = session.creative();

  // One press: nothing yet, the green label once the wait is over.
  EXPECT_EQ(keys.pressKey4(false), Key4::waiting);
  EXPECT_TRUE(keys.isKey4Pending());
  EXPECT_FALSE(creativeTestGreen(a));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !keys.isKey4Pending() && creativeTestGreen(a); }));
  // A press after that one has landed is a first press again: off again.
  EXPECT_EQ(keys.pressKey4(false), Key4::waiting);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !keys.isKey4Pending() && !creativeTestGreen(a); }));

  // Double press: the panel, and the single press is cancelled.
  EXPECT_EQ(keys.pressKey4(false), Key4::waiting);
  EXPECT_EQ(keys.pressKey4(false), Key4::openDirPanel);
  EXPECT_FALSE(keys.isKey4Pending());
  // With the panel open the key closes it, whatever came before.
  EXPECT_EQ(keys.pressKey4(true), Key4::closePanel);
  EXPECT_EQ(keys.pressKey4(false), Key4::waiting);
  EXPECT_EQ(keys.pressKey4(true), Key4::closePanel);
  // Nothing waits any more, and nothing was toggled.
  EXPECT_FALSE(keys.isKey4Pending());
  EXPECT_FALSE(creativeTestGreen(a));

  // Another key before the wait is over: the label lands at once, on the
  // file selected when "4" was pressed.
  EXPECT_EQ(keys.pressKey4(false), Key4::waiting);
  keys.flushKey4();
  EXPECT_FALSE(keys.isKey4Pending());
  EXPECT_TRUE(creativeTestGreen(a));
  keys.flushKey4();  // nothing waiting: nothing toggled
  EXPECT_TRUE(creativeTestGreen(a));

  // Without a folder a double press does nothing.
  s.originalFolderPath = std::nullopt;
  EXPECT_EQ(keys.pressKey4(false), Key4::waiting);
  EXPECT_EQ(keys.pressKey4(false), Key4::none);
  EXPECT_FALSE(keys.isKey4Pending());
}

TEST(CreativeControls, PanelArrowsMoveTheRollHighlightAndOpenARoll) {
  using Move = BrowseSession::Move;
  CreativeProjectInfo project;
  for (int number : {3, 5, 7}) {
    RollInfo roll;
    roll.rollNumber = number;
    roll.jpgFolderPath = QStringLiteral("/p/roll%1/JPG").arg(number);
    project.availableRolls << roll;
  }
  CreativeProjectInfo current = project;
  current.currentRollNumber = 5;
  CreativeProjectInfo unlisted = project;
  unlisted.currentRollNumber = 9;
  using Highlights = QList<std::optional<int>>;
  const struct {
    const char* what;
    std::optional<CreativeProjectInfo> project;
    Move key;
    std::optional<int> highlight;
    bool handled;
    Highlights highlights;
    std::optional<QString> opens;
  } cases[] = {
      {"no project yet", std::nullopt, Move::down, 1, false, {}, {}},
      {"no rolls", CreativeProjectInfo{}, Move::down, 1, false, {}, {}},
      {"down wraps", project, Move::down, 2, true, {0}, {}},
      {"up wraps", project, Move::up, 0, true, {2}, {}},
      {"up", project, Move::up, 2, true, {1}, {}},
      // Past a shortened list: up goes to the row above, still past it.
      {"up from past the end", project, Move::up, 5, true, {4}, {}},
      {"right past the end", project, Move::next, 4, true, {}, {}},
      {"right opens", project, Move::next, 1, true, {}, "/p/roll5/JPG"},
      {"left", project, Move::previous, 1, false, {}, {}},
      // No highlight: a first one (the current roll's row), then the key's.
      {"first down", current, Move::down, std::nullopt, true, {1, 0}, {}},
      {"first up", current, Move::up, std::nullopt, true, {1, 0}, {}},
      {"first right", current, Move::next, std::nullopt, true, {1}, {}},
      {"first left", current, Move::previous, std::nullopt, false, {1}, {}},
      {"first without a current roll", project, Move::previous, std::nullopt, false, {0}, {}},
      {"current roll not listed", unlisted, Move::next, std::nullopt, true, {std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto arrow = CreativeControls::rollPanelArrow(c.key, c.project, c.highlight);
    EXPECT_EQ(arrow.handled, c.handled);
    EXPECT_EQ(arrow.highlights, c.highlights);
    EXPECT_EQ(arrow.openFolder, c.opens);
  }
}

TEST(CreativeControls, FolderToolsStartOneAtATimeOnAFolderWithPictures) {
  const QString busy = QStringLiteral("任务进行中");
  const struct {
    bool index, watermark;
    std::optional<QString> progress;
    std::optional<QString> says;  // the message's start; nothing: may start
  } cases[] = {
      {false, false, std::nullopt, std::nullopt},
      {true, true, QStringLiteral("正在分组"), QStringLiteral("Vision 索引正在生成。")},
      {false, true, QStringLiteral("正在分组"), QStringLiteral("APPID 水印读取正在运行。")},
      {false, false, QStringLiteral("正在分组"), QStringLiteral("正在分组。\n\n请等待完成后再试。")},
  };
  for (const auto& c : cases) {
    const auto refusal = CreativeControls::busyRefusal(c.index, c.watermark, c.progress);
    ASSERT_EQ(refusal.has_value(), c.says.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->title, busy);
    EXPECT_TRUE(refusal->message.startsWith(*c.says)) << refusal->message.toStdString();
  }

  QELModeState s;
  BrowseSession session(s);
  const auto refusalOf = [&](bool needsImages) {
    const auto folder = session.creative().folderForTool(needsImages);
    return std::get_if<CreativeControls::Refusal>(&folder) ? std::optional(std::get<CreativeControls::Refusal>(folder))
                                                            : std::nullopt;
  };
  auto none = refusalOf(false);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, QStringLiteral("请先选择一个文件夹"));
  EXPECT_EQ(none->logLine, QStringLiteral("没有选择文件夹路径"));
  s.originalFolderPath = TestSupport::makeTempDir("tools");
  EXPECT_FALSE(refusalOf(false)) << "an empty folder may be grouped";
  auto empty = refusalOf(true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message, QStringLiteral("没有图像文件"));
  EXPECT_FALSE(empty->logLine);
  s.imageFiles = QStringList{"a.jpg"};
  const auto folder = session.creative().folderForTool(true);
  ASSERT_TRUE(std::holds_alternative<QString>(folder));
  EXPECT_EQ(std::get<QString>(folder), *s.originalFolderPath.get());
}
