#pragma once
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "analysis/pose/PoseRecords.h"
#include "platform/Background.h"
#include "platform/CancelToken.h"

class PoseCompositionAnalyzer;

// Annotated index images of the pose panel, written into the `_index` folder
// beside the browsed folder: one 448 × 448 picture of the current image, or
// boards of a whole folder's pictures (448 × 448 tiles on black). Files are
// written through a temporary file and never replace an existing one: a name
// already taken gets "-1", "-2", ... before ".jpg".
//
// Everything here but the folder boards blocks and runs off the main thread;
// the panel hands the results back itself.
namespace PosePanelExport {

inline constexpr int kTileEdge = 448;
inline constexpr int kSingleQuality = 90;
inline constexpr int kBoardQuality = 85;
// Tiles per board: 100 tiles make at most 12 × 9 tiles, 5376 × 4032 pixels,
// so a folder of any size never needs a canvas bigger than that.
inline constexpr int kTilesPerBoard = 100;

// The file name's stem, lower-cased, every code point outside [a-zA-Z0-9_-]
// replaced by "-": 'IMG 0012(1).JPG' → 'img-0012-1-'.
QString sanitizedFileStem(const QString& fileName);
QString singleFileName(const QString& folderKey, const QString& stem, const QString& stamp);
// `index` is given when a folder needs more than one board.
QString boardFileName(const QString& folderKey, const QString& stamp, std::optional<int> index = std::nullopt);

// The `_index` folder of the folder, created when missing; none when it
// cannot be made or the path is taken by something else.
std::optional<QString> ensurePoseIndexDirectory(const QString& folderPath);

// Writes `bytes` as a new file named `fileName` (or the next free variant) in
// `folder`. Returns the path written; none with `error` set on failure.
std::optional<QString> writeNewFile(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                    QString* error = nullptr);
QByteArray encodeJpeg(const QImage& image, int quality);

// One picture with its skeletons, as the panel shows it.
std::optional<QString> exportPoseIndexImage(const PoseCompositionResult& result, const QImage& picture,
                                            const QString& folderPath, const std::optional<QString>& displayName);

struct BoardRequest {
  QString folderPath;
  QStringList imageFiles;  // names inside the folder, in display order
  PoseCompositionAnalyzer* analyzer = nullptr;
  int tilesPerBoard = kTilesPerBoard;
  int workers = 0;  // tiles read and drawn at once; 0: chosen from the processors
};
using BoardsDone = std::function<void(const QStringList& boards)>;

// Every readable picture of the folder as a tile, in list order, drawn into
// its board as soon as it is made; each board is written when full. Returns
// at once: the steps run on the export lane, each tile's analysis answers
// through its completion, and the tile that completes a board writes it.
// `progress` gets (position of the file in `imageFiles`, file count) as each
// file starts, in file order, then (count, count) before the last board is
// written. `done` gets the boards written, in order (empty when none could
// be made); after `cancel` the boards written so far, files not started then
// are not read. Cut short by the quit, no further board is written and
// `done` is not called. Both run on the export lane.
void exportPoseIndexBoards(const BoardRequest& request, CancelToken cancel, Background::Progress progress,
                           BoardsDone done);

}  // namespace PosePanelExport
