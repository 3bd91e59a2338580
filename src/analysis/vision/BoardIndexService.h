#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/BackgroundAnswers.h"
#include "platform/CancelToken.h"

// Board index images of a folder: its pictures cut into chunks of 1000 in
// list order, one board JPEG per chunk, "recog_board_<stamp>_wNNxhNN_<k>p_idx_NNN.jpg"
// in the `_index` folder beside the folder. Also owns the grid rule that the
// watermark mosaics and the pose panel's boards use.
class BoardIndexService {
 public:
  struct Grid {
    int columns = 2;
    int rows = 1;
    bool operator==(const Grid&) const = default;
  };

  static constexpr int kChunkSize = 1000;
  static constexpr int kMaxRows = 25;

  // Columns: the first of 2, 4, 6, 9, 12, 18, 24, 36, 40 that is at least
  // ⌈√n⌉ and leaves room for all n pictures in at most 25 rows (40 when none
  // does); rows: ⌈n / columns⌉, at most 25. Any chunk of up to 1000 pictures
  // fits whole (1000 → 40 × 25). n < 1 gives 2 × 1. Pure; any thread.
  static Grid gridSize(int count);

  // "<prefix>wNNxhNN_<count>p_idx_NNN.jpg".
  static QString boardFileName(const QString& prefix, Grid grid, int count, int index);

  // The `_index` folder beside `folderPath`, made when missing. Nothing when
  // it cannot be made, or when something that is not a folder is in the
  // way; `error` says why and `notAFolder` tells the second case.
  static std::optional<QString> makeIndexFolder(const QString& folderPath, QString* error, bool* notAFolder = nullptr);

  // How one batch of a board run goes, for the callers' log lines and
  // progress. Every hook is optional and runs on the run's worker threads.
  struct BatchHooks {
    // Before batch `index` (of `batches`) of `count` files starting at `first`.
    std::function<void(int index, int batches, int first, int count)> willStart;
    CancelToken cancel;  // a board not complete when it comes is not written, nor any after it
    std::function<void(int index, int handled, int count)> progress;  // within the batch, in order
    std::function<void(const QString& path, bool written)> saved;
  };
  using BoardsDone = std::function<void(const QStringList& boards)>;
  // Cuts `paths` into chunks of 1000 and writes one board per chunk into
  // `folder`, one after another, named `namePrefix` + grid and count, and
  // returns at once. `done` gets the boards written, in order, on a worker
  // thread; at quit the run stops between boards and `done` may never come.
  static void writeBoards(const QStringList& paths, const QString& folder, const QString& namePrefix,
                          BatchHooks hooks, BoardsDone done);

  virtual ~BoardIndexService() = default;

  // The `_index` folder, made when missing; nothing when it cannot be made
  // or written, with what the person reads in `why`.
  virtual std::optional<QString> ensureIndexDirectory(const QString& folderPath, QString* why = nullptr);

  // The boards written; when none, `error` says why for the person.
  using Completion = std::function<void(const QStringList& boards, const QString& error)>;

  // Returns at once and makes the boards in the background: progress and
  // the one completion are delivered on the GUI thread, dropped once
  // `context` (when given) is destroyed. Each board is an equal share of the
  // progress, the pictures of the board in hand counting within it.
  void generateAsync(const QString& folderPath, const QStringList& fileNames, Background::Progress progress,
                     Completion completion, const QObject* context = nullptr);

 private:
  void generate(const QString& folderPath, const QStringList& fileNames, Background::Progress progress,
                Completion completion, const Background::Delivery& deliver);
};
