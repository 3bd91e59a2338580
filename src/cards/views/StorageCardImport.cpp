// The storage page's card import: scan, roll choice, copy with progress,
// completion and the jump to picking pictures.
#include <QUrl>

#include "state/AppMode.h"
#include "cards/views/CardImportCompleteDialog.h"
#include "cards/views/CardImportDialog.h"
#include "cards/views/CardImportProgressView.h"
#include "cards/views/StorageTexts.h"
#include "cards/views/StorageView.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "settings/LocalWorkSettingsManager.h"

namespace {
// The naming prefix becomes a folder name of its own.
bool isUsableFolderName(const QString& name) {
  // "." and ".." would lead to the base folder itself or its parent, and a slash would make nested
  // folders instead of one.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}
}  // namespace

QString StorageView::destinationBasePath() const {
  return m_settingsManager.fullNamingPath();
}

// A mounted disk wins over a remembered one, whose last known mount path is only the fallback.
// With neither there is nothing to scan.
void StorageView::startCardImport(const std::optional<MountedDisk>& mountedDisk,
                                  const std::optional<RememberedDisk>& rememberedDisk) {
  QString source;
  if (mountedDisk)
    source = mountedDisk->mountPath;
  else if (rememberedDisk)
    source = rememberedDisk->lastKnownMountPath;
  else
    return;
  // Folder and prefix are checked before the scan, so a bad setting is reported without reading
  // the card first.
  if (m_settingsManager.localWorkFolderPath->isEmpty()) {
    setAlertMessage(QStringLiteral("请先在设置中配置本地工作文件夹"));
    return;
  }
  const QString prefix = m_settingsManager.namingPrefix();
  if (!isUsableFolderName(prefix)) {
    setAlertMessage(QStringLiteral("命名前缀不能用作文件夹名称: ") + prefix);
    return;
  }
  const QString base = destinationBasePath();
  // A counter rather than a flag, since a second scan can start before the first has answered: it
  // goes 1, 2, 1, 0, and each answer takes back only its own count.
  ++m_scansRunning;
  updateScanIndicator();
  m_importService.scanNewFilesAsync(source, base, this, [this, source](const CardImportService::NewFileInfo& info) {
    --m_scansRunning;
    updateScanIndicator();
    presentScanResult(info.count(), source, info);
  });
}

void StorageView::presentScanResult(int total, const QString& sourcePath,
                                    const CardImportService::NewFileInfo& newFiles) {
  if (total == 0) {
    // Nothing new still says what was passed over: files already in a roll,
    // other kinds left on the card, parts of the card that were not read.
    QString message = CardImportService::noNewFilesMessage;
    for (const QString& note : StorageTexts::importNotes(sourcePath, newFiles)) message += QLatin1Char('\n') + note;
    setAlertMessage(message);
    return;
  }
  Log::line(QStringLiteral("📋 准备显示导入对话框："));
  Log::line(QStringLiteral("   - 源路径: ") + sourcePath);
  Log::line(QStringLiteral("   - JPG文件: %1").arg(newFiles.jpgFiles.size()));
  Log::line(QStringLiteral("   - RAW文件: %1").arg(newFiles.rawFiles.size()));
  Log::line(QStringLiteral("   - 视频文件: %1").arg(newFiles.videoFiles.size()));
  Log::line(QStringLiteral("   - 总大小: ") + CardImportService::formatFileSize(newFiles.totalSize));
  ImportData data;
  data.sourcePath = sourcePath;
  data.newFiles = newFiles;
  setImportData(data);
  Log::line(QStringLiteral("📋 importData 已设置"));
}

// Replaces whatever import dialog is open; without data it only closes it. The old dialog is
// removed with deleteLater() because this also runs from inside that dialog's callbacks, whose
// captured values are still in use until they return.
void StorageView::setImportData(const std::optional<ImportData>& data) {
  m_importData = data;
  if (m_importDialog) {
    m_importDialog->hide();
    m_importDialog->deleteLater();
    m_importDialog = nullptr;
  }
  if (!data) return;
  // The callbacks hold their own copy, as the confirm callback clears m_importData before it
  // passes the file lists on to performImport().
  const ImportData v = *data;
  QPointer<StorageView> self(this);
  auto* dialog = new CardImportDialog(
      v.sourcePath, destinationBasePath(), v.newFiles,
      [self, v](std::optional<int> roll, CardImportService::RollChoice choice) {
        if (!self) return;
        self->setImportData(std::nullopt);
        self->performImport(v.sourcePath, roll, choice, v.newFiles);
      },
      [self] {
        if (self) self->setImportData(std::nullopt);
      },
      this);
  m_importDialog = dialog;
  // open() returns at once; the user's answer arrives later through the callbacks above.
  dialog->open();
  Log::line(QStringLiteral("📋 CardImportDialog 已显示"));
}

void StorageView::performImport(const QString& sourcePath, std::optional<int> rollNumber,
                                CardImportService::RollChoice choice, const CardImportService::NewFileInfo& newFiles) {
  // Without a roll number no copy starts, and the progress sheet is not opened.
  if (!rollNumber) {
    setAlertMessage(CardImportService::allRollsTakenMessage);
    return;
  }
  const QString base = destinationBasePath();
  const int roll = *rollNumber;
  // Cleared so that cancelling this import before its first detail does not report the files of
  // the one before.
  m_lastDetail = {};
  // Padded to two digits: 7 gives "roll07", 12 gives "roll12" and 123 stays "roll123".
  m_importRollName = QStringLiteral("roll%1").arg(roll, 2, 10, QLatin1Char('0'));
  setShowImportProgress(true);
  // A progress of 1.0 left by an earlier import would make the sheet look finished, so both values
  // are reset before the copy starts.
  m_importService.importProgress = 0.0;
  m_importService.importStatus = QStringLiteral("准备导入...");
  // The import's callbacks come on its worker; each hand-back drops once the page is gone.
  const Background::Delivery deliver(this);
  // The callbacks run after this method has returned, when the newFiles reference may no longer be
  // valid, so they capture these copies.
  const QStringList jpg = newFiles.jpgFiles, raw = newFiles.rawFiles, video = newFiles.videoFiles;
  const QString partial =
      newFiles.unreadable.isEmpty() ? QString() : StorageTexts::partialImportText(sourcePath, newFiles.unreadable);
  m_importService.importFiles(
      base, roll, choice, jpg, raw, video,
      [deliver, this](int handled, int total) {
        // The outer lambda runs on the worker and only packs its arguments; the page's members are
        // touched in the delivered part alone. The other callbacks follow the same pattern.
        deliver([this, handled, total] {
          m_importService.importProgress = CardImportService::progressFraction(handled, total);
        });
      },
      [deliver, this](const QString& status) { deliver([this, status] { m_importService.importStatus = status; }); },
      [deliver, this, base, roll, jpg, raw, video, partial](bool ok, const QString& error) {
        // There is no separate result for a cancelled import: it is told from a failure by
        // comparing the error with cancelledMessage. Changing that text on one side only would
        // show a cancel as a failure.
        deliver([this, ok, error, base, roll, jpg, raw, video, partial] {
          if (ok)
            rollFolderPath(base, roll, jpg, raw, video, partial);
          else if (error == CardImportService::cancelledMessage)
            importCancelled();
          else
            importFailed(error);
        });
      },
      [deliver, this](const CardImportService::ImportDetail& detail) {
        deliver([this, detail] {
          // Kept besides being shown, because importCancelled() needs the file count after the
          // sheet has been closed.
          m_lastDetail = detail;
          if (m_progressSheet) m_progressSheet->setDetail(detail);
        });
      },
      newFiles.unreadable);
}

void StorageView::setShowImportProgress(bool show) {
  m_showImportProgress = show;
  if (!show) {
    if (m_progressSheet) {
      m_progressSheet->hide();
      m_progressSheet->deleteLater();
      m_progressSheet = nullptr;
    }
    return;
  }
  // A sheet that is already open is kept, so a second call does not stack another one on it.
  if (m_progressSheet) return;
  QPointer<StorageView> self(this);
  m_progressSheet = new CardImportProgressView(
      m_importService,
      [self] {
        if (self) self->setShowImportProgress(false);
      },
      [self] {
        if (self) self->cancelImport();
      },
      this);
  m_progressSheet->open();
}

void StorageView::cancelImport() {
  if (!m_showImportProgress) return;
  // This only asks the service to stop. The sheet stays open in its cancelling state until the
  // completion callback arrives and closes it.
  m_importService.cancelImport();
  if (m_progressSheet) m_progressSheet->setCancelling();
}

void StorageView::rollFolderPath(const QString& base, int rollNumber, const QStringList& jpgFiles,
                                 const QStringList& rawFiles, const QStringList& videoFiles, const QString& partialText) {
  // The progress sheet closes first, so the completion sheet does not open on top of it.
  setShowImportProgress(false);
  ImportCompleteData data;
  // The path is set only when JPG files were imported; without it the completion sheet's first
  // callback closes the sheet and does not navigate.
  if (!jpgFiles.isEmpty()) data.jpgFolderPath = StorageTexts::jpgFolderPath(base, rollNumber);
  data.folders = CardImportService::typeFolders(CardImportService::rollFolderPath(base, rollNumber), jpgFiles,
                                                rawFiles, videoFiles);
  data.partialText = partialText;
  setImportCompleteData(data);
}

void StorageView::importFailed(const QString& error) {
  setShowImportProgress(false);
  setAlertMessage(QStringLiteral("导入失败：") + error);
}

// With 12 files done in roll 3 the message adds that 12 complete files remain in roll03; with none
// done it stays the plain cancel message.
void StorageView::importCancelled() {
  setShowImportProgress(false);
  QString message = CardImportService::cancelledMessage;
  // Whole files stay (the next scan skips them); the one being copied is gone.
  if (m_lastDetail.filesDone > 0)
    message += QStringLiteral("，已完整复制的 %1 个文件保留在 %2 中").arg(m_lastDetail.filesDone).arg(m_importRollName);
  setAlertMessage(message);
}

void StorageView::setImportCompleteData(const std::optional<ImportCompleteData>& data) {
  m_importCompleteData = data;
  if (m_completeSheet) {
    m_completeSheet->hide();
    m_completeSheet->deleteLater();
    m_completeSheet = nullptr;
  }
  if (!data) return;
  // Captured by value, since the callback clears m_importCompleteData before it uses the path.
  const std::optional<QString> folder = data->jpgFolderPath;
  QPointer<StorageView> self(this);
  m_completeSheet = new CardImportCompleteDialog(
      data->folders, folder,
      [self, folder] {
        if (!self) return;
        self->setImportCompleteData(std::nullopt);
        if (folder) self->navigateToProfessorMode(*folder);
      },
      [self] {
        if (self) self->setImportCompleteData(std::nullopt);
      },
      this);
  if (!data->partialText.isEmpty()) m_completeSheet->setPartial(data->partialText);
  m_completeSheet->open();
}

void StorageView::navigateToProfessorMode(const QString& folder) {
  // The jump goes out as a notification carrying the folder as its object and the mode as extra
  // data, so this page needs no pointer to the receiver.
  NotificationCenter::defaultCenter().post(QStringLiteral("NavigateToProfessorWithFolderAndMode"),
                                           QUrl::fromLocalFile(folder),
                                           {{QStringLiteral("mode"), QVariant::fromValue(AppMode::creative)}});
}
