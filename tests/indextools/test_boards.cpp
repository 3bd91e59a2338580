// Boards: the grid rule, cells, drawing and whole board runs on real files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QRegularExpression>

#include "TestThread.h"
#include "IndexToolsFixtures.h"
#include "Leftovers.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "analysis/vision/BoardComposer.h"
#include "analysis/vision/BoardIndexService.h"

// Exercises board making at three levels: the grid and file name arithmetic, the drawing of cells
// and canvases by BoardComposer, and whole BoardIndexService runs over pictures written to
// temporary folders. Both asynchronous entry points are wrapped by helpers, runBoards and fill,
// which wait for the completion callback and hand back a plain struct, so the tests can read
// results in sequence. Colour checks use thresholds instead of exact values, because the source
// pictures go through JPEG.
QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using namespace IndexToolsFixtures;

namespace {
struct BoardRun {
  QStringList boards;
  QString error;
  std::vector<std::pair<int, int>> progress;  // handled, total
  int completions = 0;
};

BoardRun runBoards(const QString& folder, const QStringList& names) {
  BoardIndexService service;
  // Held by both callbacks as well as by this function: if the wait below times out and the
  // function returns, a late callback still writes into a live object.
  auto run = std::make_shared<BoardRun>();
  service.generateAsync(
      folder, names, [run](int h, int t) { run->progress.emplace_back(h, t); },
      [run](const QStringList& boards, const QString& error) {
        run->boards = boards;
        run->error = error;
        ++run->completions;
      });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return run->completions > 0; }, 60000));
  // Waits a little past the completion, so that a callback arriving just after it is still
  // included in the copy returned.
  TestSupport::spin(50);
  return *run;
}

struct Filled {
  std::vector<std::pair<int, int>> progress;  // handled, total
  std::shared_ptr<BoardComposer::BoardCanvas> canvas;
};

// fillBoard answers on a cell thread; the test takes the answer on its own.
Filled fill(const QStringList& paths, int columns, int rows, CancelToken cancel = {}) {
  // The mutex guards both other members: the callbacks write them on cell threads while the test
  // thread polls `done`. Each callback owns a reference, so the state outlives a wait that times
  // out.
  struct Shared {
    QMutex mutex;
    Filled filled;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  BoardComposer::fillBoard(
      paths, columns, rows, cancel,
      [shared](int h, int t) {
        QMutexLocker lock(&shared->mutex);
        shared->filled.progress.emplace_back(h, t);
      },
      [shared](std::shared_ptr<BoardComposer::BoardCanvas> canvas) {
        QMutexLocker lock(&shared->mutex);
        shared->filled.canvas = std::move(canvas);
        // Set under the same lock as the canvas, so a waiter that sees `done` also sees the final
        // canvas, which is null for a cancelled fill.
        shared->done = true;
      });
  EXPECT_TRUE(TestSupport::waitUntil([&] {
    QMutexLocker lock(&shared->mutex);
    return shared->done;
  }));
  // Locked again for the copy, since after a timed-out wait the callbacks may still be writing;
  // the return value is built before the lock is released.
  QMutexLocker lock(&shared->mutex);
  return shared->filled;
}

// Near black counts as black, because JPEG compression may shift a channel slightly. Alpha is
// ignored.
bool isBlack(QRgb c) { return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16; }
}  // namespace

TEST(BoardGrid, ChoosesColumnsAndRowsThatHoldEveryPicture) {
  struct Row {
    int n, columns, rows;
  };
  // The cells may outnumber the pictures: 5 pictures get 4 × 2 = 8 cells, 17 get 6 × 3 = 18, and
  // 901 get 40 × 23 = 920. From 1000 pictures on, the expected grid stays at 40 × 25.
  const Row rows[] = {{0, 2, 1},     {1, 2, 1},      {4, 2, 2},      {5, 4, 2},      {17, 6, 3},
                      {100, 12, 9},  {345, 24, 15},  {500, 24, 21},  {625, 36, 18},  {900, 36, 25},
                      {901, 40, 23}, {1000, 40, 25}, {2000, 40, 25}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.n);
    const auto grid = BoardIndexService::gridSize(r.n);
    EXPECT_EQ(grid, (BoardIndexService::Grid{r.columns, r.rows}));
    // A larger count is not expected to fit one grid: 2000 pictures still give 40 × 25 = 1000
    // cells.
    if (r.n <= BoardIndexService::kChunkSize) {
      EXPECT_GE(grid.columns * grid.rows, r.n);
    }
  }
  // Columns and rows are padded to two digits and the board index to three, while the picture
  // count is written as it is.
  EXPECT_EQ(BoardIndexService::boardFileName("recog_board_0303140509_", {36, 25}, 1000, 0),
            QStringLiteral("recog_board_0303140509_w36xh25_1000p_idx_000.jpg"));
  EXPECT_EQ(BoardIndexService::boardFileName("p_", {4, 2}, 5, 12), QStringLiteral("p_w04xh02_5p_idx_012.jpg"));
}

TEST(BoardCells, FitPicturesCentredAndEnlarged) {
  const QString dir = TestSupport::makeTempDir();
  // 100 × 50 → 224 × 112 at y = 56; 4000 × 3000 → a 224 × 168 thumbnail at y = 28.
  struct Row {
    QSize size;
    int top, height;
  };
  for (const Row& r : {Row{{100, 50}, 56, 112}, Row{{4000, 3000}, 28, 168}}) {
    SCOPED_TRACE(r.size.width());
    const QString path = writeJpeg(dir, QStringLiteral("p%1.jpg").arg(r.size.width()), r.size, Qt::red);
    const ImageCell cell = BoardComposer::makeImageCell(path);
    ASSERT_FALSE(cell.isEmpty());
    EXPECT_EQ(cell.sourceURL, path);
    EXPECT_EQ(cell.image.size(), QSize(224, 224));
    // The four alpha probes bracket the picture's top and bottom edges. For 100 × 50 it covers
    // rows 56 to 167, so rows 54 and 169 must be transparent and rows 58 and 165 opaque.
    EXPECT_EQ(qAlpha(cell.image.pixel(112, r.top - 2)), 0);
    EXPECT_EQ(qAlpha(cell.image.pixel(112, r.top + 2)), 255);
    EXPECT_EQ(qAlpha(cell.image.pixel(112, r.top + r.height - 3)), 255);
    EXPECT_EQ(qAlpha(cell.image.pixel(112, r.top + r.height + 1)), 0);
    // Column 10 being red shows that the picture reaches towards the cell's left side, clear of
    // the white block writeJpeg puts at the bottom right.
    EXPECT_GT(qRed(cell.image.pixel(10, r.top + 10)), 200);
  }
  // Unreadable files and a TIFF in capitals (the bitmap path).
  touch(QDir(dir).filePath("broken.jpg"), "not a picture");
  EXPECT_TRUE(BoardComposer::makeImageCell(QDir(dir).filePath("broken.jpg")).isEmpty());
  EXPECT_TRUE(BoardComposer::makeImageCell(QDir(dir).filePath("missing.jpg")).isEmpty());
  QImage tiff(60, 30, QImage::Format_RGB32);
  tiff.fill(Qt::blue);
  tiff.save(QDir(dir).filePath("T.TIFF"), "TIFF");
  const ImageCell t = BoardComposer::makeImageCell(QDir(dir).filePath("T.TIFF"));
  ASSERT_FALSE(t.isEmpty());
  // 60 × 30 is enlarged to 224 × 112 from row 56, so the middle row is opaque and row 10 lies in
  // the transparent margin.
  EXPECT_EQ(qAlpha(t.image.pixel(112, 112)), 255);
  EXPECT_EQ(qAlpha(t.image.pixel(112, 10)), 0);
}

TEST(BoardDrawing, PlacesCellsRowMajorOnBlackAndFillsInListOrder) {
  const QString dir = TestSupport::makeTempDir();
  const QString out = QDir(dir).filePath("board.jpg");
  // Two default-constructed, empty cells: the board is still written at full size, 2 × 224 by 1 ×
  // 224.
  ASSERT_TRUE(BoardComposer::renderBoardImage(out, 2, 1, std::vector<ImageCell>(2)));
  QImage board(out);
  EXPECT_EQ(board.size(), QSize(448, 224));
  EXPECT_TRUE(isBlack(board.pixel(100, 100)) && isBlack(board.pixel(400, 200)));

  // Ten files for a 2 × 2 grid: four loaded, each in its own cell.
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  QStringList paths;
  for (int i = 0; i < 10; ++i) paths << writeJpeg(dir, QStringLiteral("c%1.jpg").arg(i), {64, 64}, colors[i % 4]);
  const Filled filled = fill(paths, 2, 2);
  // The total is the number of cells, 4, not the 10 paths given, and the handled count rises by
  // one each time.
  EXPECT_EQ(filled.progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  ASSERT_TRUE(filled.canvas);
  const QImage& img = filled.canvas->image();
  ASSERT_EQ(img.size(), QSize(448, 448));
  EXPECT_GT(qRed(img.pixel(112, 112)), 200);     // row 0, column 0: red
  EXPECT_GT(qGreen(img.pixel(336, 112)), 100);   // row 0, column 1: green
  // Low red tells green from yellow, which would pass the green check alone.
  EXPECT_LT(qRed(img.pixel(336, 112)), 60);
  EXPECT_GT(qBlue(img.pixel(112, 336)), 200);    // row 1, column 0: blue
  EXPECT_GT(qRed(img.pixel(336, 336)), 200);     // row 1, column 1: yellow
  EXPECT_GT(qGreen(img.pixel(336, 336)), 200);
  // A folder that does not exist makes the save return false.
  EXPECT_FALSE(filled.canvas->save(QDir(dir).filePath("no/such/folder/b.jpg")));

  // Cancelled: no board comes back and no file is read after the cancel.
  CancelToken cancel;
  // Cancelled before the fill starts; the completion callback must still come, with a null canvas,
  // or the wait inside fill would fail.
  cancel.cancel();
  const Filled stopped = fill(paths, 2, 2, cancel);
  EXPECT_FALSE(stopped.canvas);
  EXPECT_TRUE(stopped.progress.empty());
}

TEST(BoardIndexRun, WritesNumberedBoardsIntoTheIndexFolder) {
  const QString root = TestSupport::makeTempDir();
  const QString folder = QDir(root).filePath("shoot");
  QDir().mkpath(folder);
  QStringList names;
  for (int i = 0; i < 5; ++i) names << QFileInfo(writeJpeg(folder, QStringLiteral("IMG_%1.jpg").arg(i), {300, 200})).fileName();
  names << "unreadable.jpg";
  // Leaves out the last name, for which no file was written.
  const BoardRun run = runBoards(folder, names.mid(0, 5));
  ASSERT_EQ(run.boards.size(), 1);
  EXPECT_EQ(QFileInfo(run.boards[0]).path(), QDir(root).filePath("_index"));
  EXPECT_TRUE(QFileInfo(run.boards[0]).fileName().contains(QRegularExpression("^recog_board_\\d{10}_w04xh02_5p_idx_000\\.jpg$")))
      << run.boards[0].toStdString();
  QImage board(run.boards[0]);
  EXPECT_EQ(board.size(), QSize(4 * 224, 2 * 224));
  EXPECT_FALSE(isBlack(board.pixel(112, 112)));
  // Column 3 of row 1 is the eighth cell, and only five pictures were given.
  EXPECT_TRUE(isBlack(board.pixel(3 * 224 + 112, 224 + 112)));  // cells 6..8 stay black
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.back(), std::make_pair(5, 5));

  // Nothing to draw, or a file where the `_index` folder should be.
  TestSupport::LogCapture log;
  // An empty list still has to reach the completion callback, since runBoards waits for it.
  EXPECT_TRUE(runBoards(folder, {}).boards.isEmpty());
  EXPECT_TRUE(log.contains("BOARD_INDEX - 所有板图保存失败"));
  const QString other = TestSupport::makeTempDir();
  QDir().mkpath(QDir(other).filePath("f"));
  // An ordinary file takes the name, so the folder cannot be created.
  touch(QDir(other).filePath("_index"));
  const BoardRun blocked = runBoards(QDir(other).filePath("f"), names);
  EXPECT_TRUE(blocked.boards.isEmpty());
  EXPECT_TRUE(log.contains("BOARD_INDEX - _index 路径存在但不是目录"));
  EXPECT_TRUE(blocked.error.startsWith("无法在“" + other + "”中创建 _index 文件夹（")) << blocked.error.toStdString();
}

// An `_index` of another user (root's, as root) is there but takes nothing:
// the run says so before drawing any board, naming the folder and whose it is.
TEST(BoardIndexRun, AnIndexFolderOfAnotherUserIsToldBeforeAnyBoard) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        QDir().mkpath(folder + "/_index");
        QDir().mkpath(folder + "/shoot");
        writeJpeg(folder + "/shoot", "IMG_1.jpg", {300, 200});
      },
      [](const QString& folder) {
        // Without root, the `_index` made in the first step would not belong to another user, and
        // the refusal could not be provoked.
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "another user's folder needs the test run as root";
        const BoardRun run = runBoards(folder + "/shoot", {"IMG_1.jpg"});
        EXPECT_TRUE(run.boards.isEmpty());
        // No progress at all shows that the run stopped before handling a picture.
        EXPECT_TRUE(run.progress.empty());
        EXPECT_EQ(run.error, "_index 文件夹“" + folder + "/_index”已存在，但不能写入（它属于用户 root，当前用户没有写入权限）。\n"
                             "板图索引没有生成：请让它的所有者或管理员为你加上写入权限，或把文件夹复制到可写的位置后再试。");
      });
}

// A board run killed mid-write leaves hidden temporaries in `_index`; the
// next run removes its own stale ones and nothing else.
TEST(BoardIndexRun, TemporariesOfAKilledRunGoOnTheNextRun) {
  const QString root = TestSupport::makeTempDir();
  const QString folder = QDir(root).filePath("shoot");
  QDir().mkpath(folder);
  const QString name = QFileInfo(writeJpeg(folder, "IMG_1.jpg", {300, 200})).fileName();
  QDir().mkpath(QDir(root).filePath("_index"));
  // Planted before the run, in the same `_index` beside `shoot` that the run writes to.
  const TestSupport::Leftovers left = TestSupport::plantLeftovers(QDir(root).filePath("_index"), ".qeltmp-k3j2h1");
  // The cleanup must not get in the way of the run's own board.
  EXPECT_EQ(runBoards(folder, {name}).boards.size(), 1);
  EXPECT_FALSE(QFileInfo::exists(left.stale));
  for (const QString& p : left.kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
}
