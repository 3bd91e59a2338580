#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Background.h"
#include "platform/CancelToken.h"

// What a watermark reading writes into the `_index` folder: the text file
// "watermark_<platform>_<stamp>_text.json" (texts per picture) and the index
// mosaics "watermark_<platform>_<stamp>_wNNxhNN_<k>p_idx_NNN.jpg", boards of
// the cut-out strips, up to 1000 a mosaic.

// The cancellation handle of one reading: a CancelToken of its own type, so
// screens can name it without knowing the token. Once cancelled, always.
class WatermarkAppIDReaderTask : public CancelToken {};

// One cut-out strip, kept as JPEG bytes (quality 90) so that a reading of
// thousands of pictures holds kilobytes per strip, not megabytes.
struct WatermarkCrop {
  QByteArray jpeg;
  QString fileName;
};

namespace WatermarkMosaics {

inline constexpr int kStripJpegQuality = 90;

QString textFileName(const QString& platform, const QString& stamp);
// "watermark_<platform>_<stamp>_": the mosaic names continue with the grid.
QString mosaicNamePrefix(const QString& platform, const QString& stamp);

// One object per entry: "fileName", "recognizedTexts", "textCount".
QJsonArray makeTextResultEntries(const QMap<QString, QStringList>& texts);

// Writes the text file atomically; nothing when the map is empty or the file
// cannot be written (logged). Returns the path written. `folderPath`, the
// folder read, is stored as "folderPath": sibling folders share `_index`.
std::optional<QString> saveRecognizedTexts(const QMap<QString, QStringList>& texts, const QString& indexFolder,
                                           const QString& stamp, const QString& platform,
                                           const QString& folderPath = QString());

using Completion = std::function<void(const QStringList& mosaics)>;

// Writes the strips as temporary JPEG files, then one mosaic per 1000 of the
// files written; returns once the mosaics are under way (call it off the GUI
// thread). Progress (of the mosaic stage alone) and the one completion are
// delivered on the GUI thread, the completion with the mosaics written, or
// empty when cancelled or none was written. Callbacks are dropped once
// `context` (when given) is gone. The temporary strips go when the run ends,
// a run cut short by the quit too.
void generateIndexMosaics(const std::shared_ptr<WatermarkAppIDReaderTask>& task, const Completion& completion,
                          const std::vector<WatermarkCrop>& crops, const Background::Progress& progress,
                          const QString& platform, const QString& stamp, const QString& indexFolder,
                          const QObject* context = nullptr);

}  // namespace WatermarkMosaics
