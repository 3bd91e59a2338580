#include "services/images/RotationQueue.h"

#include <QDir>
#include <QPointer>
#include <QThreadPool>

#include <utility>

#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/ImageFormats.h"
#include "platform/Log.h"
#include "services/files/FileActionWorker.h"
#include "services/images/ImageRotateService.h"
#include "services/images/PreviewPreloadService.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailReloadService.h"

namespace {

QString rotationExtensionOf(const QString& fileName) {
  const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
  return dot <= 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// The place a refresh will give back while the selection is taken away (GUI
// thread only): a press in that gap turns the same picture, not nothing.
struct TakenAway {
  const QELModeState* state = nullptr;
  std::optional<int> index;
  quint64 generation = 0;
};
TakenAway& takenAway() {
  static TakenAway t;
  return t;
}

// Clears the selection at once and puts `saved` back after the delay, so the
// views of the selected image load it again.
void refreshSelection(QELModeState& state, std::optional<int> saved, int delayMs) {
  state.selectedImageIndex = std::nullopt;
  const quint64 generation = ++takenAway().generation;
  takenAway().state = &state;
  takenAway().index = saved;
  QPointer<QELModeState> target(&state);
  Dispatch::mainAfter(delayMs, &state, [target, saved, generation] {
    if (takenAway().generation == generation) takenAway() = TakenAway{nullptr, std::nullopt, generation};
    if (!target) return;
    // The list may have shrunk meanwhile; never leave an index past its end.
    std::optional<int> index = saved;
    const int count = int(target->imageFiles->size());
    if (index && *index >= count) index = count > 0 ? std::optional<int>(count - 1) : std::nullopt;
    target->selectedImageIndex = index;
  });
}

using RotateFailure = ImageRotateService::Failure;

// The file holds other content than was read of it: no copy of its picture
// in memory stands for it any more (but a preview of the pixels our own turn
// kept), and the previews showing it read it again (the cells when the
// reload notice comes).
void readAgainFromDisk(const QString& path, const ImageRotateService::Rewrite& ours = {}) {
  ThumbnailCache::shared().removeImage(path);
  PreviewPreloadService::shared().readAgain(path, ours.before, ours.after);
}

// What a turn on the file actions' lane answers.
struct Turned {
  bool ok = false;
  RotateFailure why = RotateFailure::none;
  ImageRotateService::Rewrite rewrite;
};

// The rotation's own reason; a file that is gone was not changed either.
void showFailure(QELModeState& state, const QString& fileName, RotateFailure why) {
  if (why == RotateFailure::none) why = RotateFailure::writeFailed;
  QString text = QStringLiteral("无法旋转 ") + fileName + QStringLiteral("：") + ImageRotateService::failureText(why);
  // Another program's save is not "unchanged": its text says what stayed.
  if (why != RotateFailure::fileGone && why != RotateFailure::changedElsewhere) text += QStringLiteral("，文件未改动");
  state.showRotateError(text);
  if (why == RotateFailure::fileGone) emit state.listedFileFoundGone();
}

}  // namespace

RotationQueue& RotationQueue::shared() {
  static RotationQueue* instance = new RotationQueue();
  return *instance;
}

RotationQueue::RotationQueue() = default;

bool RotationQueue::waitForPending(int msecs) { return FileActionWorker::waitForPending(msecs); }

void RotationQueue::rotateLeft(QELModeState& state, const QString& logPrefix) {
  const auto log = [&](const QString& text) { Log::line(logPrefix + text); };
  log(QStringLiteral("执行图像左旋转操作"));
  auto index = state.selectedImageIndex.get();
  if (!index && takenAway().state == &state) index = takenAway().index;
  const auto picked = state.actionTarget(index, log);
  if (!picked) return;
  const QString folder = picked->folder;
  const QString fileName = picked->fileName;
  log(QStringLiteral("准备旋转图像: %1 [%2]").arg(fileName).arg(picked->index));
  const QString ext = rotationExtensionOf(fileName);
  // The one key the cells and previews share for this file.
  const QString path = QDir(folder).filePath(fileName);
  QPointer<QELModeState> target(&state);

  if (!ext.isEmpty() && ImageRotateService::shared().supportedFormats.contains(ext)) {
    const auto bookmark = state.folderBookmarkData.get();
    RotationQueue* self = this;
    Background::run(
        &FileActionWorker::pool(), target,
        [self, target, logPrefix, folder, fileName, bookmark] {
          Turned turned;
          turned.ok = ImageRotateService::shared().rotateLeft(
              folder, fileName, bookmark, self->grantHandler(target, logPrefix, bookmark), &turned.why);
          turned.rewrite = ImageRotateService::takeLastRewrite();
          return turned;
        },
        [self, target, logPrefix, folder, fileName](const Turned& outcome) {
          if (target) self->finish(*target, logPrefix, folder, fileName, outcome.ok, outcome.why, outcome.rewrite);
        });
    return;
  }

  if (ImageFormats::rawDisplayRotationExtensions().contains(ext)) {
    // Keyed by full path, as the views that turn the picture look it up.
    state.setRotationOverride(-90, path);
    Dispatch::mainAsync([target] {
      if (target) target->showRotateIndicator();
    });
    const auto saved = state.selectedImageIndex.get();
    Dispatch::mainAsync([target, saved] {
      if (target) refreshSelection(*target, saved, 50);
    });
    log(QStringLiteral("已对RAW文件应用显示旋转覆盖: ") + fileName);
    return;
  }
  log(QStringLiteral("不支持的图像格式: ") + fileName);
  // A key that does nothing on screen would leave the person guessing.
  showFailure(state, fileName, RotateFailure::unsupportedFormat);
}

ImageRotateService::GrantHandler RotationQueue::grantHandler(QPointer<QELModeState> target, const QString& logPrefix,
                                                            const std::optional<QByteArray>& bookmark) {
  RotationQueue* self = this;
  return [self, target, logPrefix, bookmark](bool granted, const QString& name, const QString& grantedFolder,
                                             ImageRotateService::Continuation continuation) {
    if (granted) {
      self->retryAfterGrant(target, logPrefix, name, grantedFolder, bookmark);
      return;
    }
    // Refused, or the grant itself failed: told now, the sheet's answer being
    // the first word on it.
    if (target) showFailure(*target, name, RotateFailure::permission);
    continuation(false);
  };
}

void RotationQueue::retryAfterGrant(QPointer<QELModeState> target, const QString& logPrefix, const QString& fileName,
                                    const QString& folderPath, const std::optional<QByteArray>& bookmark) {
  // Turned again on the worker rather than by the service's continuation,
  // which would do it on the GUI thread; so the continuation is not called.
  RotationQueue* self = this;
  Background::run(
      &FileActionWorker::pool(), target,
      [fileName, folderPath, bookmark] {
        Turned turned;
        turned.ok = ImageRotateService::shared().performRotation(folderPath, fileName, bookmark, &turned.why);
        turned.rewrite = ImageRotateService::takeLastRewrite();
        return turned;
      },
      [self, target, logPrefix, fileName, folderPath](const Turned& outcome) {
        if (target)
          self->finishAfterGrant(*target, logPrefix, fileName, folderPath, outcome.ok, outcome.why, outcome.rewrite);
      });
}

void RotationQueue::finish(QELModeState& state, const QString& logPrefix, const QString& folderPath,
                           const QString& fileName, bool rotated, ImageRotateService::Failure why,
                           const ImageRotateService::Rewrite& rewrite) {
  // The sheet asks first: a failure is told once the person declines.
  if (!rotated && why == RotateFailure::awaitingGrant) {
    Log::line(logPrefix + QStringLiteral("等待文件权限授权: ") + fileName);
    return;
  }
  if (!rotated) {
    Log::line(logPrefix + QStringLiteral("图像旋转失败: ") + fileName);
    showFailure(state, fileName, why);
    if (why == RotateFailure::changedElsewhere) showAnotherProgramsSave(state, logPrefix, folderPath, fileName);
    return;
  }
  Log::line(logPrefix + QStringLiteral("图像旋转成功: ") + fileName);
  afterRewrite(state, logPrefix, folderPath, fileName, false, rewrite);
  Log::line(logPrefix + QStringLiteral("旋转操作完成"));
}

void RotationQueue::finishAfterGrant(QELModeState& state, const QString& logPrefix, const QString& fileName,
                                     const QString& folderPath, bool rotated, ImageRotateService::Failure why,
                                     const ImageRotateService::Rewrite& rewrite) {
  // Success steps only once the retried rotation turned the file.
  if (!rotated) {
    showFailure(state, fileName, why);
    if (why == RotateFailure::changedElsewhere) showAnotherProgramsSave(state, logPrefix, folderPath, fileName);
    return;
  }
  Log::line(logPrefix + QStringLiteral("权限授权成功，执行旋转: ") + fileName);
  afterRewrite(state, logPrefix, folderPath, fileName, true, rewrite);
}

void RotationQueue::showAnotherProgramsSave(QELModeState& state, const QString& logPrefix, const QString& folderPath,
                                            const QString& fileName) {
  // The file holds what the other program saved: the picture shown is read again.
  const QString path = QDir(folderPath).filePath(fileName);
  readAgainFromDisk(path);
  if (state.originalFolderPath.get() == std::optional<QString>(folderPath))
    refreshSelection(state, state.selectedImageIndex.get(), 100);
  Dispatch::mainAfter(200, &state, [path] { ThumbnailReloadService::shared().requestReload(path); });
  Log::line(logPrefix + QStringLiteral("文件已被其他程序修改，重新载入: ") + fileName);
}

void RotationQueue::afterRewrite(QELModeState& state, const QString& logPrefix, const QString& folderPath,
                                 const QString& fileName, bool afterGrant, const ImageRotateService::Rewrite& rewrite) {
  state.showRotateIndicator();
  const QString path = QDir(folderPath).filePath(fileName);
  readAgainFromDisk(path, rewrite);
  Log::line(logPrefix + (afterGrant ? QStringLiteral("权限授权后已清除文件缓存: ") : QStringLiteral("已清除文件缓存: ")) +
            path);
  // The selection of a folder opened since belongs to other files.
  if (state.originalFolderPath.get() == std::optional<QString>(folderPath)) {
    // A press queued behind another finds the selection taken away by the
    // first one's refresh: give back the turned file's place, not nothing.
    std::optional<int> saved = state.selectedImageIndex.get();
    if (!saved) {
      const int listed = int(state.imageFiles->indexOf(fileName));
      if (listed >= 0) saved = listed;
    }
    refreshSelection(state, saved, 100);
  }
  Dispatch::mainAfter(200, &state, [logPrefix, path, fileName, afterGrant] {
    ThumbnailReloadService::shared().requestReload(path);
    Log::line(logPrefix + (afterGrant ? QStringLiteral("权限授权后已请求缩略图重载(去重): ")
                                      : QStringLiteral("已请求缩略图重载(去重): ")) +
              fileName);
  });
}
