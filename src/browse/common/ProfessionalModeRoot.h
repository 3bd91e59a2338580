#pragma once
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "app/state/AppMode.h"
#include "app/state/ModeRecords.h"
#include "hotkeys/Hotkey.h"
#include "platform/Binding.h"

class HotkeyDispatcher;
class QELModeState;
class ProfessionalPreviewArea;
class ProfessionalToolbar;
class ProfessionalStatusBar;
class QKeyEvent;

// What the roots of the film-roll and waterfall modes share: the preview
// beside a column of toolbar, browse area and status bar; folder choice,
// selection moves, colour labels, copy and reveal of the folder, the saved
// browse position, the access check on appearance, the window's width and
// full-screen state. The roots add their keys, their folder loading and
// their row step. Everything runs on the main thread.
class ProfessionalModeRoot : public QWidget {
  Q_OBJECT
 public:
  ~ProfessionalModeRoot() override;

  QELModeState& state() const { return m_state; }
  ProfessionalPreviewArea* previewArea() const { return m_preview; }
  ProfessionalToolbar* toolbar() const { return m_toolbar; }
  ProfessionalStatusBar* statusBar() const { return m_statusBar; }

  // Folder choice (the toolbar's onFolderSelect) and loading.
  void handleFolderSelection(const QUrl& url);
  virtual void loadFolder() = 0;
  // A click in the browse area: the selection is updated from the main queue.
  void handleImageSelection(int index);
  void updateSelection(int index);
  void copyFolderPath();
  void openFolderPath();

  // Moves; each returns true when the selection changed (and was saved).
  bool selectPreviousImage();
  bool selectNextImage();
  bool selectImageAbove();
  bool selectImageBelow();
  // Toggles the label; a file that refuses it is shown in the label alert.
  void toggleColorLabel(ImageAnnotation::Color color);
  void refreshFileTags(const QString& fileName);
  // The culling action of one key, run from the main queue.
  void perform(HotkeyAction action);
  // Delete, restore and rotate go through this dispatcher (the shared one
  // unless replaced by a test).
  void setDispatcher(HotkeyDispatcher* dispatcher) { m_dispatcher = dispatcher; }

  void saveState();
  void restorePermissionState();
  void checkFileAccessPermission();

  // Queues `action` on the main queue; dropped when the root is gone first.
  void runOnMainQueue(std::function<void()> action);

 protected:
  // `name` begins the log lines ("QELMode3View"); `mode` picks the keys.
  ProfessionalModeRoot(Binding<bool> isFullScreen, QELModeState& state, const QString& name, AppMode mode,
                       QWidget* parent);
  // Makes the preview, toolbar and status bar of browse mode `mode` (their
  // log lines name it) around the mode's browse area and lays them out;
  // called once by the derived constructor. `hiddenCount` is passed to the
  // status bar.
  void installPanes(int mode, QWidget* browse, std::function<int()> hiddenCount = {});
  // The browse area's onImageSelect.
  std::function<void(int)> imageSelectAction();
  // The row step of the up and down moves.
  virtual int rowStep() = 0;
  // Whether the arrows may land on file `index` (every file, unless the mode
  // leaves some out of its view).
  virtual bool isShown(int index) const { return index >= 0; }
  virtual bool logsSelection() const { return true; }
  void log(const QString& text) const;
  // A press the action table binds in this mode queues its action on the
  // main queue and is accepted (true); any other press is left alone.
  bool handleKey(QKeyEvent* event);
  // The folder to load, logged; without one the image data is cleared and
  // nothing is returned.
  std::optional<QString> startFolderLoad();
  // A listing of `path` has arrived: installs it unless the folder changed
  // meanwhile, keeps a selection made during the load when it still names a
  // file (else the first), saves, reads the tags and ends the loading state.
  void finishFolderLoad(const QString& path, const QStringList& names);
  // The common load: starts it, lists the folder on a worker (keys and
  // clicks go on meanwhile) and finishes it when the listing arrives.
  void loadFolderInBackground();
  // Queues the reading of every listed file's Finder tags.
  void loadFileTags();

  Binding<bool>& isFullScreen() { return m_isFullScreen; }
  const QString& name() const { return m_name; }

  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool moveBy(int delta, NavigationDirection direction);
  void splitMiddleRow();
  HotkeyDispatcher& dispatcher() const;

  Binding<bool> m_isFullScreen;
  QELModeState& m_state;
  QString m_name;
  AppMode m_mode;
  HotkeyDispatcher* m_dispatcher = nullptr;
  ProfessionalPreviewArea* m_preview = nullptr;
  QWidget* m_browseArea = nullptr;
  ProfessionalToolbar* m_toolbar = nullptr;
  ProfessionalStatusBar* m_statusBar = nullptr;
  QPointer<QWidget> m_watchedWindow;
  bool m_wasFullScreen = false;
};
