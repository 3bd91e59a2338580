#pragma once
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "state/AppMode.h"
#include "state/ModeRecords.h"
#include "hotkeys/Hotkey.h"
#include "platform/Binding.h"
#include "services/culling/CullingOperations.h"
#include "services/navigation/BrowseFolderLoad.h"
#include "services/navigation/BrowseSession.h"

class QELModeState;
class QKeyEvent;

// What the roots of every grid mode (classic, film roll, waterfall) share:
// folder choice and loading, selection moves, colour labels, copy and reveal
// of the folder, keys through the action table, the saved browse position,
// the access check on appearance, the window's width and full-screen state,
// and the width split between the preview and the browse area. Derived roots
// make and lay out their panes and name what differs in `Rules`.
// Everything runs on the main thread.
class BrowseModeRoot : public QWidget {
  Q_OBJECT
 public:
  ~BrowseModeRoot() override;

  QELModeState& state() const { return m_state; }
  // The engine side: the selection, its move rule and the saved position.
  BrowseSession& session() const { return *m_session; }

  // The engine side of the folder: choice, loading, tags, access check.
  BrowseFolderLoad& folderLoad() const { return *m_folderLoad; }

  // Folder choice (the toolbar's onFolderSelect) and loading.
  void handleFolderSelection(const QUrl& url);
  virtual void loadFolder() = 0;
  // Runs once a chosen folder is in the state and saved: loads it, unless
  // the mode checks something first.
  virtual void loadChosenFolder() { loadFolder(); }
  // A click in the browse area: the selection is updated from the main queue.
  void handleImageSelection(int index);
  void copyFolderPath();
  void openFolderPath();

  // Queues `action` on the main queue; dropped when the root is gone first.
  void runOnMainQueue(std::function<void()> action);

  // The bar along the page's top (the mode switcher opens below it).
  QWidget* topBar() const { return m_topBar; }
  // The browse area (the grid) among the root's panes.
  QWidget* browsePane() const { return m_browsePane; }
  // The preview beside it (nothing in a mode without one).
  QWidget* previewPane() const { return m_previewPane; }
  // Narrower than this the preview shows no picture worth it and hides,
  // once the column beside it has given way to its least.
  static constexpr int kLeastPreviewWidth = 200;

 protected:
  // What differs between the modes' roots.
  struct Rules {
    // Labels: what to do when the folder bookmark no longer resolves.
    Culling::OnBookmarkFailure onBookmarkFailure = Culling::OnBookmarkFailure::useFolderPath;
    // Tag lines begin with "<name> - ".
    bool prefixesTagLines = true;
    // Moves, clicks and a finished load save the position (else only the
    // folder choice does).
    bool savesEachSelection = true;
    bool savesProfessionalStyle = true;
    // When set, "初始化完成，使用共享状态" goes to this feature log instead.
    QString readyFeature;
  };

  // `name` begins the log lines ("QELMode3View"); `mode` picks the keys.
  BrowseModeRoot(Binding<bool> isFullScreen, QELModeState& state, const QString& name, AppMode mode, Rules rules,
                 QWidget* parent);

  // The panes whose widths the root splits (the preview gets what the
  // browse area's column count leaves).
  void setPanes(QWidget* preview, QWidget* browse);
  // The professional layout: the preview beside a column of toolbar, browse
  // area and status bar; then setPanes.
  void layOutPreviewBesideColumn(QWidget* preview, QWidget* toolbar, QWidget* browse, QWidget* statusBar);
  void setTopBar(QWidget* bar) { m_topBar = bar; }
  // The browse area's onImageSelect.
  std::function<void(int)> imageSelectAction();
  virtual bool logsSelection() const { return true; }
  // The window went into or out of full screen (already in the binding).
  virtual void fullScreenChanged() {}
  // The width the column beside the preview shows all it should at (its
  // bars' captions); below it, down to the column's least, the column gives
  // way before the preview goes. 0: its least.
  virtual int comfortableColumnWidth() const { return 0; }
  void log(const QString& text) const;
  // A press the action table binds in this mode queues its action for the
  // dispatcher on the main queue and is accepted (true); any other press is
  // left alone.
  bool handleKey(QKeyEvent* event);
  // The common load: lists the folder on a worker (keys and clicks go on
  // meanwhile) and installs it when the listing arrives.
  void loadFolderInBackground();

  Binding<bool>& isFullScreen() { return m_isFullScreen; }
  const QString& name() const { return m_name; }

  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  static BrowseSession::Rules sessionRules(AppMode mode, const QString& name, const Rules& rules);
  static BrowseFolderLoad::Rules folderLoadRules(const QString& name, const Rules& rules);
  void splitMiddleRow();
  // The preview's width when the page has room.
  static constexpr int kPreferredPreviewWidth = 400;

  Binding<bool> m_isFullScreen;
  QELModeState& m_state;
  QString m_name;
  AppMode m_mode;
  Rules m_rules;
  BrowseSession* m_session;
  BrowseFolderLoad* m_folderLoad;
  QWidget* m_previewPane = nullptr;
  QWidget* m_browsePane = nullptr;
  QPointer<QWidget> m_topBar;
  QPointer<QWidget> m_watchedWindow;
  QPointer<QWidget> m_labelWaitNotice;  // shown while a label write waits for another copy of QEL
  bool m_wasFullScreen = false;
};
