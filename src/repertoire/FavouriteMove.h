#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Moving a favourite from one category of a repertoire bundle to another: the
// fav PNG goes from "Contents/Data/fav-<S>" to "fav-<T>", and the favourite
// file it previews (paired by the PNG's time stamp) from "<S>" to "<T>".
// Nothing is ever overwritten or deleted; the PNG is never left apart from
// its favourite file.
namespace FavouriteMove {

inline constexpr char kLogFeature[] = "RepertoireItemDrag";
// Pairing window: the modification time must lie strictly within this of the stamp.
inline constexpr qint64 kPairingWindowMs = 3600 * 1000;
// Name clash suffixes "_1" ... "_999".
inline constexpr int kMaxSuffix = 999;

// Lower-case extensions a favourite file may have (24).
const QStringList& favouriteFileExtensions();

// The stamp text of a PNG name: without a leading "fav-" and a trailing ".png"
// (any case); none when nothing is left.
std::optional<QString> stampOf(const QString& pngName);
// "yyyyMMdd-HHmmss-SSS" in local time; a clash suffix "_<n>" is ignored.
std::optional<QDateTime> parseStamp(const QString& stamp);

// The favourite file of the PNG with this stamp in `contentFolder`: the
// candidate nearest in time (modification or birth, whichever is nearer),
// only when strictly within the pairing window.
// Without a parsable stamp or a match: none (never a guess by recency).
// A folder that is there but cannot be read: none, with why in `error`.
std::optional<QString> findFavouriteFile(const std::optional<QString>& stamp, const QString& contentFolder,
                                         QString* error = nullptr);

// `name` if free in `folder`, else base + "_" + n (+ "." + extension) for the
// first free n up to kMaxSuffix; none when all are taken.
std::optional<QString> freeName(const QString& folder, const QString& name);

enum class Outcome {
  moved,         // PNG and favourite file moved
  movedPngOnly,  // no favourite file paired; the PNG moved alone
  refused,       // not a drop this bundle accepts; nothing moved
  failed,        // a step failed; everything moved so far was put back
};

struct Result {
  Outcome outcome = Outcome::refused;
  QString sourceCategory;
  QString pngDestination;                      // full path, when moved
  std::optional<QString> favouriteSource;      // full path of the paired file
  std::optional<QString> favouriteDestination; // full path, when moved
  QString error;                               // failure description
  bool complete() const { return outcome == Outcome::moved || outcome == Outcome::movedPngOnly; }
};

// Moves the dropped fav PNG into `targetCategory` of the bundle. Accepted only
// when the PNG lies directly in this bundle's "Contents/Data/fav-<S>" with S a
// category other than the target. Log lines go to "RepertoireItemDrag".
Result handleDrop(const QString& droppedPngPath, const QString& bundlePath, const QString& targetCategory);

// handleDrop on a worker, one move after another in the order asked; `done`
// gets every result on the GUI thread, also once the screen that asked is
// gone (a failed move must still be told). Moves asked before a quit finish.
void handleDropInBackground(const QString& droppedPngPath, const QString& bundlePath, const QString& targetCategory,
                            std::function<void(const Result&)> done);

}  // namespace FavouriteMove
