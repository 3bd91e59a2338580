#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Observable.h"

// The one broker for access to the folders the user works in: access checks,
// the pending request shown by the permission sheet, grants through a folder
// chooser, and the permission repairs.
class PermissionManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { isShowingPermissionDialog = 1, permissionDialogMessage, currentPermissionRequest };

  enum class PermissionStatus { granted, noReadPermission, noWritePermission, notFound };
  static QString displayText(PermissionStatus status);

  // What a request asks for: write access to the folder, through a folder
  // chooser; or, when the file itself is read-only in a folder that may be
  // written, that the file be made writable (a folder chosen would not help).
  enum class Need { folder, readOnlyFile };

  // A request's answer, once, on the main thread: true when access was
  // obtained; else `failure` says why when the person granted and access
  // still could not be had (empty when they declined).
  using Answer = std::function<void(bool granted, const QString& failure)>;

  struct PermissionRequest {
    QString folderPath;
    QString fileName;
    QString operation;
    Answer completion;
    quint64 id = 0;  // tells one request from the next
    Need need = Need::folder;
  };

  // The folder chooser: shown non-modally, answers once with the chosen
  // folder or nothing. Replaceable for tests.
  using FolderPicker = std::function<void(const QString& initialFolder, const QString& prompt,
                                          const QString& message, std::function<void(std::optional<QString>)> answer)>;

  static PermissionManager& shared();
  static const QSet<QString>& mediaFileExtensions();

  Published<bool> isShowingPermissionDialog{this, int(Field::isShowingPermissionDialog), false};
  Published<QString> permissionDialogMessage{this, int(Field::permissionDialogMessage)};
  Published<std::optional<PermissionRequest>> currentPermissionRequest{this, int(Field::currentPermissionRequest)};

  PermissionStatus checkAccess(const QString& path) const;
  PermissionStatus checkFileAccess(const QString& path) const;

  static QString permissionMessage(const QString& folderPath, const QString& fileName, const QString& operation,
                                   Need need = Need::folder);
  // The text of the button that grants what the request needs.
  static QString grantButtonText(Need need);
  // Whether a grant can make `folderPath` (and `fileName` in it, when given)
  // writable. A folder chosen opens nothing by itself here: only the owner's
  // write bits the repair adds do, so the files of another user and a
  // read-only file system are beyond any grant. None when a grant can help or
  // nothing refuses; else what the person is told instead of the sheet: the
  // folder or file, why, and what would help. Reads the disk: off the GUI thread.
  static std::optional<QString> whyNoGrantHelps(const QString& folderPath, const QString& fileName = QString());
  static QString readOnlyFolderTitle() { return QStringLiteral("文件夹只能读取"); }

  // Whether the user's folders can be read: probed at the home folder, where
  // they stand. Reads the disk: call it off the GUI thread.
  static bool homeFolderAccessible();

  // Makes the request pending and shows the sheet. A request that was still
  // pending is answered with false. Safe to call from any thread.
  void requestPermission(const QString& folderPath, const QString& fileName, const QString& operation,
                         std::function<void(bool)> completion, Need need = Need::folder);
  void requestPermission(const QString& folderPath, const QString& fileName, const QString& operation,
                         Answer completion, Need need = Need::folder);

  // Refusal: answers the pending request with false and hides the sheet.
  virtual void cancelPermissionRequest();
  // Asks for a folder; the requested folder or one of its parent folders
  // counts as a grant, and its access stays open for the process's life. A
  // read-only file is made writable for its owner instead, on a worker.
  virtual void grantAccess(const PermissionRequest& request);

  // Adds the owner's write permission where the write test fails.
  bool repairPermissions(const QString& filePath);

  // What a recursive repair made writable, and what it could not ("path: reason").
  struct RepairReport {
    int directories = 0;
    int files = 0;
    QStringList failures;
  };
  // The folder, the folders below it and their files with one of
  // `extensions` get u+w (folders u+x too) where the write test fails. Only
  // entries the user owns change; hidden entries, links and anything on
  // another file system than the folder are neither changed nor entered.
  RepairReport repairPermissionsRecursively(const QString& folderPath, const QSet<QString>& extensions);

  void setFolderPicker(FolderPicker picker);  // empty: the standard dialog

 private:
  PermissionManager();
  void raise(PermissionRequest request);
  void takeChosenFolder(const PermissionRequest& request, const std::optional<QString>& chosen);
  void answer(const PermissionRequest& request, bool granted, const QString& failure);
  void makeFileWritable(const PermissionRequest& request);
  FolderPicker m_picker;
  quint64 m_nextId = 1;
  std::optional<quint64> m_pickerOpenFor;
};
