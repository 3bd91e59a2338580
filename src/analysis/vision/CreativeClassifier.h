#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Background.h"

class WatermarkAppIDReaderTask;

// What the creative mode's classifier tools read from a folder's analysis
// files: MARK labels under group-prefixed names, the people pictures a
// watermark reading takes, and the watermark text result that belongs to
// the folder. The blocking functions touch files and run on workers; each
// async wrapper runs one on a worker and answers on the GUI thread, dropped
// once `context` is gone.
namespace CreativeClassifier {

// The name without a leading "_G<digits>_" group tag; unchanged without one.
QString stripGroupPrefix(const QString& name);
bool hasGroupPrefix(const QString& name);

// Original name -> non-empty MARK label of its name without the group tag,
// from the folder's newest Vision index. Empty without an index.
QMap<QString, QString> loadMarkTags(const QString& folderPath, const QStringList& fileNames);
void loadMarkTagsAsync(const QString& folderPath, const QStringList& fileNames, const QObject* context,
                       std::function<void(QMap<QString, QString>)> done);

// Whether the folder has a Vision index (names taken without their group tags).
bool hasVisionIndex(const QString& folderPath, const QStringList& fileNames);
void hasVisionIndexAsync(const QString& folderPath, const QStringList& fileNames, const QObject* context,
                         std::function<void(bool)> done);

// The files, in order, whose label begins with "MARK_PEOPLE".
QStringList peoplePictures(const QStringList& files, const QMap<QString, QString>& marks);

// "watermark_<platform>_<run>_..." -> "<run>"; any other name whole.
QString watermarkRunKey(const QString& mosaicFileName);
// "watermark_xhs_<run>_text.json" for a mosaic of that run.
QString textResultFileName(const QString& mosaicFileName);

// The newest watermark text result in the shared `_index` folder that was
// made for this folder: its "folderPath" names it, or, in a file written
// before that key, every picture it lists is in the folder.
std::optional<QString> findTextResult(const QString& folderPath);
void findTextResultAsync(const QString& folderPath, const QObject* context,
                         std::function<void(std::optional<QString>)> done);

// MARK: the tools' runs
// Started for the classifier tools on their own serial lane (a quit drops
// what waits); progress and answers come on the GUI thread, dropped once
// `context` is gone.

// How many visible files the folder holds (NameWork's listing), before a
// grouping run shows its total.
void countFolderFilesAsync(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                           const QObject* context, std::function<void(int)> done);

// An XHS watermark reading of `fileNames`: handed out from the lane, so the
// reader's blocking hand-out never holds the GUI thread. `done` gets the
// mosaics written (empty when cancelled or failed).
void readWatermarksAsync(const std::shared_ptr<WatermarkAppIDReaderTask>& task, const QString& folderPath,
                         const QStringList& fileNames, const QObject* context, Background::Progress progress,
                         std::function<void(const QStringList& mosaics)> done);

// Whether a reading's text result was written as a plain file.
void textResultExistsAsync(const QString& textPath, const QObject* context, std::function<void(bool)> done);

// The App ID copies of a read folder (WatermarkAppIDOrganizer::organizeByAppID).
void organizeByAppIDAsync(const QString& textFilePath, const QString& folderPath,
                          const std::optional<QByteArray>& bookmark, const QObject* context,
                          Background::Progress progress, std::function<void(const QString& fileName)> fileReached,
                          std::function<void(bool success, const std::optional<QString>& outputPath,
                                             const std::optional<QString>& message)>
                              done);

}  // namespace CreativeClassifier
