/*
 * Splits a list of pictures into chunks and writes each chunk as one numbered board in the
 * folder's index directory. generateAsync() moves to the board-run lane, where generate() prepares
 * the directory and starts writeBoards(). From there writeBoardBatch() fills a board on the cell
 * pool, saves it back on the run lane and only then starts the next, so a run has one board in the
 * making at a time. That order also lets the steps share one BoardWrite record without a lock. The
 * result arrives through callbacks, as generate() may return long before the boards are done.
 */
#include "analysis/vision/BoardIndexService.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <cmath>
#include <system_error>

#include "analysis/vision/BoardComposer.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace {
void boardLogLine(const QString& text) { Log::line(QStringLiteral("BOARD_INDEX - ") + text); }
}  // namespace

BoardIndexService::Grid BoardIndexService::gridSize(int count) {
  // An empty list still gets a valid grid, so no division or bitmap size has to deal with zero.
  if (count < 1) return {2, 1};
  // The side of the smallest square that holds all pictures; taking at least that many columns
  // makes a board wide rather than tall. For 10 pictures the side is 4, the first choice that fits
  // is 6, and the grid is 6 × 2.
  const int side = int(std::ceil(std::sqrt(double(count))));
  int columns = 40;
  for (int choice : {2, 4, 6, 9, 12, 18, 24, 36, 40}) {
    // A column count that would need more than 25 rows is passed over, so a
    // chunk never loses pictures to a short grid.
    if (choice >= side && (count + choice - 1) / choice <= kMaxRows) {
      // For 901 pictures the side is 31, but 36 columns would need 26 rows, so the choice falls to
      // 40 columns and 23 rows.
      columns = choice;
      break;
    }
  }
  // If no choice fitted, 40 columns stay and the rows are capped, so a count above 40 × kMaxRows
  // has more pictures than cells.
  return {columns, std::min((count + columns - 1) / columns, kMaxRows)};
}

QString BoardIndexService::boardFileName(const QString& prefix, Grid grid, int count, int index) {
  // A 6 × 2 grid of 10 pictures at index 0 ends in "w06xh02_10p_idx_000.jpg". The index is
  // zero-based and keeps boards of one run with equal grids and counts apart.
  return prefix + QString::asprintf("w%02dxh%02d_%dp_idx_%03d.jpg", grid.columns, grid.rows, count, index);
}

std::optional<QString> BoardIndexService::makeIndexFolder(const QString& folderPath, QString* error, bool* notAFolder) {
  return VisionIndexFolder::makeIndexFolder(folderPath, error, notAFolder);
}

std::optional<QString> BoardIndexService::ensureIndexDirectory(const QString& folderPath, QString* why) {
  Blocking::assertAllowed("BoardIndexService::ensureIndexDirectory");
  const QString path = VisionIndexFolder::indexFolderPath(folderPath);
  // Looked up before makeIndexFolder(), since afterwards a new directory could not be told from an
  // old one; it decides whether the creation is logged.
  const bool existed = QFileInfo(path).isDir();
  QString error;
  bool notAFolder = false;
  const auto folder = makeIndexFolder(folderPath, &error, &notAFolder);
  // One there already may be another user's: every board would fail at its end.
  const QString refusal = folder ? VisionIndexFolder::writeRefusal(*folder) : QString();
  if (!refusal.isEmpty()) {
    boardLogLine(QStringLiteral("_index 目录不可写: ") + *folder + QStringLiteral(" (") + refusal + QStringLiteral(")"));
    if (why) *why = VisionIndexFolder::unusableMessage(QStringLiteral("板图索引"), path, true, refusal);
    return std::nullopt;
  }
  if (!folder) {
    if (why) *why = VisionIndexFolder::unusableMessage(QStringLiteral("板图索引"), path, false, error);
    // Three cases are told apart: the creation failed, the path is a symbolic link, whose error
    // text is logged alone, or something else that is not a directory stands there.
    boardLogLine(!notAFolder ? QStringLiteral("创建 _index 目录失败: ") + error
            : QFileInfo(VisionIndexFolder::indexFolderPath(folderPath)).isSymLink()
                ? error
                : QStringLiteral("_index 路径存在但不是目录"));
    return std::nullopt;
  }
  if (!existed) boardLogLine(QStringLiteral("创建 _index 目录: ") + *folder);
  return folder;
}

namespace {
// The state of one run. The callbacks of each step hold it by shared pointer, so it outlives the
// call that started the run.
struct BoardWrite {
  QStringList paths;
  QString folder;
  QString namePrefix;
  BoardIndexService::BatchHooks hooks;
  BoardIndexService::BoardsDone done;
  int batches = 0;
  QStringList written;
};

// One board of a run, then the next from its continuation: no step waits
// for the cells of another lane.
void writeBoardBatch(const std::shared_ptr<BoardWrite>& run, int b) {
  // The end of the list and a cancel between boards leave the same way: `done` gets the boards
  // written so far. A run of zero batches ends here at once with an empty list.
  if (b >= run->batches || run->hooks.cancel.isCancelled()) {
    if (run->done) run->done(run->written);
    return;
  }
  const int first = b * BoardIndexService::kChunkSize;
  // mid() stops at the end of the list, so the last chunk may be shorter; its grid and file name
  // follow its real count.
  const QStringList chunk = run->paths.mid(first, BoardIndexService::kChunkSize);
  const int count = int(chunk.size());
  if (run->hooks.willStart) run->hooks.willStart(b, run->batches, first, count);
  const BoardIndexService::Grid grid = BoardIndexService::gridSize(count);
  BoardComposer::fillBoard(
      chunk, grid.columns, grid.rows, run->hooks.cancel,
      [run, b](int handled, int total) {
        if (run->hooks.progress) run->hooks.progress(b, handled, total);
      },
      [run, b, grid, count](std::shared_ptr<BoardComposer::BoardCanvas> board) {
        if (!board) {  // cancelled or quitting: a board short of cells is not written
          // After a cancel the earlier boards are still reported, from the thread that finished
          // the cells. At quit the run ends without calling `done`.
          if (run->done && !WorkerPools::isShuttingDown()) run->done(run->written);
          return;
        }
        // Encoding and writing move off the cell pool, whose few threads are shared by all boards
        // being filled.
        BoardComposer::runInBackground([run, b, grid, count, board = std::move(board)] {
          if (WorkerPools::isShuttingDown()) return;  // the run stops between boards at quit
          const QString path =
              QDir(run->folder).filePath(BoardIndexService::boardFileName(run->namePrefix, grid, count, b));
          const bool ok = board->save(path);
          // A failed board is left out of the result but does not end the run; `saved` hears of
          // both outcomes.
          if (ok) run->written << path;
          if (run->hooks.saved) run->hooks.saved(path, ok);
          // This returns once the next board's loads are posted, so the calls do not pile up over
          // a long run.
          writeBoardBatch(run, b + 1);
        });
      });
}
}  // namespace

void BoardIndexService::writeBoards(const QStringList& paths, const QString& folder, const QString& namePrefix,
                                    BatchHooks hooks, BoardsDone done) {
  auto run = std::make_shared<BoardWrite>();
  run->paths = paths;
  run->folder = folder;
  run->namePrefix = namePrefix;
  run->hooks = std::move(hooks);
  run->done = std::move(done);
  // Rounds up: one picture more than a full chunk makes two batches, the second holding a single
  // picture.
  run->batches = int((paths.size() + kChunkSize - 1) / kChunkSize);
  writeBoardBatch(run, 0);
}

void BoardIndexService::generateAsync(const QString& folderPath, const QStringList& fileNames,
                                      Background::Progress progress,
                                      Completion completion, const QObject* context) {
  const Background::Delivery deliver(context);
  // The step holds a plain `this`, so the service must stay alive until generate() has returned;
  // the callbacks set up there do not use it.
  BoardComposer::runInBackground([this, folderPath, fileNames, progress, completion, deliver] {
    generate(folderPath, fileNames, progress, completion, deliver);
  });
}

void BoardIndexService::generate(const QString& folderPath, const QStringList& fileNames,
                                 Background::Progress progress,
                                 Completion completion, const Background::Delivery& deliver) {
  const int n = int(fileNames.size());
  boardLogLine(QStringLiteral("图像数量: %1").arg(n));
  QString why;
  const auto indexFolder = ensureIndexDirectory(folderPath, &why);
  if (!indexFolder) {
    boardLogLine(QStringLiteral("无法创建 _index 目录"));
    deliver([completion, why] { completion({}, why); });
    return;
  }
  // A run killed mid-write left hidden temporaries beside the boards.
  FileAccess::removeStaleTemporaries(*indexFolder, AtomicWrite::isTemporaryName);
  // Taken once per run, so all its boards share one stamp in their names and differ by index.
  const QString stamp = VisionIndexFolder::runStamp();
  const int batches = (n + kChunkSize - 1) / kChunkSize;
  boardLogLine(QStringLiteral("需要生成 %1 个板图文件").arg(batches));
  const QDir folder(folderPath);
  QStringList paths;
  for (const QString& name : fileNames) paths << folder.filePath(name);

  BatchHooks hooks;
  hooks.willStart = [](int b, int total, int first, int count) {
    boardLogLine(QStringLiteral("板图 %1/%2: 图像 %3-%4 (%5 张)").arg(b + 1).arg(total).arg(first + 1).arg(first + count).arg(count));
  };
  if (progress)
    hooks.progress = [deliver, progress, batches](int b, int handled, int count) {
      // Board b of the run counted in its own pictures: the boards before it
      // are b full shares.
      const int done = b * count + handled;
      // Each board counts as an equal share, whatever its size. In the last of 3 boards, with 10
      // pictures and 5 handled, this reports 25 of 30. A fuller board earlier in the run gives a
      // larger total, so only the ratio can be compared between calls.
      const int total = batches * count;
      Background::onMain(nullptr, [deliver, progress, done, total] {
        // Tested when the posted call runs, not when it is posted, because the receiver may go
        // away in between.
        if (deliver.alive()) progress(done, total);
      });
    };
  hooks.saved = [](const QString& path, bool ok) {
    boardLogLine((ok ? QStringLiteral("保存成功: ") : QStringLiteral("保存失败: ")) + path);
  };
  writeBoards(paths, *indexFolder, QStringLiteral("recog_board_") + stamp + QLatin1Char('_'), std::move(hooks),
              [deliver, completion, folder = *indexFolder, n](const QStringList& boards) {
                QString why;
                if (boards.isEmpty()) {
                  boardLogLine(QStringLiteral("所有板图保存失败"));
                  // The reason stays empty when there was nothing to draw, and also when only some
                  // boards failed; the caller then sees a shorter list.
                  if (n > 0) why = QStringLiteral("板图无法保存到“%1”，详情见日志。").arg(folder);
                } else {
                  boardLogLine(QStringLiteral("成功保存 %1 个板图文件").arg(boards.size()));
                }
                deliver([completion, boards, why] { completion(boards, why); });
              });
}
