#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Where the film roll of browse mode 3 puts a folder's files: 42 slots in
// rows of six (fewer in a narrow window), chosen by the number at the end of each file name so that
// gaps in a numbered series show as empty frames. Pure functions.
namespace FilmRollLayout {

constexpr int kSlots = 42;
constexpr int kPerRow = 6;
constexpr int kMaxRows = 7;
constexpr int kLargeFrame = 160;
constexpr int kSmallFrame = 100;
constexpr int kLeastFrame = 72;  // the least a frame shrinks to in a narrow window
constexpr int kLeastPerRow = 2;

struct Slot {
  QString fileName;
  int fileIndex = -1;  // index in the file list; -1 for an empty slot
  bool isFilled() const { return fileIndex >= 0; }
};

// The number at the end of the name without its extension: the longest
// run of numeric characters, read as a decimal integer; nothing when the
// run is missing, holds anything but ASCII digits, or overflows.
std::optional<qint64> frameNumber(const QString& fileName);

// Places the files on `capacity` slots. The first numbered file sets the
// base; a file goes to slot (number - base). Later files for a taken slot,
// numbers below the base and unnumbered files (while any file is numbered)
// get no slot. Files numbered past the roll close its first gaps and then
// fill the free slots from the end backwards. Without any numbered file the
// files fill the slots in list order.
QList<Slot> placeFiles(const QStringList& files, int capacity = kSlots);

// Frames a row for the width offered to the rows area: six while six fit at
// the least frame size. A narrower roll holds fewer a row (two at least), so
// the preview beside it keeps room to show the picture.
int framesPerRow(double width);
// The narrowest rows area for `perRow` frames of the least size.
int leastWidth(int perRow);
// Rows drawn: up to the last filled slot, all the slots at most; 0 when
// empty.
int rowCount(const QList<Slot>& roll, int perRow = kPerRow);
// Side of a frame for the width offered to the rows area, `perRow` a row.
int frameSize(double width, int perRow = kPerRow);
// The slot holding file `fileIndex`, or -1.
int slotOf(const QList<Slot>& roll, int fileIndex);
int filledCount(const QList<Slot>& roll);

}  // namespace FilmRollLayout
