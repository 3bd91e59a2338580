// The histogram panel over real pictures: follows the selection, never shows
// another picture's curves, says why when it has none.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "TestSupport.h"
#include "analysis/histogram/HistogramOverlayViewModel.h"
#include "analysis/histogram/views/HistogramGraphView.h"
#include "analysis/histogram/views/HistogramOverlayView.h"
#include "analysis/histogram/views/ToneView.h"
#include "state/QELModeState.h"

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

// Every text of the panel fits its label and the label the content width, and
// the collapsed panel holds the toggle without scrolling, with a Chinese file
// name in the header too.
TEST(HistogramPanel, CollapsedAndExpandedLayoutsFit) {
  const QString dir = TestSupport::makeTempDir("histo-layout") + "/shoot";
  QDir().mkpath(dir);
  QImage picture(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  ASSERT_TRUE(picture.save(dir + "/夜景_0001.jpg", "JPEG", 90));
  QELModeState state;
  state.originalFolderPath = std::optional<QString>(dir);
  state.imageFiles = QStringList{"夜景_0001.jpg"};
  state.selectedImageIndex = 0;
  HistogramOverlayView panel(state, [] {});
  panel.show();
  ASSERT_TRUE(waitUntil([&] { return panel.contentState() == "histogram" && panel.model().histogramV01b.get(); }, 5000));

  auto* scroll = panel.findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  const QRect content = panel.rect().adjusted(16, 16, -16, -16);
  auto inPanel = [&](const QWidget* w) { return QRect(w->mapTo(&panel, QPoint(0, 0)), w->size()); };
  auto expectTextsFit = [&](const char* when) {
    for (const QLabel* label : panel.findChildren<QLabel*>()) {
      if (!label->isVisibleTo(&panel) || label->wordWrap()) continue;
      SCOPED_TRACE(std::string(when) + ": " + label->text().toStdString());
      const QFontMetrics fm(label->font());
      EXPECT_LE(fm.horizontalAdvance(label->text()), label->width());
      EXPECT_LE(inPanel(label).right(), content.right());
    }
  };

  ASSERT_EQ(panel.size(), QSize(228, 280));
  spin(50);  // the timing labels got their texts with the result: let the layout take them
  const QRect toggle = inPanel(panel.toggleButton());
  EXPECT_TRUE(QRect(scroll->viewport()->mapTo(&panel, QPoint(0, 0)), scroll->viewport()->size()).contains(toggle))
      << "toggle at y " << toggle.top() << ".." << toggle.bottom();
  EXPECT_TRUE(content.contains(toggle));
  EXPECT_GE(panel.toggleButton()->width(), panel.toggleButton()->sizeHint().width());
  expectTextsFit("collapsed");

  QTest::mouseClick(panel.toggleButton(), Qt::LeftButton);
  ASSERT_EQ(panel.size(), QSize(228, 520));
  spin(50);
  ASSERT_TRUE(panel.showsEnhancedBlock());
  expectTextsFit("expanded");
  // The scroll bar keeps to the padding: the graphs keep their full size.
  EXPECT_GE(scroll->viewport()->width(), content.width());
}

// The curves stay inside the graph's rounded ground, also through its corners.
TEST(HistogramPanel, CurvesStayInsideTheirGround) {
  HistogramGraphView graph;
  graph.setModel({{1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 1, 1}});
  QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  graph.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const int w = image.width() - 1, h = image.height() - 1;
  for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h), QPoint(1, 1), QPoint(w - 1, 1)})
    EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
  EXPECT_GT(qAlpha(image.pixel(image.width() / 2, 1)), 0);  // the blue line along the top still shows
}
