#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "platform/CancelToken.h"
#include "services/navigation/FolderSession.h"

class QELModeState;
namespace FileMoves {
struct Move;
}

// The one load of a browse state's folder, for every browse mode, the folder
// steps and the window's resume: the folder the state names is listed on the
// listings' lane, installed by FolderSession's selection rule, and every
// file's tags are read after it. A newer load supersedes an older one, whoever
// asked for either: the older listing is skipped when it has not begun and its
// result never lands. Kept on the state for that reason. Main thread only.
// When any operation of ours moves pictures out of the folder shown (a split,
// a layer clean-up) or moves the folder itself, the folder is loaded again,
// so the grid never shows files that went (a folder gone says so). So is the
// folder shown when a worker finds it gone (FolderGone): moved or deleted by
// another program, it is emptied and the load says it went.
class FolderLoad : public QObject {
  Q_OBJECT
 public:
  // The one kept on `state`, made on first use; it goes with the state.
  static FolderLoad& of(QELModeState& state);

  // What became of a load.
  struct Report {
    QString path;
    // False when nothing was installed: no folder, another folder or a newer
    // load took over, or the state went.
    bool installed = false;
    int count = 0;
    std::optional<FolderSession::Selection> selection;
    // The folder is gone or cannot be read: what to tell the user.
    std::optional<QString> problem;
    // Image files left out: their names are not valid UTF-8, so no path
    // this application builds reaches them.
    int leftOut = 0;
    // What to tell about them (leftOutText and what to do), once each time
    // the folder is arrived at: a reload of the folder shown says nothing new;
    // with the folders a step passed over, once for their parent.
    std::optional<QString> leftOutNote;
    QString leftOutTitle;  // the notice's, with a note
  };

  struct Request {
    // Begins the log lines ("QELMode3View - 成功加载 3 张图像").
    QString logName;
    // The position to come back to when no click came while listing.
    std::optional<int> resume;
    // Without `resume`: the position found in the names listed (a tool that
    // renamed the pictures finds the one that was selected under its new name).
    std::function<std::optional<int>(const QStringList& names)> resumeIn;
    // Without a folder the image data go; the labels too unless kept.
    bool keepsAnnotations = false;
    // A load nobody clicked for (the folder followed our moves): the
    // selection stands while listing, for whoever reads it meanwhile, and
    // `resumeIn` places it once listed.
    bool keepsSelection = false;
    // A folder step passed over folders beside the one it went to, their
    // names not being valid UTF-8: their parent and how many.
    QString skippedParent;
    int skippedFolders = 0;
    // Called once on the main thread, installed or not, before `finished`.
    std::function<void(const Report&)> done;
  };

  // Lists the state's folder on a worker and installs it; keys and clicks go
  // on meanwhile (a click made while listing is kept). Without a folder the
  // image data are cleared and loading ends at once.
  void load(Request request);

  // "1 张图像未显示：文件名不是有效的 UTF-8"; with folders,
  // "1 张图像和 2 个文件夹未显示：名称不是有效的 UTF-8".
  static QString leftOutText(int count, int folders = 0);
  // What to tell the user of `count` image files (and `folders` folders) of
  // `folder` left out: how many and why, what to do, and the folder. Every
  // screen that lists folders says it in these words.
  static QString leftOutNote(const QString& folder, int count, int folders = 0);
  // The notice's title for the same: pictures, folders, or both left out.
  static QString leftOutTitle(int count, int folders = 0);
  // What to tell of `folders` folders of `parent` a folder step passed over.
  static QString skippedFoldersNote(const QString& parent, int folders);
  // Why "文件名不是有效的 UTF-8", for a run's failures.
  static QString notUtf8Reason();
  // Why a folder reached through a name that is not UTF-8 cannot be opened,
  // instead of calling it missing.
  static QString undecodableFolderText(const QString& name);
  // The text for a folder at `path` that cannot be found: missing, or there
  // under a name that is not UTF-8 (which no path here reaches).
  static QString missingFolderText(const QString& path);
  // The text for a folder at `path` that is there but cannot be listed: the
  // path, and why (whose it is when another user's folder refuses); `err`
  // is what the listing answered, 0 when it was not tried.
  static QString unreadableFolderText(const QString& path, int err = 0);

 signals:
  // An installed load, whoever asked for it: what the window tells of it.
  void finished(const FolderLoad::Report& report);

 private:
  struct Listed;
  explicit FolderLoad(QELModeState& state);
  ~FolderLoad() override;
  // Loads the folder again when `moves` took anything out of it.
  void followMoves(const std::vector<FileMoves::Move>& moves);
  // Loads the folder again when it is the one shown and went.
  void followGone(const QString& folder);
  void install(const QString& path, quint64 generation, const Listed& listed, const Request& request);

  QELModeState& m_state;
  quint64 m_generation = 0;
  CancelToken m_running;
  // The folder whose left-out files were last told, and how many.
  QString m_toldPath;
  int m_toldCount = 0;
  // The same for the folders steps passed over.
  QString m_toldSkippedIn;
  int m_toldSkipped = 0;
  quint64 m_moves = 0;  // FileMoves::Token
  quint64 m_gone = 0;   // FolderGone::Token
  // A reload for a folder found gone is under way: the cells that fail
  // meanwhile ask for none of their own.
  bool m_reloadingGone = false;
};
