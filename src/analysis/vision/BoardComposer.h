#pragma once
#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Background.h"
#include "platform/CancelToken.h"

// Boards (contact sheets): the pictures of many files in a grid of equal
// 224 × 224 cells on black, written as one JPEG. Used by the board index
// service and the watermark mosaics.

// One cell: the picture fitted into 224 × 224 (aspect kept, centred, margins
// transparent) and the file it came from. An empty cell has neither.
struct ImageCell {
  QImage image;
  QString sourceURL;
  bool isEmpty() const { return image.isNull(); }
};

namespace BoardComposer {

inline constexpr int kCellEdge = 224;
inline constexpr int kJpegQuality = 85;

// Reads the file through the flow's thumbnail reader at 224 (upright; BMP
// and TIFF through the bitmap path) and centres it in a 224 × 224 picture,
// enlarged when both sides are smaller. An empty cell when the file cannot be
// read. Blocking; any thread.
ImageCell makeImageCell(const QString& path);

// A board being drawn: (columns × 224) × (rows × 224) pixels on black, cell
// (r, c) at index r × columns + c, row 0 on top. Cells are drawn in as they
// arrive, so a board in the making holds its bitmap and nothing more.
class BoardCanvas {
 public:
  BoardCanvas(int columns, int rows);
  bool isValid() const { return !m_image.isNull(); }
  int columns() const { return m_columns; }
  int rows() const { return m_rows; }
  // Stretches `picture` into the cell; an index outside the grid or a null
  // picture leaves it black. Safe from several threads at once.
  void drawCell(int index, const QImage& picture);
  const QImage& image() const { return m_image; }
  // JPEG at quality 85, written atomically (an existing file of that name is
  // replaced only by a complete board). Logs "EDIT1_BOARD - " lines.
  bool save(const QString& path) const;

 private:
  int m_columns;
  int m_rows;
  QImage m_image;
  QMutex m_mutex;
};

// Draws a grid of cells (row-major; cells beyond columns × rows are ignored,
// missing ones stay black) and writes the board.
bool renderBoardImage(const QString& path, int columns, int rows, const std::vector<ImageCell>& cells);

// Loads the first columns × rows files into a new board, each in its own
// cell by list position whatever order the loads finish in, and returns at
// once. Loads run on the shared cell pool, a few at a time however many
// boards are being filled, and every picture is drawn in as soon as it is
// read. `progress` gets the files done of the total after each file, in
// order, the last one all of them; `done` gets the board once its last file is in, or
// nothing when `cancel` or the quit came first (files not started then are
// not read). Both run on a cell-pool thread: a caller continues from `done`
// and never waits for the cells. Unreadable files stay black.
using FillDone = std::function<void(std::shared_ptr<BoardCanvas> board)>;
void fillBoard(const QStringList& paths, int columns, int rows, CancelToken cancel,
               Background::Progress progress, FillDone done);

// Loads in flight at most, across all boards.
int cellWorkers();

// Runs `fn` on the lane of board runs: their steps between the cells (index
// folders, saving a board, starting the next). Queued steps are dropped at
// quit, so a run cut short there writes no further board.
void runInBackground(std::function<void()> fn);

}  // namespace BoardComposer
