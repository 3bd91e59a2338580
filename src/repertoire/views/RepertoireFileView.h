#pragma once
#include <QIcon>
#include <QWidget>
#include <functional>
#include <optional>

#include "repertoire/RepertoireDisk.h"

class QLabel;
class QMenu;
class QToolButton;
class RepertoireFileIcon;

// One tile of the repertoire list: the bundle's icon with its toolbar slot
// badge, its name and size, and the context menu of everything the user can do
// to it. Existence and size are read on a worker thread.
class RepertoireFileView : public QWidget {
  Q_OBJECT
 public:
  RepertoireFileView(const QString& filePath, const QString& fileName, const QString& originalPath,
                     QWidget* parent = nullptr);
  ~RepertoireFileView() override;

  std::function<void()> onDelete;
  std::function<void(const QString& filePath, const QString& fileName)> onAddToToolbar;
  std::function<void(const QString& filePath, const QString& fileName)> onOpenToolbarItem;

  QString filePath() const { return m_filePath; }
  QString fileName() const { return m_fileName; }
  QString originalPath() const { return m_originalPath; }
  bool fileExists() const { return m_fileExists; }
  // Empty until the first check, and while the bundle is missing.
  QString fileSize() const { return m_fileSize; }
  std::optional<qint64> toolbarPosition() const { return m_toolbarPosition; }
  // Number of finished existence checks, for callers that wait on one.
  int checksDone() const { return m_checksDone; }

  // Existence, icon, size and slot; the disk is read off the GUI thread.
  void checkFileExists();
  void updateToolbarPosition();
  int toolbarItemCount() const;
  void addToToolbar(qint64 position);
  void removeFromToolbar();
  void removeRepertoire();
  void revealInFinder() const;
  void copyPath() const;
  // Results of the re-association and rename sheets.
  void reassociateFile(const QString& newPath);
  void renameFile(const QString& newPath, const QString& newName);

  // The menu for the current state (reduced while the bundle is missing).
  QMenu* createContextMenu(QWidget* parent);
  // "文件不存在" and "确认移除".
  void showMissingFileDialog();
  void showRemoveConfirm();

  // Hooks for the sheets, which live elsewhere; unset, the row says so.
  using SheetHook = std::function<void(RepertoireFileView* row)>;
  static void setReassociateSheetHook(SheetHook hook);
  static void setRenameSheetHook(SheetHook hook);
  void openReassociateSheet();
  void openRenameSheet();

 protected:
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  using Check = RepertoireDisk::BundleCheck;
  void applyCheck(const Check& check, bool withSize);
  void refreshState();
  void loadFileIcon();

  QString m_filePath;
  QString m_fileName;
  QString m_originalPath;
  bool m_fileExists = false;
  QIcon m_fileIcon;
  QString m_fileSize;
  std::optional<qint64> m_toolbarPosition;
  int m_checksDone = 0;
  bool m_checkedOnce = false;

  RepertoireFileIcon* m_icon = nullptr;
  QToolButton* m_missingButton = nullptr;
  QLabel* m_nameLabel = nullptr;
  QLabel* m_sizeLabel = nullptr;
};
