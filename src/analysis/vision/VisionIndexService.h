#pragma once
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/vision/VisionRecords.h"
#include "platform/BackgroundAnswers.h"
#include "platform/CancelToken.h"

// The Vision index of a folder: analyses every picture (scene identifiers and
// text through the vision layer, then its MARK label) on a bounded pool of
// workers and saves "vision_index_<stamp>_<key>.json" and its tag summary in
// the `_index` folder beside the folder, then posts "VisionIndexDidUpdate"
// (user info "folderPath").
//
// Every callback runs on the GUI thread; with a context object, callbacks
// are dropped once it is destroyed. Files are written atomically, so a run
// that is cancelled, fails or is killed leaves earlier index files intact;
// one that writes nothing takes away the `_index` folder it made, unless
// that holds anything or another writer has asked for it meanwhile.
class VisionIndexService {
 public:
  struct Outcome {
    QString indexFilePath;    // empty: no index was written
    QString summaryFilePath;  // empty: no summary was written
    QString errorMessage;     // for the user; empty on success and on cancel
    bool cancelled = false;
    int analysed = 0;  // pictures in the index
    int failed = 0;    // pictures that could not be read
    bool succeeded() const { return !indexFilePath.isEmpty(); }
  };

  using Completion = std::function<void(const Outcome&)>;
  // The picture just analysed, told right before the progress it adds.
  using FileAnalysed = std::function<void(const QString& fileName)>;

  // A running index run. cancel() lets the pictures in work finish, skips
  // the rest and ends the run without writing anything.
  class Run {
   public:
    void cancel();
    bool isCancelled() const;
    bool isFinished() const;
    int total() const;
    // How many pictures are analysed side by side: 0 until the run has
    // started on its pool (it reads the memory free there).
    int workerCount() const;
    const QString& folderPath() const;

   private:
    friend class VisionIndexService;
    struct State;
    std::shared_ptr<State> d;
  };

  static inline const QString kDidUpdateNotification = QStringLiteral("VisionIndexDidUpdate");

  static VisionIndexService& shared();
  virtual ~VisionIndexService() = default;

  // Starts a run over `fileNames` (names inside `folderPath`) and returns at
  // once. The completion is called exactly once. Progress counts the
  // pictures analysed of all in the run, once for each picture analysed.
  std::shared_ptr<Run> generateIndex(const QStringList& fileNames, const QString& folderPath, Completion completion,
                                     Background::Progress progress = {}, const QObject* context = nullptr,
                                     FileAnalysed analysed = {});

  // One picture (blocking): nothing when it cannot be read, or once
  // `*cancel` has turned true (the decode and each analysis step look at it).
  std::optional<VisionRecognitionResult> analyzeImage(const QString& filePath,
                                                      const std::atomic<bool>* cancel = nullptr) const;
  // The same on a background thread; the completion runs on the GUI thread.
  // A cancelled request is not answered: one still queued never starts, a
  // running one stops at its next check.
  void analyzeImageAsync(const QString& filePath, std::function<void(std::optional<VisionRecognitionResult>)> completion,
                         const QObject* context = nullptr, const CancelToken& cancel = {}) const;

  // The picture upright (its orientation applied), at most 2048 pixels on
  // its long side, through the image layer's scaled decode; the stored pixel
  // size, before orientation (the thumbnail's when the file states none).
  // Null image and 0 x 0 when the file cannot be read.
  struct VisionImage {
    QImage image;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    bool turned = false;  // orientation 5..8: upright width and height are swapped
    bool cameraMetadata = false;
  };
  static VisionImage loadVisionImage(const QString& filePath, const std::atomic<bool>* cancel = nullptr);

  // The `_index` folder beside `folderPath`, made when missing; nothing
  // (logged, with a message for the user in `error`) when it cannot be made.
  // `made`: as VisionIndexFolder::ensureOwnFolder gives it.
  virtual std::optional<QString> ensureIndexDirectory(const QString& folderPath, QString* error = nullptr,
                                                      quint64* made = nullptr);
  // Atomic write of the index JSON; false (logged) on failure.
  virtual bool writeIndexJSON(const std::vector<VisionRecognitionResult>& results, const QString& folderPath,
                              const QString& destination, QString* error = nullptr);

  // The newest index of the folder: files of the current launch's key first,
  // then older launches' files; the first that reads and belongs to the
  // folder (stored folder path, else a shared file name) wins.
  std::optional<VisionIndexFileData> findLatest(const QString& folderPath, const QStringList& fileNames = {}) const;
  std::optional<VisionIndexFileData> decodeIndexFile(const QString& path) const;

 private:
  // On the run's pool: the `_index` folder, then the pictures.
  void startRun(const std::shared_ptr<Run::State>& run);
  // On the run's pool: one picture of the run.
  void analyseInRun(const std::shared_ptr<Run::State>& state, const QString& path);
  // On the run's pool, by its last worker: the index and summary written (or
  // not), then finishRun on the GUI thread.
  void endRun(const std::shared_ptr<Run::State>& run);
  void saveRun(const std::shared_ptr<Run::State>& run, Outcome& outcome);
  void finishRun(const std::shared_ptr<Run::State>& run, const Outcome& outcome);
};
