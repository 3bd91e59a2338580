/*
 * Holds the state of image browsing: the folder and its files, the selection, the analysis
 * results, the navigation lists, the rotations and the delete history. Callers change it through
 * the methods here, several of which write inside Background::onMain. The selection is an index
 * into imageFiles, so methods that change the list also look after the index, while labels and
 * tags are removed by file name. Two notifications tell listeners elsewhere that one file or all
 * image data has gone.
 */
#include "state/QELModeState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

// Drops entries that are blank after trimming; the rest stay as given.
QStringList withoutBlank(const std::optional<QStringList>& list) {
  QStringList out;
  // No list and an empty list come out the same, so a setter given none clears its lines.
  if (!list) return out;
  for (const QString& s : *list)
    if (!s.trimmed().isEmpty()) out << s;
  return out;
}
}  // namespace

QELModeState::QELModeState(QObject* parent) : Observable(parent) {}
QELModeState::~QELModeState() = default;

// Posted by clearImageData, with the folder under "folder" when one is set.
const QString& QELModeState::imageDataClearedNotification() {
  static const QString name = QStringLiteral("QELModeState.imageDataCleared");
  return name;
}

// Posted by removeFile with the file's full path under "path"; without a folder it is not posted.
const QString& QELModeState::fileRemovedNotification() {
  static const QString name = QStringLiteral("QELModeState.fileRemoved");
  return name;
}

// MARK: navigation

bool QELModeState::updateNavigationState() {
  // True means that a new base directory was handed over. Without a current directory, or in deep
  // mode, the base stays as it was and the result is false.
  if (currentDirectory.get().isEmpty()) return false;
  if (isInDeepMode) {
    Log::line(QStringLiteral("QELModeState - 深度模式中，保持基础目录不变: ") + baseDirectory.get());
    return false;
  }
  // The parent is worked out from the text alone: "/a/b" becomes "/a/b/.." and then "/a".
  QString base = QDir::cleanPath(currentDirectory.get() + QStringLiteral("/.."));
  Background::onMain(this, [this, base] { baseDirectory = base; });
  Log::line(QStringLiteral("QELModeState - 更新导航状态:"));
  Log::line(QStringLiteral("  - 当前目录: ") + currentDirectory.get());
  Log::line(QStringLiteral("  - 基础目录: ") + base);
  return true;
}

// The caller keeps this number and passes it to applyDirectoryBaseList with the names. If listing
// 2 begins while listing 1 is still running, the late result of 1 no longer matches the counter
// and is dropped.
quint64 QELModeState::beginDirectoryListing() { return ++m_listingGeneration; }

void QELModeState::applyDirectoryBaseList(const QStringList& names, quint64 generation) {
  // A newer navigation started its own listing: keep only the newest result.
  if (generation != m_listingGeneration) return;
  directoryBaseList = names;
  Log::line(QStringLiteral("QELModeState - 基础目录列表: %1 个文件夹").arg(names.size()));
}

void QELModeState::setDeepMode(bool on) {
  Background::onMain(this, [this, on] {
    isInDeepMode = on;
    // Leaving deep mode sends the deep index back to 0; entering it keeps the index already set.
    if (!on) currentDeepIndex = 0;
  });
}

void QELModeState::setCurrentDeepIndex(int index) {
  Background::onMain(this, [this, index] { currentDeepIndex = index; });
}

// Clears navigation values only; the image files, the selection and the three folder paths of
// setFolderPath stay.
void QELModeState::resetNavigationState() {
  Background::onMain(this, [this] {
    currentDirectory = QString();
    baseDirectory = QString();
    directoryBaseList = QStringList();
    recursiveDirectoryList = QStringList();
    isInDeepMode = false;
    currentDeepIndex = 0;
  });
}

// MARK: computed

std::optional<QELModeState::ActionTarget> QELModeState::actionTarget(
    std::optional<int> index, const std::function<void(const QString&)>& log) const {
  // The checks run in order: an index, its range, then the folder. Each refusal sends its own
  // reason to the caller's log, so a caller can simply stop when it gets none.
  if (!index) {
    log(QStringLiteral("没有选中的图像索引"));
    return std::nullopt;
  }
  const int count = int(imageFiles->size());
  // With 3 images the indexes 0 to 2 pass and 3 is refused; an empty list refuses them all.
  if (*index < 0 || *index >= count) {
    log(QStringLiteral("选中的索引超出范围: %1, 总图像数: %2").arg(*index).arg(count));
    return std::nullopt;
  }
  const auto& folderPath = originalFolderPath.get();
  if (!folderPath) {
    log(QStringLiteral("没有文件夹路径"));
    return std::nullopt;
  }
  return ActionTarget{*index, *folderPath, imageFiles->at(*index)};
}

std::optional<QString> QELModeState::selectedImageFileName() {
  const auto index = selectedImageIndex.get();
  const int count = int(imageFiles->size());
  if (index && *index >= 0 && *index < count) {
    const QString name = imageFiles->at(*index);
    // The last logged name is remembered so that repeated reads of the same selection log once.
    // That is why this getter is not const.
    if (m_lastLoggedFileName != name) {
      Log::line(QStringLiteral("\nQELModeState - selectedImageFileName: %1 [%2/%3]").arg(name).arg(*index).arg(count));
      m_lastLoggedFileName = name;
    }
    return name;
  }
  // An invalid index is logged only after a valid one had been logged, and the reset keeps it from
  // repeating on the next read.
  if (m_lastLoggedFileName) {
    Log::line(QStringLiteral("QELModeState - selectedImageFileName: 索引无效 - index: %1, count: %2")
                  .arg(Log::indexText(index))
                  .arg(count));
    m_lastLoggedFileName.reset();
  }
  return std::nullopt;
}

std::optional<QString> QELModeState::visionClassificationLabel() const {
  const auto& value = currentVisionClassification.get();
  if (!value) return std::nullopt;
  const QString trimmed = value->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QStringList pieces = trimmed.split(QLatin1Char('_'), Qt::SkipEmptyParts);
  // Text that does not split into at least two pieces is shown whole. Otherwise the first piece
  // goes and at most the last two remain: "a_b" gives "b", and "a_b_c_d" gives "c d".
  if (pieces.size() < 2) return trimmed;
  pieces.removeFirst();
  if (pieces.size() > 2) pieces = pieces.mid(pieces.size() - 2);
  return pieces.join(QLatin1Char(' '));
}

std::optional<QString> QELModeState::visionOverlayLines() const {
  QStringList lines;
  const auto label = visionClassificationLabel();
  const auto& shot = currentCompositionShot.get();
  // The label and the shot share the first line, joined by " | "; when only one is present it
  // stands alone, without the separator.
  if (label && shot)
    lines << *label + QStringLiteral(" | ") + CompositionShots::label(*shot);
  else if (label)
    lines << *label;
  else if (shot)
    lines << CompositionShots::label(*shot);
  if (!currentVisionTags->isEmpty()) lines << QStringLiteral("Tags: ") + currentVisionTags->join(QStringLiteral(", "));
  if (!poseCompositionLines->isEmpty()) {
    lines << QStringLiteral("Pose:");
    lines << poseCompositionLines.get();
  }
  if (!faceCompositionLines->isEmpty()) {
    lines << QStringLiteral("Face:");
    lines << faceCompositionLines.get();
  }
  // None rather than an empty string, so the caller can tell that there is nothing to draw.
  if (lines.isEmpty()) return std::nullopt;
  return lines.join(QLatin1Char('\n'));
}

int QELModeState::effectiveImagesPerRow() {
  const double reduced = availableBrowseWidth - 32.0;
  // A width of 1000 leaves 968, and 968 / 128 is 7.56, so 7 columns; a width of 100 gives 0,
  // raised to 1 below. The value is clamped while still a double, because converting one outside
  // the range of int is undefined.
  const double columns = reduced / 128.0;
  // A width that is not finite gives the narrowest layout.
  int result = std::isfinite(columns) ? int(std::clamp(std::trunc(columns), -1.0, 100.0)) : 1;
  result = std::clamp(result, 1, 20);
  // The toolbar's "每行图像" choice is the most a row holds; a narrower window
  // holds fewer.
  if (imagesPerRow > 0) result = std::min(result, imagesPerRow.get());
  // These two only remember the latest calculation; the returned number does not depend on them.
  if (result != m_lastCalculatedImagesPerRow || reduced != m_lastAvailableBrowseWidth) {
    m_lastCalculatedImagesPerRow = result;
    m_lastAvailableBrowseWidth = reduced;
  }
  return result;
}

// MARK: file list and folder

void QELModeState::setImageFiles(const QStringList& files) {
  Log::line(QStringLiteral("QELModeState - 设置图像文件: %1 个文件").arg(files.size()));
  const auto old = selectedImageIndex.get();
  imageFiles = files;
  // The selection is kept by position, not by name, so an index that still fits may now stand for
  // another file. With index 5 and a new list of 3 files it goes to 0; an empty list leaves none.
  // No selection stays no selection.
  if (old && *old >= files.size()) {
    if (files.isEmpty())
      selectedImageIndex = std::nullopt;
    else
      selectedImageIndex = 0;
    Log::line(QStringLiteral("QELModeState - 索引重置: %1 -> %2").arg(*old).arg(Log::indexText(selectedImageIndex)));
  }
  Log::line(QStringLiteral("QELModeState - 图像文件设置完成，当前选中索引: ") + Log::indexText(selectedImageIndex));
}

void QELModeState::setFolderPath(const std::optional<QString>& newAuthorized, const std::optional<QString>& newPathRef,
                                 const std::optional<QString>& newOriginal) {
  Log::line(QStringLiteral("QELModeState - 设置文件夹路径:"));
  Log::line(QStringLiteral("  - 授权目录: %1 -> %2").arg(Log::orNil(authorizedDirectory), Log::orNil(newAuthorized)));
  Log::line(QStringLiteral("  - 路径引用: %1 -> %2").arg(Log::orNil(pathRefOfImage), Log::orNil(newPathRef)));
  Log::line(QStringLiteral("  - 原始路径: %1 -> %2").arg(Log::orNil(originalFolderPath), Log::orNil(newOriginal)));
  // This compares with the old directory, so it must come before the new paths are stored. Outside
  // deep mode a change also empties currentDirectory and the directory lists, so a caller's
  // earlier values for them are lost.
  if (newAuthorized != authorizedDirectory.get()) {
    if (!isInDeepMode) {
      Log::line(QStringLiteral("QELModeState - 检测到授权目录变化，重置导航状态"));
      resetNavigationState();
    } else {
      Log::line(QStringLiteral("QELModeState - 深度模式中，授权目录变化但不重置导航状态"));
    }
  }
  Background::onMain(this, [this, newAuthorized, newPathRef, newOriginal] {
    authorizedDirectory = newAuthorized;
    pathRefOfImage = newPathRef;
    originalFolderPath = newOriginal;
  });
  Log::line(QStringLiteral("QELModeState - 文件夹路径设置完成"));
}

void QELModeState::setFolderBookmarkData(const std::optional<QByteArray>& data) {
  Background::onMain(this, [this, data] { folderBookmarkData = data; });
}

// The folder paths, the bookmark and the delete history stay; labels go only when clearAnnotations
// is set.
void QELModeState::clearImageData(bool clearAnnotations) {
  const auto folder = originalFolderPath.get();
  Background::onMain(this, [this, clearAnnotations] {
    imageFiles = QStringList();
    selectedImageIndex = std::nullopt;
    if (clearAnnotations) imageAnnotations = QMap<QString, ImageAnnotation>();
    fileTags = QMap<QString, QStringList>();
  });
  // The caches (services) observe this and drop what they hold.
  QVariantMap info;
  // Without a folder the key is left out, so observers must cope with its absence.
  if (folder) info.insert(QStringLiteral("folder"), *folder);
  NotificationCenter::defaultCenter().post(imageDataClearedNotification(), {}, info);
  Log::line(QStringLiteral("QELModeState - 图像数据清除完成"));
}

// MARK: analysis results

void QELModeState::setCurrentVisionClassification(const std::optional<QString>& value) {
  std::optional<QString> next;
  if (value) {
    const QString trimmed = value->trimmed();
    if (!trimmed.isEmpty()) next = trimmed;
  }
  // Blank text has already become none here, so it clears the classification. An equal value is
  // not assigned again.
  if (next != currentVisionClassification.get()) currentVisionClassification = next;
}

void QELModeState::setCurrentVisionTags(const std::optional<QStringList>& tags) {
  // Cleaning comes before the comparison, so lists that differ only in blank entries count as
  // equal.
  const QStringList next = withoutBlank(tags);
  if (next != currentVisionTags.get()) currentVisionTags = next;
}

void QELModeState::setPoseCompositionLines(const std::optional<QStringList>& lines) {
  const QStringList next = withoutBlank(lines);
  if (next != poseCompositionLines.get()) poseCompositionLines = next;
}

void QELModeState::setCurrentCompositionShot(const std::optional<CompositionShot>& shot) {
  if (shot != currentCompositionShot.get()) currentCompositionShot = shot;
}

void QELModeState::setFaceCompositionLines(const std::optional<QStringList>& lines) {
  const QStringList next = withoutBlank(lines);
  if (next != faceCompositionLines.get()) faceCompositionLines = next;
}

// MARK: remove, indicators, rotation, history

void QELModeState::removeFile(int index) {
  // Refusing a bad index here protects the list access and removal below. The method itself
  // touches no file on disk and adds nothing to the delete history; that is left to
  // addToDeleteHistory.
  if (index < 0 || index >= imageFiles->size()) {
    Log::line(QStringLiteral("QELModeState - 删除文件索引超出范围: %1").arg(index));
    return;
  }
  QElapsedTimer total;
  total.start();
  // A copy, taken before the entry leaves the list: the notification and the label and tag removal
  // still need the name.
  const QString name = imageFiles->at(index);
  Log::line(QStringLiteral("QELModeState - 从列表中移除文件: %1 [%2]").arg(name).arg(index));

  QElapsedTimer step;
  step.start();
  imageFiles.modify([index](QStringList& l) { l.removeAt(index); });
  const double removeAt = double(step.nsecsElapsed()) / 1e6;

  step.restart();
  const int n = int(imageFiles->size());
  // Removing the selected file keeps the same index, which then stands for the file that followed
  // it. If it was the last of four, index 3 no longer fits and becomes 2.
  const auto sel = selectedImageIndex.get();
  if (n == 0) {
    selectedImageIndex = std::nullopt;
  } else if (sel && *sel >= n) {
    selectedImageIndex = n - 1;
  } else if (sel && *sel == index) {
    selectedImageIndex = std::min(index, n - 1);
  }
  const double selUpdate = double(step.nsecsElapsed()) / 1e6;

  step.restart();
  // Posted after the list and the selection are updated, so an observer that reads them no longer
  // finds the removed entry.
  if (const auto& folder = originalFolderPath.get())
    NotificationCenter::defaultCenter().post(fileRemovedNotification(), {},
                                             {{QStringLiteral("path"), QDir(*folder).filePath(name)}});
  const double cacheClear = double(step.nsecsElapsed()) / 1e6;

  step.restart();
  // Asking first avoids modifying a map that has nothing to lose.
  if (imageAnnotations->contains(name)) imageAnnotations.modify([&](auto& m) { m.remove(name); });
  if (fileTags->contains(name)) fileTags.modify([&](auto& m) { m.remove(name); });
  const double metaClear = double(step.nsecsElapsed()) / 1e6;

  Log::line(QStringLiteral("QELModeState - 文件删除完成，剩余文件数: %1, 当前选中索引: %2").arg(n).arg(Log::indexText(selectedImageIndex)));
  Log::line(QString::asprintf("PERF-LIST-REMOVE: removeAt=%.3f ms, selUpdate=%.3f ms, cacheClear=%.3f ms, metaClear=%.3f ms, total=%.3f ms",
                              removeAt, selUpdate, cacheClear, metaClear, double(total.nsecsElapsed()) / 1e6));
}

void QELModeState::showRestoreIndicator() {
  isRestoreIndicatorVisible = true;
  restoreIndicatorOpacity = 1.0;
  isRestoreCountVisible = true;
  // The opacity falls to 0 after 500 ms and the flags follow 300 ms later, so the indicator stays
  // present, fully transparent, until 800 ms have passed.
  Dispatch::mainAfter(500, this, [this] {
    restoreIndicatorOpacity = 0.0;
    Dispatch::mainAfter(300, this, [this] {
      isRestoreIndicatorVisible = false;
      isRestoreCountVisible = false;
    });
  });
}

void QELModeState::showRotateIndicator() {
  isRotateIndicatorVisible = true;
  rotateIndicatorOpacity = 1.0;
  // The same timing as the restore indicator, without a count to hide.
  Dispatch::mainAfter(500, this, [this] {
    rotateIndicatorOpacity = 0.0;
    Dispatch::mainAfter(300, this, [this] { isRotateIndicatorVisible = false; });
  });
}

void QELModeState::showRotateError(const QString& message) {
  rotateErrorMessage = message;
  isRotateErrorVisible = true;
  // Only the latest error's timer hides it: an earlier one would cut it short.
  const quint64 shown = ++m_rotateErrorsShown;
  // With errors at 0 s and 2 s, the first timer fires at 3 s, finds 1 where the counter says 2 and
  // does nothing; the second hides the message at 5 s.
  Dispatch::mainAfter(3000, this, [this, shown] {
    if (shown == m_rotateErrorsShown) isRotateErrorVisible = false;
  });
}

void QELModeState::setRotationOverride(double degrees, const QString& path) {
  // Turns add up per path, starting from 0, and the sum stays strictly between -360 and 360: 270
  // plus 90 gives 0, and -270 minus 180 gives -90. One correction is enough as long as a single
  // turn is at most 360 either way.
  double sum = rotationOverrides->value(path, 0.0) + degrees;
  if (sum >= 360) sum -= 360;
  if (sum <= -360) sum += 360;
  rotationOverrides.modify([&](auto& m) { m.insert(path, sum); });
}

void QELModeState::addToDeleteHistory(const DeletedFileInfo& info) {
  Log::line(QStringLiteral("QELModeState - 添加删除文件到历史: %1 [%2]").arg(info.fileName).arg(info.originalIndex));
  bool trimmed = false;
  deletedFilesHistory.modify([&](QList<DeletedFileInfo>& h) {
    h.prepend(info);
    // The newest entry is at the front, so the cut drops the oldest. With six entries stored, the
    // new one makes seven and the first six are kept.
    if (h.size() >= 7) {
      h = h.mid(0, 6);
      trimmed = true;
    }
  });
  if (trimmed) Log::line(QStringLiteral("QELModeState - 删除历史已满，移除最旧的记录"));
  Log::line(QStringLiteral("QELModeState - 当前删除历史记录数: %1").arg(deletedFilesHistory->size()));
}

// Returns a copy and leaves the entry in the history; restoreFile is what takes it out.
std::optional<DeletedFileInfo> QELModeState::lastDeletedFile() const {
  if (deletedFilesHistory->isEmpty()) return std::nullopt;
  return deletedFilesHistory->first();
}

void QELModeState::restoreFile(const DeletedFileInfo& info) {
  Log::line(QStringLiteral("QELModeState - 恢复文件到列表: %1 [%2]").arg(info.fileName).arg(info.originalIndex));
  // The list may have shrunk since the deletion: an original index of 9 in a list of 4 becomes 4,
  // which appends the file. The clamp also keeps the insert position valid for an empty list.
  const int position = std::clamp(info.originalIndex, 0, int(imageFiles->size()));
  imageFiles.modify([&](QStringList& l) { l.insert(position, info.fileName); });
  selectedImageIndex = position;
  const auto& history = deletedFilesHistory.get();
  for (int i = 0; i < history.size(); ++i) {
    if (history[i].matches(info)) {
      deletedFilesHistory.modify([i](QList<DeletedFileInfo>& h) { h.removeAt(i); });
      Log::line(QStringLiteral("QELModeState - 从删除历史中移除已恢复的文件"));
      // Only the first match, the newest one, is removed. The loop has to stop here because it
      // walks the list that was just changed.
      break;
    }
  }
  Log::line(QStringLiteral("QELModeState - 文件恢复完成，当前文件数: %1, 选中索引: %2").arg(imageFiles->size()).arg(position));
}

// Only joins the text; whether the file exists or is listed is not checked. An absolute name comes
// back unchanged, as QDir::filePath does not prefix it.
std::optional<QString> QELModeState::filePath(const QString& fileName) const {
  const auto& folder = originalFolderPath.get();
  if (!folder) return std::nullopt;
  return QDir(*folder).filePath(fileName);
}
