// The tag statistics panel, driven offscreen.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/views/VisionIndexTagView.h"
#include "analysis/vision/VisionSummaryService.h"
#include "analysis/vision/views/VisionTagChipGrid.h"

namespace {
QString folderWithSummary(const std::vector<VisionTagSummary>& tags) {
  const QString parent = TestSupport::makeTempDir("tags");
  const QString folder = parent + "/Roll 03";
  QDir().mkpath(folder);
  QDir().mkpath(parent + "/_index");
  const QString out = parent + "/_index/" +
                      VisionIndexFolder::fileName(VisionIndexFolder::kSummaryPrefix, "0301083015", visionIndexKey(folder));
  EXPECT_TRUE(AllowBlocking::call([&] { return VisionSummaryService::shared().saveSummary(tags, {}, folder, out); }));
  return folder;
}

// Shows the panel and waits for its load to end.
void showAndLoad(VisionIndexTagView& view) {
  view.resize(800, 570);
  view.show();
  TestSupport::waitUntil([&] { return !view.isLoading(); }, 5000);
  TestSupport::spin(20);
}
}  // namespace

TEST(VisionIndexTagView, ShowsTheStateItIsIn) {
  bool visible = true;
  {
    VisionIndexTagView view(std::nullopt, Binding<bool>::to(visible));
    view.show();
    EXPECT_FALSE(view.isLoading());  // no progress indicator at all
    EXPECT_EQ(view.errorMessage(), QString("缺少文件夹路径"));
    EXPECT_EQ(view.contentState(), "error");
  }
  {
    VisionIndexTagView view(TestSupport::makeTempDir("none") + "/roll", Binding<bool>::to(visible));
    view.show();
    EXPECT_TRUE(view.isLoading());
    EXPECT_EQ(view.contentState(), "loading");
    showAndLoad(view);
    EXPECT_EQ(view.errorMessage(), QString("未找到可用的 Vision 摘要"));
    EXPECT_EQ(view.contentState(), "error");
  }
  {
    VisionIndexTagView view(folderWithSummary({}), Binding<bool>::to(visible));
    showAndLoad(view);
    EXPECT_FALSE(view.errorMessage());
    EXPECT_EQ(view.contentState(), "empty");
  }
}

TEST(VisionIndexTagView, ChipsInFileOrderAndBackClearsTheFlag) {
  const std::vector<VisionTagSummary> tags = {{"people", 1234}, {"printed_page", 56}, {"sky", 56}, {"adult", 3},
                                              {"a_very_long_scene_identifier_name", 2}, {"猫", 1}};
  bool visible = true;
  VisionIndexTagView view(folderWithSummary(tags), Binding<bool>::to(visible));
  showAndLoad(view);
  ASSERT_EQ(view.contentState(), "tags");
  EXPECT_EQ(view.tagSummaries(), tags);
  auto* grid = view.findChild<VisionTagChipGrid*>();
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->tags(), tags);
  // Chips start a row at the inset and keep file order.
  const int w = grid->width();
  EXPECT_EQ(grid->chipRect(0, w).topLeft(), QPoint(16, 16));
  EXPECT_LT(grid->chipRect(0, w).left(), grid->chipRect(1, w).left());
  // Columns are as wide as the widest chip: at 800 no chip is cut (a chip's
  // natural width is what it gets on a row with room to spare) and none
  // overlaps its neighbour.
  int widest = 0;
  for (int i = 0; i < int(tags.size()); ++i) widest = std::max(widest, grid->chipRect(i, 20000).width());
  EXPECT_GT(widest, 100);
  EXPECT_EQ(grid->minimumColumnWidth(800), widest);
  const int columns = grid->columnCount(800);
  EXPECT_EQ(columns, (800 - 32 + 8) / (widest + 8));
  for (int i = 0; i < int(tags.size()); ++i) {
    SCOPED_TRACE(tags[size_t(i)].tag.toStdString());
    EXPECT_EQ(grid->chipRect(i, 800).width(), grid->chipRect(i, 20000).width());
    EXPECT_LE(grid->chipRect(i, 800).right(), 800 - 16);
    if (i % columns != 0) { EXPECT_LT(grid->chipRect(i - 1, 800).right(), grid->chipRect(i, 800).left()); }
  }
  // A row narrower than the widest chip: one column, and only that chip is cut.
  const int narrow = widest + 32 - 20;
  EXPECT_EQ(grid->columnCount(narrow), 1);
  EXPECT_EQ(grid->minimumColumnWidth(narrow), narrow - 32);
  EXPECT_EQ(grid->chipRect(4, narrow).width(), narrow - 32);
  EXPECT_EQ(grid->chipRect(0, narrow).width(), grid->chipRect(0, 20000).width());
  EXPECT_GT(grid->chipRect(1, narrow).top(), grid->chipRect(0, narrow).top());
  EXPECT_EQ(grid->chipRect(1, narrow).left(), 16);

  // Short tags only: columns never under 100.
  VisionTagChipGrid shortTags;
  shortTags.setTags({{"sky", 3}, {"猫", 1}});
  EXPECT_EQ(shortTags.minimumColumnWidth(800), 100);
  EXPECT_EQ(shortTags.columnCount(800), (800 - 32 + 8) / 108);

  if (const QByteArray dir = qgetenv("QEL_SCREENSHOT_DIR"); !dir.isEmpty())
    view.grab().save(QString::fromLocal8Bit(dir) + "/visionindex_tagview.png");

  // Loading again shows only the indicator until the new load ends.
  view.loadSummary();
  EXPECT_EQ(view.contentState(), "loading");
  TestSupport::waitUntil([&] { return !view.isLoading(); });

  auto* back = view.findChild<QPushButton*>("backButton");
  ASSERT_TRUE(back);
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_FALSE(visible);
}
