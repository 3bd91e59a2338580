#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "services/navigation/FolderLoad.h"

class BrowseSession;
class QELModeState;

// A browse mode's folder without its screen: the folder the user chose goes
// into the state, the state's folder is loaded through the state's one
// FolderLoad, every file's tags are read, the folder's path is copied or
// opened, and the folder-access check runs when the page first shows. The
// view calls it and observes the signals, which tell of every load of the
// state (the page's own, a folder step's, the window's resume); it shows what
// they report. Runs on the main thread.
class BrowseFolderLoad : public QObject {
  Q_OBJECT
 public:
  struct Rules {
    // Begins the log lines ("QELMode3View - 开始加载文件夹: ...").
    QString name;
    // A finished load saves the browse position.
    bool savesEachSelection = true;
    // When set, "初始化完成，使用共享状态" goes to this feature log instead.
    QString readyFeature;
  };

  // `session` saves the browse position; it outlives this object.
  BrowseFolderLoad(BrowseSession& session, Rules rules, QObject* parent = nullptr);
  ~BrowseFolderLoad() override;

  QELModeState& state() const;
  const Rules& rules() const { return m_rules; }

  // A folder the user chose: the state takes it at once; behind the state's
  // queued setters the position is saved and `chosen` is emitted (the view
  // loads it, or checks something first).
  void choose(const QUrl& url);

  // Loads the state's folder (FolderLoad::load); keys and clicks go on
  // meanwhile. Without a folder the image data are cleared. `resume` is the
  // place to come back to when no click comes while listing.
  void load(std::optional<int> resume = std::nullopt);
  // Loads again and selects where `resumeIn` finds it in the new listing.
  void loadKeeping(std::function<std::optional<int>(const QStringList& names)> resumeIn);
  // Loads the state's folder once it may be written to: a folder that may
  // not is offered for a grant first (a refusal still loads it), and a grant
  // makes the folder's folders and media files writable before the load.
  void loadAfterWriteAccess();

  // The state's folder to the clipboard.
  void copyFolderPath();
  // The selected file shown in the file manager, else the folder opened;
  // when nothing answered, PathUtils tells the user.
  void openFolderPath();

  // When the page shows: access was asked for in an earlier run, or is
  // checked now.
  void restorePermissionState();
  // Marks access as asked for and probes the folder access on a worker; the
  // state's permission alert is raised when it is missing.
  void checkFileAccessPermission();

 signals:
  // The chosen folder is in the state and saved.
  void chosen();
  // A load of `path` began here.
  void started(const QString& path);
  // A load of the state's folder installed `path` with `count` files.
  void loaded(const QString& path, int count);
  // `path` vanished or cannot be read: `message` tells the user.
  void unreadable(const QString& path, const QString& message);
  // Image files of `path` could not be listed: `message` says how many and why.
  void leftOut(const QString& path, const QString& message, const QString& title);
  // `path` cannot be written and no grant would change that: `message` says
  // why and what would help (the folder opens to be read).
  void writeRefused(const QString& path, const QString& message);
  // A grant's repair left items read-only: what to show the user.
  void repairIncomplete(const QString& title, const QString& message);

 private:
  void loadWith(std::optional<int> resume, std::function<std::optional<int>(const QStringList& names)> resumeIn);
  void report(const FolderLoad::Report& report);
  void requestWriteAccess(const QString& folder);
  void finishWriteAccessRequest(bool granted, const QString& folder);
  void log(const QString& text) const;

  BrowseSession& m_session;
  Rules m_rules;
};
