/*
 * Keeps the pose panel in step with the selected image and runs its exports. After start(), a new
 * selected file name sets off two independent requests, one for the picture and one for the pose
 * analysis, which may answer in either order. Late answers are sorted out by a generation number
 * for pictures and by the requested file name for poses, and annotations show only once both
 * belong to the same file. A pose result is then turned into two levels of evaluation per person,
 * redone when the vision tags change. Exports work on copies of the picture, result and file list,
 * so the selection may move on meanwhile.
 */
#include "analysis/pose/panel/PosePanelModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "analysis/pose/panel/PosePanelExport.h"
#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/Workspace.h"
#include "platform/WorkerPools.h"
#include "services/images/PreviewPreloadService.h"

namespace {
const QString kLog = QStringLiteral("POSE_PANEL - ");
using Field = QELModeState::Field;

// Exports outlive the panel that started them (their files are still
// written), so they run on a pool of their own that is never torn down.
QThreadPool& exportPool() {
  // Single exports; folder boards run on a lane of their own.
  static QThreadPool* pool = WorkerPools::newPool("PoseExports", 2, WorkerPools::Queued::finish);
  return *pool;
}

// Turns the preview path's picture upright; it outlives any panel, so a
// panel that closes waits for nothing.
QThreadPool* posePictureTurns() {
  static QThreadPool* pool = WorkerPools::newSerialPool("PosePictureTurns", WorkerPools::Queued::drop);
  return pool;
}
}  // namespace

PosePanelModel::PosePanelModel(QELModeState& state, QObject* parent)
    : PosePanelModel(state, PoseCompositionAnalyzer::shared(), parent) {}

PosePanelModel::PosePanelModel(QELModeState& state, PoseCompositionAnalyzer& analyzer, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_analyzer(analyzer),
      m_reveal([](const QStringList& paths) { Workspace::revealInFileManager(paths); }),
      m_tilesPerBoard(PosePanelExport::kTilesPerBoard) {
  // Connected from construction, but onStateChanged ignores everything until start() has run.
  connect(&m_state, &QELModeState::changed, this, &PosePanelModel::onStateChanged);
}

PosePanelModel::~PosePanelModel() {
  // Stops the decode if it has not begun; one under way ends on its worker
  // and is delivered to nobody.
  m_pictureLoad.cancel();
}

void PosePanelModel::featureLogBanner() {
  Log::line(QStringLiteral("=== FEATURE: POSE_PANEL ==="));
  Log::line(QStringLiteral("✅ 姿态识别信息浮层 已被正确触发 (PROFESSOR/ASSISTANT/POSE_PANEL)"));
  Log::line(QStringLiteral("=== END FEATURE: POSE_PANEL ==="));
}

// Picture and result land separately. If the result for b.jpg comes while m_image still holds
// a.jpg, the names differ and nothing is annotated until the new picture arrives.
bool PosePanelModel::showsAnnotations() const {
  return m_poseResult && !m_image.isNull() && m_imageFileName == m_poseResult->fileName;
}

bool PosePanelModel::canExportSingle() const {
  return showsAnnotations() && !m_isLoading && m_state.originalFolderPath->has_value();
}

// Needs no pose result for the current image, since the board export analyses each file itself.
bool PosePanelModel::canExportBatch() const {
  return m_state.originalFolderPath->has_value() && !m_state.imageFiles->isEmpty() && !m_isLoading;
}

void PosePanelModel::start() {
  if (m_started) return;
  m_started = true;
  // Recorded before loading, so a later notice about the same file does not load it again.
  m_followedName = m_state.selectedImageFileName();
  loadCurrentImageAndPose();
}

void PosePanelModel::onStateChanged(int field) {
  if (!m_started) return;
  switch (Field(field)) {
    case Field::selectedImageIndex:
    case Field::imageFiles: {
      const auto name = m_state.selectedImageFileName();
      // Compared by name, not by index: if a changed list moves the selected file from position 4
      // to 7, nothing is reloaded and only the views are told.
      if (name != m_followedName) {
        m_followedName = name;
        loadCurrentImageAndPose();
      } else {
        emit changed();
      }
      break;
    }
    case Field::currentVisionTags:
      // The tags are an input of the second-level estimate only, so the stored detection is
      // evaluated again without a new analysis.
      recalculatePoseEvaluations();
      emit changed();
      break;
    case Field::originalFolderPath:
      emit changed();
      break;
    default:
      break;
  }
}

void PosePanelModel::clearResults() {
  // Goes up even when there was nothing to clear; it marks a possible change, not a proven
  // difference.
  ++m_resultsRevision;
  m_poseResult.reset();
  m_lev1Results.clear();
  m_lev2Results.clear();
}

void PosePanelModel::loadCurrentImageAndPose() {
  const auto name = m_state.selectedImageFileName();
  const auto folder = name ? m_state.originalFolderPath.get() : std::nullopt;
  // The loading flag is left as it is: an analysis under way still answers through
  // applyPoseResult, which resets it.
  if (!name || !folder) {
    Log::line(kLog + QStringLiteral("无法加载：缺少文件名或文件夹路径"));
    clearResults();
    emit changed();
    return;
  }
  if (m_currentLoadingFileName == name && m_isLoading) {
    Log::line(kLog + QStringLiteral("正在加载中，跳过重复请求: ") + *name);
    return;
  }
  // The old file's results go at once, while its picture stays until requestPicture's answer
  // replaces it.
  if (m_currentLoadingFileName != name) clearResults();
  m_currentLoadingFileName = name;
  const QString path = QDir(*folder).filePath(*name);
  requestPicture(*name, path);
  m_isLoading = true;
  ++m_resultsRevision;
  Log::line(kLog + QStringLiteral("开始加载: ") + *name);
  emit changed();

  const QStringList tags = m_state.currentVisionTags;
  // The name travels with the request, so applyPoseResult can tell whether the selection has moved
  // on by the time the answer comes.
  const QString requested = *name;
  m_analyzer.analyze(
      path, tags, m_state.visionClassificationLabel(),
      [deliver = Background::Delivery(this), self = this, requested](const std::optional<PoseCompositionResult>& result) {
        deliver([self, requested, result] { self->applyPoseResult(result, requested); });
      },
      this);
}

// The picture comes from the preview path (the pane's own picture when it is
// in memory or on its way); only the newest request lands.
void PosePanelModel::requestPicture(const QString& name, const QString& path) {
  // Cancelling is not enough on its own, as an earlier picture may already be decoded or being
  // turned upright. Each request therefore takes a number: if number 5 lands when the counter
  // stands at 6, `shown` drops it.
  const quint64 generation = ++m_pictureGeneration;
  m_pictureLoad.cancel();
  auto& previews = PreviewPreloadService::shared();
  PreviewPreloadService::Request request;
  request.folderPath = QFileInfo(path).path();
  request.index = m_state.selectedImageIndex->value_or(-1);
  request.fileName = name;
  request.bookmarkData = m_state.folderBookmarkData;
  // The preview's own size is asked for when it is known; a size of 0 falls back to the panel's
  // constant.
  request.pixelSize = previews.previewPixelSize() > 0 ? previews.previewPixelSize() : kDisplayPictureSide;
  request.logPrefix = kLog;
  auto shown = [this, generation, name](const QImage& picture) {
    if (generation != m_pictureGeneration) return;
    if (picture.isNull()) {
      // A picture of another file must not stand for this one.
      m_image = QImage();
      m_imageFileName.clear();
      m_imageProblem = QStringLiteral("无法读取图像：") + name;
      Log::line(kLog + QStringLiteral("无法读取图像: ") + name);
    } else {
      m_image = picture;
      m_imageFileName = name;
      m_imageProblem.clear();
    }
    emit changed();
  };
  // The answer can come after the panel has closed, so it holds a guarded pointer and checks it
  // before use. The turning step works on its own copies of the image and orientation and never
  // touches the model; only `shown` does.
  const CancelToken load = previews.load(
      request, [self = QPointer<PosePanelModel>(this), shown](const PreviewDecoder::Result& result, int) {
        if (!self) return;
        Background::run(
            posePictureTurns(), self.data(),
            [image = result.image, orientation = result.orientation] {
              return ImageSource::applyOrientation(image, orientation);
            },
            shown);
      });
  // Kept so that the next request or the destructor can cancel this load.
  m_pictureLoad = load;
}

// Takes an analysis answer in three ways. An answer for a file no longer selected is dropped: one
// for a.jpg changes no results once b.jpg is selected. A result replaces the stored one and is
// evaluated. An empty answer clears the evaluations only when no earlier result is held; otherwise
// that result stays.
void PosePanelModel::applyPoseResult(const std::optional<PoseCompositionResult>& result, const QString& requestedFileName) {
  const auto current = m_state.selectedImageFileName();
  ++m_resultsRevision;
  m_isLoading = false;
  m_currentLoadingFileName.reset();
  if (!current || *current != requestedFileName) {
    Log::line(kLog + QStringLiteral("文件名已改变，忽略结果: ") + requestedFileName + QStringLiteral(" != ") +
              current.value_or(QStringLiteral("nil")));
    emit changed();
    return;
  }
  if (result) {
    Log::line(kLog + QStringLiteral("收到检测结果: ") + result->fileName + QStringLiteral(", persons=") +
              QString::number(result->persons.size()));
    // Must be stored before the evaluation, which reads m_poseResult.
    m_poseResult = result;
    recalculatePoseEvaluations();
  } else if (!m_poseResult) {
    Log::line(kLog + QStringLiteral("检测结果为空"));
    clearResults();
  } else {
    Log::line(kLog + QStringLiteral("检测结果为空，但保留已有结果: ") + m_poseResult->fileName);
  }
  emit changed();
}

void PosePanelModel::recalculatePoseEvaluations() {
  ++m_resultsRevision;
  if (!m_poseResult) {
    Log::line(kLog + QStringLiteral("recalculatePoseEvaluations: poseResult 为空"));
    m_lev1Results.clear();
    m_lev2Results.clear();
    return;
  }
  Log::line(kLog + QStringLiteral("recalculatePoseEvaluations: 开始计算, persons=") +
            QString::number(m_poseResult->persons.size()));
  // Built aside and moved in at the end, so entries of persons from an earlier result cannot
  // linger. Both maps are keyed by the person's position in the result.
  std::map<int, PoseValueLevel1Result> lev1s;
  std::map<int, PoseValueLevel2Result> lev2s;
  for (size_t i = 0; i < m_poseResult->persons.size(); ++i) {
    const PosePerson& person = m_poseResult->persons[i];
    const QString tag = QStringLiteral("Person[%1]").arg(i);
    // Level 1 comes first because level 2 takes it as input. A person without a level 2 result has
    // no entry in that map, so a lookup there must allow for a missing key.
    const auto lev1 = PoseValueLevel1Estimator::estimate(person);
    lev1s[int(i)] = lev1;
    Log::line(kLog + tag + QStringLiteral(" LEV1: ") + PoseValueLevel1Poses::rawValue(lev1.pose));
    const QStringList tags = m_state.currentVisionTags;
    if (const auto lev2 = PoseValueLevel2Estimator::estimate(person, lev1, tags)) {
      lev2s[int(i)] = *lev2;
      Log::line(kLog + tag + QStringLiteral(" LEV2: ") + PoseValueLevel2Poses::rawValue(lev2->pose));
    } else {
      Log::line(kLog + tag + QStringLiteral(" LEV2: 无结果"));
    }
  }
  m_lev1Results = std::move(lev1s);
  m_lev2Results = std::move(lev2s);
  Log::line(kLog + QStringLiteral("recalculatePoseEvaluations: 完成, lev1Results.count=") +
            QString::number(m_lev1Results.size()) + QStringLiteral(", lev2Results.count=") +
            QString::number(m_lev2Results.size()));
}

// The index, count and row length are read inside the posted step, so the move starts from the
// selection at the time it runs. Moves past an edge are ignored, without wrapping: with 10 images
// in rows of 4, down from index 5 goes to 9, but down from 7 would be 11 and does nothing.
void PosePanelModel::move(Move move) {
  Background::onMain(this, [this, move] {
    QELModeState& state = m_state;
    const auto index = state.selectedImageIndex.get();
    if (!index) return;
    const int count = int(state.imageFiles->size());
    const int perRow = state.effectiveImagesPerRow();
    std::optional<int> target;
    NavigationDirection direction = NavigationDirection::next;
    switch (move) {
      case Move::left:
        if (*index >= 1) target = *index - 1, direction = NavigationDirection::previous;
        break;
      case Move::right:
        if (*index < count - 1) target = *index + 1;
        break;
      case Move::up:
        // With a row length of 0 the target would be the current index itself, hence the lower
        // bound here and for moving down.
        if (perRow >= 1 && *index - perRow >= 0) target = *index - perRow, direction = NavigationDirection::previous;
        break;
      case Move::down:
        if (perRow >= 1 && *index + perRow < count) target = *index + perRow;
        break;
    }
    if (!target) return;
    // Set before the index, so that code reacting to the new index already finds the matching
    // direction.
    state.lastNavigationDirection = direction;
    state.selectedImageIndex = target;
  });
}

void PosePanelModel::startSingleIndexExport() {
  if (m_isExportingIndex) return;
  const auto folder = m_state.originalFolderPath.get();
  // showsAnnotations() also guarantees that m_poseResult holds a value, which the code below
  // dereferences.
  if (!showsAnnotations() || !folder) {
    m_exportStatusMessage = QStringLiteral("缺少原图或姿态数据，无法导出");
    emit changed();
    return;
  }
  m_isExportingIndex = true;
  m_exportStatusMessage = QStringLiteral("正在导出姿态索引图...");
  emit changed();
  const std::optional<QString> name = m_state.selectedImageFileName().value_or(m_poseResult->fileName);
  // Result and picture are copied into the job, so choosing another image during the export does
  // not alter what is written.
  Background::run(
      &exportPool(), this,
      [result = *m_poseResult, picture = m_image, folder = *folder, name] {
        return PosePanelExport::exportPoseIndexImage(result, picture, folder, name);
      },
      [this](const std::optional<QString>& path) { finishIndexExport(path); });
}

void PosePanelModel::finishIndexExport(const std::optional<QString>& path) {
  // Reset on success and failure alike; while it is set, startSingleIndexExport returns at once.
  m_isExportingIndex = false;
  if (!path) {
    m_exportStatusMessage = QStringLiteral("导出失败，请稍后再试");
  } else {
    m_exportStatusMessage = QStringLiteral("导出成功：") + QFileInfo(*path).fileName();
    if (m_reveal) m_reveal({*path});
  }
  emit changed();
}

void PosePanelModel::startBatchIndexExport() {
  if (m_isExportingBatch) return;
  const auto folder = m_state.originalFolderPath.get();
  if (!folder) {
    m_batchStatusMessage = QStringLiteral("缺少文件夹路径，无法批量导出");
    emit changed();
    return;
  }
  if (m_state.imageFiles->isEmpty()) {
    m_batchStatusMessage = QStringLiteral("当前文件夹没有图像可导出");
    emit changed();
    return;
  }
  m_isExportingBatch = true;
  m_batchProgress = 0;
  m_batchStatusMessage = QStringLiteral("正在导出姿态索引大图...");
  emit changed();
  // The request carries its own copy of the file list but only the address of the analyzer, so the
  // analyzer has to outlive the run even if the panel closes. The final 0 leaves the number of
  // workers to the export.
  PosePanelExport::BoardRequest request{*folder, m_state.imageFiles, &m_analyzer, m_tilesPerBoard, 0};
  // Steps and the end go through one delivery, so they arrive in order.
  const Background::Delivery deliver(this);
  const QPointer<PosePanelModel> self(this);
  // The same list the export walks, so the positions it reports stay valid here even if the
  // folder's list changes meanwhile.
  const QStringList files = request.imageFiles;
  // The cancel token is a fresh one that is not kept, so the panel has no handle to stop a run.
  // Both callbacks are called on the export lane, which is why they touch the model only through
  // `deliver`.
  PosePanelExport::exportPoseIndexBoards(
      request, {},
      [deliver, self, files](int handled, int total) {
        // Past the last file: the last board is being put together.
        const QString step = handled < total ? files[handled] : QStringLiteral("合成索引大图");
        // Reported as a file starts, so the first file shows 0 and position 5 of 20 shows 0.25.
        // The closing report (20, 20) becomes 0.99, short of complete because the last board is
        // still to be written.
        const double fraction = handled < total ? double(handled) / total : 0.99;
        deliver([self, step, fraction] { self->updateBatchProgress(step, fraction); });
      },
      [deliver, self](const QStringList& paths) { deliver([self, paths] { self->finishBatchExport(paths); }); });
}

void PosePanelModel::updateBatchProgress(const QString& fileName, double fraction) {
  m_batchProgress = fraction;
  m_batchStatusMessage = QStringLiteral("处理 ") + fileName + QStringLiteral(" (") + QString::number(int(fraction * 100)) +
                         QStringLiteral("%)");
  emit changed();
}

void PosePanelModel::finishBatchExport(const QStringList& paths) {
  m_isExportingBatch = false;
  // Back to 0 rather than up to 1, ready for the next run; the outcome is told by the message.
  m_batchProgress = 0;
  // Only an empty list counts as failure; a single written board is enough for the success message
  // and the reveal.
  if (paths.isEmpty()) {
    m_batchStatusMessage = QStringLiteral("批量导出失败，请稍后再试");
  } else {
    m_batchStatusMessage = QStringLiteral("批量导出成功：") + QFileInfo(paths.front()).fileName();
    // The number is the total including the board already named: three boards give the first name
    // followed by a count of 3.
    if (paths.size() > 1) *m_batchStatusMessage += QStringLiteral(" 等 %1 个文件").arg(paths.size());
    if (m_reveal) m_reveal(paths);
  }
  emit changed();
}
