/*
 * Declares a page whose state is kept as plain values, apart from the widgets that show it. A set
 * optional means something is waiting: a disk to eject, a remembered disk to forget, an alert text
 * or the data of an import sheet. Ejecting and forgetting are split in two calls, the first taking
 * the disk and the second taking no argument. An import carries its source path and new files from
 * presentScanResult() to performImport(), and its completion data lists the folders that received
 * files.
 */
#pragma once
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "cards/CardImportService.h"
#include "cards/MountedDisk.h"
#include "cards/RememberedDisk.h"

// Used here only through pointers, references, QPointer and return types, for which a declaration
// is enough. Types held by value, such as the disks and the nested types of CardImportService,
// need their full headers above.
class CardImportCompleteDialog;
class CardImportDialog;
class CardImportProgressView;
class DiskMonitorService;
class LocalWorkSettingsManager;
class QLabel;
class QDialog;
class QPushButton;
class QVBoxLayout;
class RangeStore;
class StorageRow;
struct StorageRowValues;

// The storage page: the connected external disks and cards and the
// remembered ones, each as a storage row. The user ejects, remembers,
// forgets and opens disks here, and imports a camera card's new files into
// a roll folder from its tile. Messages go through one alert; the three
// import sheets follow one another.
class StorageView : public QWidget {
  Q_OBJECT
 public:
  struct AlertMessage {
    // Each newly built value draws a fresh id while a copy keeps it, so two alerts with the same
    // text can still be told apart.
    QUuid id = QUuid::createUuid();
    QString message;
  };
  struct ImportData {
    QUuid id = QUuid::createUuid();
    QString sourcePath;
    CardImportService::NewFileInfo newFiles;
  };
  struct ImportCompleteData {
    QUuid id = QUuid::createUuid();
    // No value and an empty path are different states; test the optional before reading the path.
    std::optional<QString> jpgFolderPath;
    QList<CardImportService::TypeFolder> folders;  // every folder that received files
    QString partialText;  // what could not be read from the card; empty when all was
  };

  explicit StorageView(QWidget* parent = nullptr);  // the shared services
  // Keeps references to the four services and owns none of them, so each must outlive the view.
  StorageView(DiskMonitorService& diskMonitor, RangeStore& rangeStore, CardImportService& importService,
              LocalWorkSettingsManager& settingsManager, QWidget* parent = nullptr);
  ~StorageView() override;

  // Disks.
  void seedCardInfoFromRemembered();
  void detectCameraFormat();
  void requestEject(const MountedDisk& disk);
  // Takes no disk, so the choice has to be in m_diskToEject by now; confirmForget() depends on
  // m_rememberedToForget in the same way.
  void ejectDisk();
  void rememberDisk(const MountedDisk& disk);
  void requestForget(const RememberedDisk& disk);
  void confirmForget();

  // Card import.
  void startCardImport(const std::optional<MountedDisk>& mountedDisk,
                       const std::optional<RememberedDisk>& rememberedDisk);
  QString destinationBasePath() const;
  void presentScanResult(int total, const QString& sourcePath, const CardImportService::NewFileInfo& newFiles);
  // An absent roll number is std::nullopt, not 0, so 0 remains distinguishable from no number.
  void performImport(const QString& sourcePath, std::optional<int> rollNumber, CardImportService::RollChoice choice,
                     const CardImportService::NewFileInfo& newFiles);
  void rollFolderPath(const QString& base, int rollNumber, const QStringList& jpgFiles, const QStringList& rawFiles,
                      const QStringList& videoFiles, const QString& partialText = {});
  void importFailed(const QString& error);
  void cancelImport();
  void navigateToProfessorMode(const QString& folder);

  // Tests open a disk's folder instead of the file manager (false: none answered).
  using FolderOpener = std::function<bool(const QString& folder)>;
  // Replaces any earlier opener. The member starts empty, and calling an empty std::function
  // throws, so it has to be tested before use.
  void setFolderOpener(FolderOpener opener) { m_folderOpener = std::move(opener); }
  void openFolder(const QString& folder);

  // Page state.
  const std::optional<MountedDisk>& diskToEject() const { return m_diskToEject; }
  // Returns a reference into the page, which follows later changes; copy the value to keep it
  // across calls that alter the state.
  const std::optional<RememberedDisk>& rememberedToForget() const { return m_rememberedToForget; }
  const std::optional<QString>& alertMessage() const { return m_alertMessage; }
  void setAlertMessage(const std::optional<QString>& message);
  const QSet<QString>& recognizedDisks() const { return m_recognizedDisks; }
  bool showImportProgress() const { return m_showImportProgress; }
  const std::optional<ImportData>& importData() const { return m_importData; }
  const std::optional<ImportCompleteData>& importCompleteData() const { return m_importCompleteData; }
  // A count rather than a flag: if two scans overlap and one ends, 1 is left and the page still
  // counts as scanning.
  bool isScanning() const { return m_scansRunning > 0; }
  bool isEjecting(const QString& diskId) const { return m_ejectingIds.contains(diskId); }

  // What is shown (checks and screenshots).
  void rebuild();
  // The list is a copy but its pointers are not owning: holding it keeps no row alive.
  QList<StorageRow*> connectedRows() const { return m_connectedRows; }
  QList<StorageRow*> rememberedRows() const { return m_rememberedRows; }
  QString connectedHeaderText() const;
  QString rememberedHeaderText() const;
  QPushButton* refreshButton() const { return m_refresh; }
  QDialog* alertBox() const;
  QDialog* ejectConfirmation() const;
  QDialog* forgetConfirmation() const;
  CardImportDialog* importDialog() const;
  CardImportProgressView* progressSheet() const;
  CardImportCompleteDialog* completeSheet() const;

 protected:
  // Qt sends this whenever the page is shown, not just the first time, so the work done here must
  // bear repeating.
  void showEvent(QShowEvent* event) override;

 private:
  void buildLayout();
  void scheduleRebuild();
  void onMonitorChanged(int field);
  StorageRow* takeRow(QHash<QString, StorageRow*>& pool, const QString& key);
  StorageRowValues connectedValues(const MountedDisk& d) const;
  StorageRowValues rememberedValues(const RememberedDisk& r, const std::optional<MountedDisk>& connected) const;
  std::optional<MountedDisk> connectedDiskFor(const RememberedDisk& r) const;
  // Gets the disk as an argument, so a result stays tied to its own disk whatever m_diskToEject
  // holds by then.
  void finishEject(const MountedDisk& disk, bool ok, const QString& error);
  void setImportData(const std::optional<ImportData>& data);
  void setShowImportProgress(bool show);
  void setImportCompleteData(const std::optional<ImportCompleteData>& data);
  void importCancelled();
  void updateScanIndicator();

  DiskMonitorService& m_diskMonitor;
  RangeStore& m_rangeStore;
  CardImportService& m_importService;
  LocalWorkSettingsManager& m_settingsManager;

  std::optional<MountedDisk> m_diskToEject;
  std::optional<QString> m_alertMessage;
  std::optional<RememberedDisk> m_rememberedToForget;
  QSet<QString> m_recognizedDisks;
  bool m_showImportProgress = false;
  std::optional<ImportData> m_importData;
  std::optional<ImportCompleteData> m_importCompleteData;

  QList<MountedDisk> m_lastSeenDisks;
  QSet<QString> m_listedIds;  // the disks of the monitor's last list
  // A set, so several disks can be ejecting at once, each looked up by its id.
  QSet<QString> m_ejectingIds;
  int m_scansRunning = 0;
  bool m_rebuildQueued = false;
  CardImportService::ImportDetail m_lastDetail;
  QString m_importRollName;
  FolderOpener m_folderOpener;

  QVBoxLayout* m_list = nullptr;
  QLabel* m_connectedHeader = nullptr;
  QLabel* m_rememberedHeader = nullptr;
  QWidget* m_scanIndicator = nullptr;
  QPushButton* m_refresh = nullptr;
  QList<StorageRow*> m_connectedRows;
  QList<StorageRow*> m_rememberedRows;
  // Like the two lists above, this holds raw pointers and deletes nothing; a row that is destroyed
  // must leave every container that has it, or a dangling pointer remains.
  QHash<QString, StorageRow*> m_rowsByKey;

  // A QPointer becomes null by itself when its dialog is destroyed, so each one needs a null test
  // before use. It does not own the dialog.
  QPointer<QDialog> m_alertBox;
  QPointer<QDialog> m_ejectBox;
  QPointer<QDialog> m_forgetBox;
  QPointer<CardImportDialog> m_importDialog;
  QPointer<CardImportProgressView> m_progressSheet;
  QPointer<CardImportCompleteDialog> m_completeSheet;
};
