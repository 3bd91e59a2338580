#pragma once
#include <QObject>
#include <QPointer>
#include <QList>
#include <QUrl>
#include <functional>
#include <optional>

#include "flow/cards/FoldCardDeleteHistoryManager.h"

class FoldCardSelectionManager;
class QKeyEvent;
class QTimer;

// Clicks on one folder card: a single click (0.3 s without a second) enters
// selection mode with the card selected, or toggles it in selection mode; a
// double click opens the folder; a long press enters selection mode.
class FoldCardActionModifier : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDoubleClickMs = 300;
  static constexpr int kLongPressMs = 500;
  static constexpr double kLongPressDistance = 10;

  FoldCardActionModifier(const QUrl& folderURL, FoldCardSelectionManager& selectionManager,
                         std::function<void()> onDoubleTap, QObject* parent = nullptr);

  QUrl folderURL;
  std::function<void()> onDoubleTap;
  bool tapLoggingEnabled = false;

  int tapCount() const { return m_tapCount; }
  void handleTap();
  void handleSingleClick();
  void handleLongPress();

 private:
  void log(const QString& line) const;

  FoldCardSelectionManager& m_selection;
  int m_tapCount = 0;
  QTimer* m_tapTimer;
};

// Keys of the flow area for folder cards: Delete (and Backspace), "d" and "D"
// trash the selection after a confirmation, "z" restores the newest deleted
// folder, Escape leaves selection mode. Installed as an event filter on the
// focusable flow area.
class FoldCardKeyboardHandler : public QObject {
  Q_OBJECT
 public:
  FoldCardKeyboardHandler(FoldCardSelectionManager& selectionManager, FoldCardDeleteHistoryManager& history,
                          std::function<void()> onFoldersDeleted, std::function<void()> onFoldersRestored,
                          QObject* parent = nullptr);

  ~FoldCardKeyboardHandler() override;

  bool keyLoggingEnabled = false;
  // Asks before a delete (count of folders); the default is the modal alert.
  std::function<bool(int)> confirmDelete;
  // The folder cards on screen now (none while they are not shown). A
  // selection made elsewhere is never deleted from here; without it, every
  // selected folder counts.
  std::function<QList<QUrl>()> foldersOnScreen;
  // Tells why a folder did not come back; the default is a warning over the flow.
  std::function<void(const QString&)> tellRestoreFailure;
  // Tells which folders did not go to the Trash and why; the same default.
  std::function<void(const QString&)> tellDeleteFailure;

  // True when the key was handled (and is not passed on).
  bool handleKey(QKeyEvent* event);
  // The selected folders a delete acts on: those on screen.
  QList<QUrl> foldersToDelete() const;
  void requestDelete();
  void deleteSelectedFolders();
  void restoreNewestFolder();

  // The handler whose screen shows selected folder cards, or null: the one
  // folder delete every key path goes through.
  static FoldCardKeyboardHandler* withSelectionOnScreen();

  static bool showDeleteConfirmation(int count, QWidget* parent = nullptr);
  void showRestoreFailure(const QString& message);
  void showDeleteFailure(const QString& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void log(const QString& line) const;

  FoldCardSelectionManager& m_selection;
  QPointer<FoldCardDeleteHistoryManager> m_history;
  std::function<void()> m_onFoldersDeleted;
  std::function<void()> m_onFoldersRestored;
};
