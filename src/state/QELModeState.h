#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/CompositionShot.h"
#include "state/ModeRecords.h"
#include "platform/Observable.h"

// The one shared browse state of the main window, read and written by every
// browse mode. Each published field emits changed(int(Field::x)) on every
// write, whether or not the value differs.
class QELModeState : public Observable {
  Q_OBJECT
 public:
  enum class Field {
    imagesPerRow = 1,
    selectedImageIndex,
    imageFiles,
    isShowingFolderPicker,
    isLoadingImages,
    hasRequestedPermissions,
    showingPermissionAlert,
    authorizedDirectory,
    pathRefOfImage,
    folderBookmarkData,
    originalFolderPath,
    navigationPath,
    imageAnnotations,
    fileTags,
    currentVisionClassification,
    currentVisionTags,
    poseCompositionLines,
    currentCompositionShot,
    faceCompositionLines,
    windowWidth,
    availableBrowseWidth,
    lastNavigationDirection,
    isDeleteIndicatorVisible,
    deleteIndicatorOpacity,
    isRestoreIndicatorVisible,
    restoreIndicatorOpacity,
    isRestoreCountVisible,
    deletedFilesHistory,
    isRotateIndicatorVisible,
    rotateIndicatorOpacity,
    rotateErrorMessage,
    isRotateErrorVisible,
    rotationOverrides,
    isDeleting,
    isBulkListUpdate,
    currentDirectory,
    baseDirectory,
    directoryBaseList,
    recursiveDirectoryList,
    isInDeepMode,
    currentDeepIndex,
    professionalModeStyle,
  };
  static int f(Field x) { return int(x); }

  explicit QELModeState(QObject* parent = nullptr);
  ~QELModeState() override;

  // Published fields, in declaration order.
  Published<int> imagesPerRow{this, f(Field::imagesPerRow), 12};
  Published<std::optional<int>> selectedImageIndex{this, f(Field::selectedImageIndex)};
  Published<QStringList> imageFiles{this, f(Field::imageFiles)};
  Published<bool> isShowingFolderPicker{this, f(Field::isShowingFolderPicker), false};
  Published<bool> isLoadingImages{this, f(Field::isLoadingImages), false};
  Published<bool> hasRequestedPermissions{this, f(Field::hasRequestedPermissions), false};
  Published<bool> showingPermissionAlert{this, f(Field::showingPermissionAlert), false};
  Published<std::optional<QString>> authorizedDirectory{this, f(Field::authorizedDirectory)};
  Published<std::optional<QString>> pathRefOfImage{this, f(Field::pathRefOfImage)};
  Published<std::optional<QByteArray>> folderBookmarkData{this, f(Field::folderBookmarkData)};
  Published<std::optional<QString>> originalFolderPath{this, f(Field::originalFolderPath)};
  Published<std::optional<QString>> navigationPath{this, f(Field::navigationPath)};
  Published<QMap<QString, ImageAnnotation>> imageAnnotations{this, f(Field::imageAnnotations)};
  Published<QMap<QString, QStringList>> fileTags{this, f(Field::fileTags)};
  Published<std::optional<QString>> currentVisionClassification{this, f(Field::currentVisionClassification)};
  Published<QStringList> currentVisionTags{this, f(Field::currentVisionTags)};
  Published<QStringList> poseCompositionLines{this, f(Field::poseCompositionLines)};
  Published<std::optional<CompositionShot>> currentCompositionShot{this, f(Field::currentCompositionShot)};
  Published<QStringList> faceCompositionLines{this, f(Field::faceCompositionLines)};
  Published<double> windowWidth{this, f(Field::windowWidth), 1200};
  Published<double> availableBrowseWidth{this, f(Field::availableBrowseWidth), 800};
  Published<std::optional<NavigationDirection>> lastNavigationDirection{this, f(Field::lastNavigationDirection)};
  Published<bool> isDeleteIndicatorVisible{this, f(Field::isDeleteIndicatorVisible), false};
  Published<double> deleteIndicatorOpacity{this, f(Field::deleteIndicatorOpacity), 0};
  Published<bool> isRestoreIndicatorVisible{this, f(Field::isRestoreIndicatorVisible), false};
  Published<double> restoreIndicatorOpacity{this, f(Field::restoreIndicatorOpacity), 0};
  Published<bool> isRestoreCountVisible{this, f(Field::isRestoreCountVisible), false};
  Published<QList<DeletedFileInfo>> deletedFilesHistory{this, f(Field::deletedFilesHistory)};
  Published<bool> isRotateIndicatorVisible{this, f(Field::isRotateIndicatorVisible), false};
  Published<double> rotateIndicatorOpacity{this, f(Field::rotateIndicatorOpacity), 0};
  Published<QString> rotateErrorMessage{this, f(Field::rotateErrorMessage)};
  Published<bool> isRotateErrorVisible{this, f(Field::isRotateErrorVisible), false};
  Published<QMap<QString, double>> rotationOverrides{this, f(Field::rotationOverrides)};
  Published<bool> isDeleting{this, f(Field::isDeleting), false};
  Published<bool> isBulkListUpdate{this, f(Field::isBulkListUpdate), false};
  Published<QString> currentDirectory{this, f(Field::currentDirectory)};
  Published<QString> baseDirectory{this, f(Field::baseDirectory)};
  Published<QStringList> directoryBaseList{this, f(Field::directoryBaseList)};
  Published<QStringList> recursiveDirectoryList{this, f(Field::recursiveDirectoryList)};
  Published<bool> isInDeepMode{this, f(Field::isInDeepMode), false};
  Published<int> currentDeepIndex{this, f(Field::currentDeepIndex), 0};
  Published<ProfessionalModeStyle> professionalModeStyle{this, f(Field::professionalModeStyle),
                                                         ProfessionalModeStyle::style1};

  const QList<int> imagesPerRowOptions{8, 12, 18, 20};
  const QList<ImageAnnotation::Color> annotationColors = ImageAnnotation::allColors();

  // Posted (synchronously, on the calling thread) for the caches of the
  // services layer, which the state does not know: clearImageData posts
  // imageDataCleared with userInfo {"folder": the folder path, when there is
  // one}; removeFile posts fileRemoved with {"path": the file's path}.
  static const QString& imageDataClearedNotification();
  static const QString& fileRemovedNotification();

 signals:
  // An operation that reads a listed file (a rotation) found it gone: the
  // list is no longer what the disk holds, and whoever loads the folder
  // reads it again.
  void listedFileFoundGone();
  // `folder`, arrived at, cannot be written and no grant would change that
  // (another user's, a read-only disk): `message` says why and what would help.
  void folderWriteRefused(const QString& folder, const QString& message);

 public:

  // Navigation (changes queued on the main queue). A new current folder is
  // set through CurrentDirectory::set (services), which also lists the
  // sibling folders.
  void setDeepMode(bool on);
  void setCurrentDeepIndex(int index);
  void resetNavigationState();
  // Outside deep mode, queues baseDirectory = the parent of currentDirectory
  // and returns true (the sibling folders are to be listed); else false.
  bool updateNavigationState();
  // The generation of a new listing of directoryBaseList; a listing applies
  // its result only while it is the newest.
  quint64 beginDirectoryListing();
  void applyDirectoryBaseList(const QStringList& names, quint64 generation);

  // Computed.
  std::optional<QString> selectedImageFileName();
  // The file a file action works on: `index` in the list of the folder shown,
  // after the checks every such action makes, each failure told to `log` in
  // the words the actions have always logged.
  struct ActionTarget {
    int index = 0;
    QString folder;
    QString fileName;
  };
  std::optional<ActionTarget> actionTarget(std::optional<int> index,
                                           const std::function<void(const QString&)>& log) const;
  std::optional<QString> visionClassificationLabel() const;
  std::optional<QString> visionOverlayLines() const;
  int effectiveImagesPerRow();

  // File list and folder.
  void setImageFiles(const QStringList& files);
  void setFolderPath(const std::optional<QString>& authorizedDirectory, const std::optional<QString>& pathRefOfImage,
                     const std::optional<QString>& originalFolderPath);
  void setFolderBookmarkData(const std::optional<QByteArray>& data);
  void clearImageData(bool clearAnnotations);

  // Analysis results of the current image (written only when different).
  void setCurrentVisionClassification(const std::optional<QString>& value);
  void setCurrentVisionTags(const std::optional<QStringList>& tags);
  void setPoseCompositionLines(const std::optional<QStringList>& lines);
  void setCurrentCompositionShot(const std::optional<CompositionShot>& shot);
  void setFaceCompositionLines(const std::optional<QStringList>& lines);

  void removeFile(int index);
  void showRestoreIndicator();
  void showRotateIndicator();
  void showRotateError(const QString& message);
  void setRotationOverride(double degrees, const QString& path);
  void addToDeleteHistory(const DeletedFileInfo& info);
  std::optional<DeletedFileInfo> lastDeletedFile() const;
  void restoreFile(const DeletedFileInfo& info);

  // Path of a listed file: the folder path joined with its name.
  std::optional<QString> filePath(const QString& fileName) const;

 private:
  int m_lastCalculatedImagesPerRow = 0;
  double m_lastAvailableBrowseWidth = 0;
  std::optional<QString> m_lastLoggedFileName;
  quint64 m_listingGeneration = 0;
  quint64 m_rotateErrorsShown = 0;
};
