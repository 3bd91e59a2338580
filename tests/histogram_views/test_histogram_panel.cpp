// The histogram panel over real pictures: follows the selection, never shows
// another picture's curves, says why when it has none.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include "TestSupport.h"
#include "analysis/histogram/HistogramOverlayViewModel.h"
#include "analysis/histogram/views/HistogramGraphView.h"
#include "analysis/histogram/views/HistogramOverlayView.h"
#include "analysis/histogram/views/ToneView.h"
#include "app/state/QELModeState.h"

using TestSupport::spin;
using TestSupport::waitUntil;

namespace {
QString makeFolder() {
  const QString dir = TestSupport::makeTempDir("histo") + "/shoot";
  QDir().mkpath(dir);
  QImage bright(400, 300, QImage::Format_RGB32);
  bright.fill(QColor(250, 250, 250));
  bright.save(dir + "/bright.jpg", "JPEG", 95);
  QImage dark(400, 300, QImage::Format_RGB32);
  dark.fill(QColor(10, 10, 10));
  dark.save(dir + "/dark.jpg", "JPEG", 95);
  QFile junk(dir + "/junk.jpg");
  junk.open(QIODevice::WriteOnly);
  junk.write("not a picture");
  return dir;
}
}  // namespace

TEST(HistogramPanel, SaysWhyWhenThereIsNothingToShow) {
  QELModeState state;
  HistogramOverlayView panel(state, [] {});
  panel.show();
  ASSERT_TRUE(waitUntil([&] { return panel.emptyText() == "未加载文件夹"; }));
  EXPECT_EQ(panel.contentState(), "empty");
  EXPECT_EQ(panel.fileText(), "未选择图像");

  const QString dir = makeFolder();
  state.originalFolderPath = std::optional<QString>(dir);
  state.imageFiles = QStringList{"bright.jpg", "dark.jpg", "junk.jpg"};
  ASSERT_TRUE(waitUntil([&] { return panel.emptyText() == "未选择图像"; }));
  state.selectedImageIndex = 2;
  ASSERT_TRUE(waitUntil([&] { return panel.emptyText() == "无法读取直方图数据"; }, 5000));
  EXPECT_FALSE(panel.model().toneType.get().has_value());
}

TEST(HistogramPanel, FollowsTheSelectionAndShowsOnlyTheCurrentPicture) {
  QELModeState state;
  const QString dir = makeFolder();
  state.originalFolderPath = std::optional<QString>(dir);
  state.imageFiles = QStringList{"bright.jpg", "dark.jpg", "junk.jpg"};
  state.selectedImageIndex = 0;
  HistogramOverlayView panel(state, [] {});
  panel.show();
  EXPECT_EQ(panel.size(), QSize(228, 280));
  ASSERT_TRUE(waitUntil([&] { return panel.contentState() == "histogram" && !panel.model().isLoading; }, 5000));
  EXPECT_TRUE(panel.mainTimeText().endsWith("s"));
  // The bright picture: its curves sit at the right end.
  const auto& red = panel.mainGraph()->model().red;
  ASSERT_EQ(red.size(), 100);
  EXPECT_GT(red[97] + red[98] + red[99], 0.9);
  ASSERT_TRUE(panel.toneView()->toneType().has_value());

  // Quick moves A → B → A → B: what ends on screen is B's.
  for (int i : {1, 0, 1}) state.selectedImageIndex = i;
  ASSERT_TRUE(waitUntil([&] {
    return !panel.model().isLoading && panel.model().currentPath() == std::optional<QString>(dir + "/dark.jpg") &&
           panel.contentState() == "histogram";
  }, 5000));
  spin(200);
  const auto& dark = panel.mainGraph()->model().red;
  EXPECT_GT(dark[0] + dark[1] + dark[2] + dark[3] + dark[4], 0.9);
  EXPECT_EQ(panel.fileText(), "dark.jpg");

  // The comparison: taller, with the enhanced block once it is in.
  QTest::mouseClick(panel.toggleButton(), Qt::LeftButton);
  EXPECT_EQ(panel.size(), QSize(228, 520));
  EXPECT_TRUE(panel.showsEnhancedBlock());
  QTest::mouseClick(panel.toggleButton(), Qt::LeftButton);
  EXPECT_EQ(panel.size(), QSize(228, 280));
}

TEST(HistogramPanel, CurvesAndCaption) {
  const auto points = HistogramGraphView::curvePoints({-1, 0.5, 2}, 100, 50);
  ASSERT_EQ(points.size(), 3);
  EXPECT_EQ(points[0], QPointF(0, 50));   // below 0: bottom edge
  EXPECT_EQ(points[1], QPointF(50, 25));
  EXPECT_EQ(points[2], QPointF(100, 0));  // above 1: top edge
  EXPECT_TRUE(HistogramGraphView::curvePoints({0.3}, 100, 50).isEmpty());
  EXPECT_EQ(ToneView::marqueeText(ToneType::unmatched), "留白   留白   留白");
  EXPECT_EQ(ToneView::marqueeWidth(142), 0);
  EXPECT_EQ(ToneView::marqueeWidth(100), 42);
}
