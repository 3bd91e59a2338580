// Index images of the pose panel: file names, the one drawing routine shared
// with the panel, writes that never replace a file, and folder boards made
// with bounded memory.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QMutex>
#include <unistd.h>

#include "AllowBlocking.h"
#include "PanelFixtures.h"
#include "TestSupport.h"
#include "analysis/pose/panel/views/PoseAnnotationLayer.h"
#include "analysis/pose/panel/PoseAnnotationPainter.h"
#include "analysis/pose/panel/PosePanelExport.h"
#include "analysis/vision/BoardIndexService.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "platform/Dispatch.h"
#include "platform/WorkerPools.h"

namespace E = PosePanelExport;

namespace {
// The analyzer's answer for one file, waited for on this (the GUI) thread.
std::optional<PoseCompositionResult> analyzed(PoseCompositionAnalyzer& analyzer, const QString& path) {
  auto answer = std::make_shared<std::optional<std::optional<PoseCompositionResult>>>();
  analyzer.analyze(path, std::nullopt, std::nullopt,
                   [answer](const std::optional<PoseCompositionResult>& r) { *answer = r; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return answer->has_value(); }, 60000));
  return answer->value_or(std::nullopt);
}
}  // namespace

TEST(PosePanelExportNames, StemsAndBoardColumns) {
  const std::pair<QString, QString> stems[] = {
      {QStringLiteral("IMG 0012(1).JPG"), QStringLiteral("img-0012-1-")},
      {QStringLiteral("IMG_001.CR3.jpg"), QStringLiteral("img_001-cr3")},
      {QStringLiteral("照片𠀀.jpg"), QStringLiteral("---")},  // one "-" per code point
      {QStringLiteral("noext"), QStringLiteral("noext")},
  };
  for (const auto& [name, stem] : stems) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(E::sanitizedFileStem(name), stem);
  }
  const std::pair<int, int> columns[] = {{0, 2}, {1, 2}, {4, 2}, {5, 4}, {10, 4}, {17, 6}, {100, 12}, {1000, 40}};
  for (const auto& [count, cols] : columns) {
    SCOPED_TRACE(count);
    EXPECT_EQ(BoardIndexService::gridSize(count).columns, cols);
  }
  EXPECT_EQ(E::singleFileName("k", "img-1", "0102030405"), QStringLiteral("pose_panel_idx_k_img-1_0102030405.jpg"));
  EXPECT_EQ(E::boardFileName("k", "0102030405"), QStringLiteral("pose_panel_idx_board_k_0102030405.jpg"));
  EXPECT_EQ(E::boardFileName("k", "0102030405", 2), QStringLiteral("pose_panel_idx_board_k_0102030405_idx_002.jpg"));
}

TEST(PosePanelExportFiles, NeverReplacesAndRefusesAFileInPlaceOfTheIndexFolder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir();
  QFile existing(QDir(dir).filePath("a.jpg"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("old");
  existing.close();
  const auto first = E::writeNewFile(dir, "a.jpg", "new");
  const auto second = E::writeNewFile(dir, "a.jpg", "newer");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(QFileInfo(*first).fileName(), QStringLiteral("a-1.jpg"));
  EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("a-2.jpg"));
  QFile old(QDir(dir).filePath("a.jpg"));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("old"));
  // No temporary file is left behind.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);

  const QString parent = TestSupport::makeTempDir();
  QDir(parent).mkdir("shoot");
  QFile blocker(QDir(parent).filePath("_index"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(E::ensurePoseIndexDirectory(QDir(parent).filePath("shoot")));
  const QString fresh = QDir(TestSupport::makeTempDir()).filePath("shoot");
  EXPECT_EQ(E::ensurePoseIndexDirectory(fresh), VisionIndexFolder::indexFolderPath(fresh));
}

// The export draws exactly what the panel's picture area shows.
TEST(PosePanelExportRender, SnapshotMatchesThePanelsPictureArea) {
  panelfix::FakeAnalyzer fake(2);
  const QString dir = TestSupport::makeTempDir();
  const QString path = panelfix::writePicture(dir, "sq.jpg", QSize(600, 600));
  const auto result = analyzed(*fake.analyzer, path);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->persons.size(), 2u);
  const QImage picture(path);

  const QImage snapshot = PoseAnnotationPainter::renderSnapshot(result, picture);
  ASSERT_EQ(snapshot.size(), QSize(448, 448));
  PoseAnnotationLayer layer;
  layer.setBackground(Qt::black);
  layer.resize(448, 448);
  layer.setContent(picture, result);
  const QImage grab = layer.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(grab.size(), snapshot.size());
  // The layer's rounded frame aside, every pixel agrees.
  int differing = 0;
  for (int y = 10; y < 438; ++y)
    for (int x = 10; x < 438; ++x) differing += snapshot.pixel(x, y) != grab.pixel(x, y) ? 1 : 0;
  EXPECT_EQ(differing, 0);
  // The skeleton is there: the left thigh's green line crosses mid-thigh.
  const QRectF r(0, 0, 448, 448);
  const QPointF hip = PoseOverlayGeometry::map(result->persons[0].jointsByName().at(PoseJointName::leftHip).location.value(), r);
  const QPointF knee = PoseOverlayGeometry::map(result->persons[0].jointsByName().at(PoseJointName::leftKnee).location.value(), r);
  const QColor mid = snapshot.pixelColor(((hip + knee) / 2).toPoint());
  EXPECT_GT(mid.green(), 150);
  EXPECT_LT(mid.red(), 60);
}

TEST(PosePanelExportRender, SingleExportIsA448JpegInTheIndexFolder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  panelfix::FakeAnalyzer fake;
  const QString folder = QDir(TestSupport::makeTempDir()).filePath("shoot");
  QDir().mkpath(folder);
  const QString path = panelfix::writePicture(folder, "IMG 0012(1).JPG", QSize(6000, 4000));
  const auto result = analyzed(*fake.analyzer, path);
  ASSERT_TRUE(result);
  const auto written = E::exportPoseIndexImage(*result, QImage(path), folder, std::nullopt);
  ASSERT_TRUE(written);
  EXPECT_EQ(QFileInfo(*written).path(), VisionIndexFolder::indexFolderPath(folder));
  EXPECT_TRUE(QFileInfo(*written).fileName().startsWith("pose_panel_idx_" + visionIndexKey(folder) + "_img-0012-1-_"));
  const QImage out(*written);
  EXPECT_EQ(out.size(), QSize(448, 448));
  // Black bars above and below the 448 × 298.7 picture.
  EXPECT_LT(qGray(out.pixel(224, 10)), 16);
  EXPECT_GT(qGray(out.pixel(5, 224)), 40);
}

namespace {
struct BoardRun {
  QStringList boards;
  std::vector<std::pair<int, int>> progress;
};
// Starts the batch as the panel does and waits for its end while the loop
// answers the analyzer. `onProgress` sees every step as it is reported.
BoardRun runBoards(const E::BoardRequest& request, CancelToken cancel = {},
                   std::function<void(int handled)> onProgress = {}) {
  struct Shared {
    QMutex mutex;
    BoardRun run;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  E::exportPoseIndexBoards(
      request, std::move(cancel),
      [shared, onProgress](int handled, int total) {
        {
          QMutexLocker lock(&shared->mutex);
          shared->run.progress.emplace_back(handled, total);
        }
        if (onProgress) onProgress(handled);
      },
      [shared](const QStringList& boards) {
        QMutexLocker lock(&shared->mutex);
        shared->run.boards = boards;
        shared->done = true;
      });
  EXPECT_TRUE(TestSupport::waitUntil(
      [&] {
        QMutexLocker lock(&shared->mutex);
        return shared->done;
      },
      120000));
  QMutexLocker lock(&shared->mutex);
  return shared->run;
}

// `count` copies of one picture in `folder`, by name.
QStringList copiesOfOnePicture(const QString& folder, int count, QSize size) {
  QDir().mkpath(folder);
  const QString first = panelfix::writePicture(folder, QStringLiteral("p0000.jpg"), size);
  QStringList names{QFileInfo(first).fileName()};
  for (int i = 1; i < count; ++i) {
    names << QString::asprintf("p%04d.jpg", i);
    QFile::copy(first, QDir(folder).filePath(names.last()));
  }
  return names;
}
}  // namespace

TEST(PosePanelExportBoard, ReadablePicturesBecomeTilesInOrder) {
  panelfix::FakeAnalyzer fake;
  const QString folder = QDir(TestSupport::makeTempDir()).filePath("shoot");
  QDir().mkpath(folder);
  QStringList names;
  for (int i = 0; i < 8; ++i) {
    names << QStringLiteral("p%1.jpg").arg(i);
    if (i == 2) {  // a file that is no picture takes no place
      QFile f(QDir(folder).filePath(names.back()));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("not a picture");
    } else if (i != 5) {
      panelfix::writePicture(folder, names.back(), QSize(300 + 10 * i, 200));
    } else {
      panelfix::writePicture(folder, names.back(), QSize(200, 300));  // portrait
    }
  }
  TestSupport::LogCapture log;
  const BoardRun run = runBoards({folder, names, fake.analyzer.get(), 100, 3});
  ASSERT_EQ(run.boards.size(), 1u);
  const QRegularExpression name("^pose_panel_idx_board_" + QRegularExpression::escape(visionIndexKey(folder)) + "_\\d{10}\\.jpg$");
  EXPECT_TRUE(name.match(QFileInfo(run.boards[0]).fileName()).hasMatch()) << run.boards[0].toStdString();
  // 7 tiles: 4 columns (√7 → 3 → 4), 2 rows; the last cell stays black.
  const QImage board(run.boards[0]);
  EXPECT_EQ(board.size(), QSize(4 * 448, 2 * 448));
  EXPECT_LT(qGray(board.pixel(3 * 448 + 224, 448 + 224)), 16);
  EXPECT_GT(qGray(board.pixel(2 * 448 + 100, 448 + 224)), 40);
  EXPECT_TRUE(log.contains(QStringLiteral("POSE_PANEL_EXPORT - 无法加载图像：p2.jpg")));
  // Progress in file order out of all eight files, then the composition.
  ASSERT_EQ(run.progress.size(), 8u);
  EXPECT_EQ(run.progress[1], std::make_pair(1, 8));
  EXPECT_EQ(run.progress[2], std::make_pair(3, 8));
  EXPECT_EQ(run.progress.back(), std::make_pair(8, 8));
}

TEST(PosePanelExportBoard, LargeFoldersAreSplitIntoBoundedBoards) {
  panelfix::FakeAnalyzer fake;
  const QString folder = QDir(TestSupport::makeTempDir()).filePath("shoot");
  QDir().mkpath(folder);
  QStringList names;
  for (int i = 0; i < 5; ++i) names << QFileInfo(panelfix::writePicture(folder, QStringLiteral("p%1.jpg").arg(i))).fileName();
  const BoardRun run = runBoards({folder, names, fake.analyzer.get(), 2, 2});
  ASSERT_EQ(run.boards.size(), 3u);
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(run.boards[b].endsWith(QString::asprintf("_idx_%03d.jpg", b)));
    EXPECT_EQ(QImage(run.boards[b]).size(), QSize(2 * 448, 448));
  }

  TestSupport::LogCapture log;
  QFile junk(QDir(folder).filePath("junk.jpg"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("xx");
  junk.close();
  EXPECT_TRUE(runBoards({folder, {"junk.jpg", "missing.jpg"}, fake.analyzer.get(), 100, 2}).boards.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("POSE_PANEL_EXPORT - 没有可导出的姿态图块")));
}

// Cancelled at the tenth file: no file after it is started, the boards
// already written are handed back and the one being filled is not written.
TEST(PosePanelExportBoard, CancelStopsTheRunBetweenFiles) {
  panelfix::FakeAnalyzer fake;
  const QString folder = QDir(TestSupport::makeTempDir()).filePath("shoot");
  const QStringList names = copiesOfOnePicture(folder, 40, QSize(320, 240));
  CancelToken cancel;
  const BoardRun run = runBoards({folder, names, fake.analyzer.get(), 4, 2}, cancel, [cancel](int handled) {
    if (handled == 9) cancel.cancel();
  });
  ASSERT_EQ(run.progress.size(), 10u);
  EXPECT_EQ(run.progress.back(), std::make_pair(9, 40));
  ASSERT_EQ(run.boards.size(), 2u);
  EXPECT_TRUE(run.boards[1].endsWith("_idx_001.jpg"));
  EXPECT_EQ(QDir(VisionIndexFolder::indexFolderPath(folder)).entryList(QDir::Files | QDir::Hidden).size(), 2);
  EXPECT_LE(fake.calls->load(), 10);
}

namespace {
// In the death test's own process: quit once a third of the files have
// started, then let the analyses still out answer. Exit 0 only when the drain
// returned, the run ended without writing another board or reporting its
// end, and every file in the index folder is a whole board.
[[noreturn]] void quitMidPoseExport() {
  alarm(60);  // a drain that hangs ends the process, failing the test
  panelfix::FakeAnalyzer fake(1, 5);
  const QString folder = QDir(TestSupport::makeTempDir(QStringLiteral("quit"))).filePath("shoot");
  const QStringList names = copiesOfOnePicture(folder, 120, QSize(1600, 1200));
  auto started = std::make_shared<std::atomic<int>>(0);
  const std::weak_ptr<std::atomic<int>> runAlive = started;
  E::exportPoseIndexBoards({folder, names, fake.analyzer.get(), 4, 3}, {}, [started](int, int) { ++*started; },
                           [](const QStringList&) { std::_Exit(5); });
  if (!TestSupport::waitUntil([&] { return started->load() >= 40; }, 60000)) std::_Exit(3);
  started.reset();
  // The quit's drain, and the analyzer's own wait after it, as a quit has them.
  const ScopedAllowBlockingForTesting quitting;
  WorkerPools::shutdown();
  const QString index = VisionIndexFolder::indexFolderPath(folder);
  const QStringList atQuit = QDir(index).entryList(QDir::Files | QDir::Hidden);
  fake.analyzer.reset();  // every analysis asked for has answered
  if (!TestSupport::waitUntil([&] { return runAlive.expired(); }, 30000)) std::_Exit(4);
  int bad = QDir(index).entryList(QDir::Files | QDir::Hidden) == atQuit ? 0 : 1;
  for (const QFileInfo& f : QDir(index).entryInfoList(QDir::Files | QDir::Hidden)) {
    if (!f.fileName().startsWith(QLatin1Char('.')) && QImage(f.filePath()).size() == QSize(2 * 448, 2 * 448)) continue;
    std::fprintf(stderr, "left behind: %s\n", qPrintable(f.fileName()));
    ++bad;
  }
  std::_Exit(bad == 0 ? 0 : 1);
}
}  // namespace

TEST(PosePanelExportBoardDeathTest, QuittingMidRunNeitherHangsNorLeavesAHalfWrittenBoard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitMidPoseExport(), testing::ExitedWithCode(0), "");
}
