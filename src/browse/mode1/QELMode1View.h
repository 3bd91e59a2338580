#pragma once
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "hotkeys/Hotkey.h"
#include "app/state/ModeRecords.h"
#include "platform/Binding.h"

class QELModeState;
class ToolbarView1;
class PreviewAreaView1;
class BrowseAreaView1;
class StatusBarView1;

// Root view of browse mode 1 (CLASSIC): toolbar, preview beside the
// thumbnail grid, status bar. It binds the fixed keys of modes 1 to 3, loads
// a chosen folder with the tags of its files, follows the window's size and
// full screen, and remembers the chosen folder.
class QELMode1View : public QWidget {
  Q_OBJECT
 public:
  QELMode1View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);
  ~QELMode1View() override;

  ToolbarView1* toolbar() const { return m_toolbar; }
  PreviewAreaView1* previewArea() const { return m_preview; }
  BrowseAreaView1* browseArea() const { return m_browse; }
  StatusBarView1* statusBar() const { return m_statusBar; }

  // Folder choice and loading.
  void handleFolderSelection(const QUrl& url);
  // Lists the folder on a worker; its result is installed only while the
  // folder is still the state's.
  void loadFolder();
  void loadFileTags();
  // A click in the grid.
  void selectImage(int index);
  void withOriginalFolderPath(const std::function<void(const QString&)>& action);
  void restorePermissionState();
  void checkPermissions();
  void saveState();

  // The fixed keys.
  void selectPreviousImage();
  void selectNextImage();
  void selectImageAbove();
  void selectImageBelow();
  void annotateImage(ImageAnnotation::Color color);
  // The culling action of one key, run from the main queue.
  void perform(HotkeyAction action);
  void refreshFileTags(const QString& fileName);

  // Helpers shared with browse modes 2 to 4: queue an action on the main
  // queue (dropped when `context` is gone first); a key handler that queues
  // its action and reports the key handled at once; the folder steps.
  static void runOnMainQueue(const QObject* context, std::function<void()> action);
  static bool handleKeyOnMainQueue(const QObject* context, std::function<void()> action);
  static void startMainActorTask(const QObject* context, std::function<void()> action);
  static void navigateToNextFolder(QELModeState& state);
  static void navigateToPreviousFolder(QELModeState& state);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void installFolder(const QString& folderPath, const QStringList& names);
  void layoutProbe();
  void splitMiddleRow();

  Binding<bool> m_isFullScreen;
  QELModeState& m_state;
  ToolbarView1* m_toolbar;
  PreviewAreaView1* m_preview;
  BrowseAreaView1* m_browse;
  StatusBarView1* m_statusBar;
  QPointer<QWidget> m_watchedWindow;
  bool m_wasFullScreen = false;
};
