#include "services/navigation/FolderNavigationUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <deque>
#include <optional>

#include "platform/Blocking.h"
#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "services/files/FileSystemService.h"
#include "services/files/PermissionManager.h"
#include "services/navigation/CurrentDirectory.h"
#include "services/navigation/FolderLoad.h"

namespace FolderNavigationUtils {

namespace {

// The file system side of a navigation; one at a time.
QThreadPool* navigationQueue() {
  static QThreadPool* pool = WorkerPools::newSerialPool("FolderNavigation", WorkerPools::Queued::drop);
  return pool;
}

QString parentPath(const QString& path) { return QFileInfo(QDir::cleanPath(path)).absolutePath(); }
QString lastComponent(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

// Names compare equal in either Unicode normalisation.
bool sameName(const QString& a, const QString& b) {
  return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// What a navigation reads of the browse state, taken on the GUI thread before
// its worker starts.
struct Snapshot {
  QString current;
  bool deep = false;
  QString base;
  QStringList siblings;
  QStringList leaves;
  int deepIndex = 0;
};

Snapshot snapshotOf(const QELModeState& state) {
  return {state.currentDirectory.get(),      state.isInDeepMode.get(),          state.baseDirectory.get(),
          state.directoryBaseList.get(),     state.recursiveDirectoryList.get(), state.currentDeepIndex.get()};
}

// One write to the browse state: decided on the worker, made on the GUI thread.
struct Step {
  enum class Kind { currentDirectory, enterDeepMode, deepIndex, exitDeepMode };
  Kind kind;
  QString path;
  QStringList leaves;
  int index = 0;
};

// The folder a navigation loads, with what the worker learnt of it.
struct Target {
  QString path;
  std::optional<QByteArray> bookmark;
  bool writable = true;
  // Not writable, and beyond any grant: what the person is told instead.
  std::optional<QString> noGrantHelps;
};

struct Plan {
  QList<Step> steps;
  std::optional<Target> target;
  // Siblings passed over: their names are not valid UTF-8.
  QString skippedParent;
  int skippedFolders = 0;
};

// Decides a navigation from a snapshot; reads the file system only (worker).
class Planner {
 public:
  explicit Planner(Snapshot snapshot) : m_s(std::move(snapshot)) {}

  Plan navigate(FolderNavigationDirection direction) {
    Blocking::assertAllowed("FolderNavigationUtils: a navigation planned");
    if (m_s.current.isEmpty()) return {};
    const bool subfolders = hasSubfolders(m_s.current);
    if (m_s.deep) {
      navigateInDeepMode(direction);
    } else if (!subfolders) {
      navigateToSiblingFolder(m_s.current, direction);
    } else if (!enterDeepMode(m_s.current)) {
      // Nothing below holds images: stay at the sibling level.
      navigateToSiblingFolder(m_s.current, direction);
    }
    return std::move(m_plan);
  }

  Plan load(const QString& path) {
    Blocking::assertAllowed("FolderNavigationUtils: a folder load planned");
    navigateToDirectory(path);
    return std::move(m_plan);
  }

 private:
  // The siblings as they are now: a folder made since the base was listed is
  // a step like any other. The listing in the state stands in when the base
  // cannot be read (gone siblings are stepped over below).
  QStringList siblingsNow() {
    if (m_s.base.isEmpty()) return m_s.siblings;
    int undecodable = 0;
    const QStringList now = FileSystemService().listSubfolders(m_s.base, &undecodable);
    // No step reaches them: the load says so.
    m_plan.skippedParent = m_s.base;
    m_plan.skippedFolders = undecodable;
    return now.isEmpty() ? m_s.siblings : now;
  }

  void navigateToSiblingFolder(const QString& from, FolderNavigationDirection direction) {
    const QStringList list = siblingsNow();
    if (list.isEmpty() || m_s.base.isEmpty()) return;
    const QString name = lastComponent(from);
    int i = -1;
    for (int k = 0; k < list.size(); ++k) {
      if (sameName(list[k], name)) {
        i = k;
        break;
      }
    }
    const int count = int(list.size());
    const bool next = direction == FolderNavigationDirection::next;
    int j;
    if (i >= 0) {
      j = next ? (i + 1) % count : (i == 0 ? count - 1 : i - 1);
    } else {
      // The folder shown is no longer among its siblings (moved or deleted
      // meanwhile): its neighbours by name are where it stood.
      int after = 0;
      while (after < count && FileSystemService::nameLess(list[after], name)) ++after;
      j = next ? after % count : (after + count - 1) % count;
    }
    // Siblings gone since they were listed are stepped over; when none is
    // left the step lands where it aimed first, and its load says it is gone.
    for (int tried = 0; tried < count && !QFileInfo(QDir(m_s.base).filePath(list[j])).isDir(); ++tried)
      j = next ? (j + 1) % count : (j + count - 1) % count;
    const QString target = QDir(m_s.base).filePath(list[j]);
    if (!hasSubfolders(target)) return navigateToDirectory(target);
    m_plan.steps.append({Step::Kind::currentDirectory, target, {}, 0});
    if (!enterDeepMode(target)) navigateToDirectory(target);
  }

  void navigateInDeepMode(FolderNavigationDirection direction) {
    const QStringList& list = m_s.leaves;
    if (list.isEmpty()) return;
    int k = m_s.deepIndex;
    if (direction == FolderNavigationDirection::previous) {
      if (k < 1) return exitDeepMode(direction, list);
      --k;
    } else {
      if (k >= list.size() - 1) return exitDeepMode(direction, list);
      ++k;
    }
    if (k < 0 || k >= list.size()) return;
    m_plan.steps.append({Step::Kind::deepIndex, {}, {}, k});
    navigateToDirectory(list[k]);
  }

  // False when no leaf below `root` holds images; deep mode is then not entered.
  bool enterDeepMode(const QString& root) {
    const QStringList leaves = collectImageLeafFolders(root);
    if (leaves.isEmpty()) return false;
    m_plan.steps.append({Step::Kind::enterDeepMode, {}, leaves, 0});
    navigateToDirectory(leaves.first());
    return true;
  }

  void exitDeepMode(FolderNavigationDirection direction, const QStringList& leaves) {
    // The folder deep mode was entered under: the base's child that holds the leaves.
    const QString relative = QDir(m_s.base).relativeFilePath(leaves.first());
    const QString root = QDir(m_s.base).filePath(relative.section(QLatin1Char('/'), 0, 0));
    m_plan.steps.append({Step::Kind::exitDeepMode, root, {}, 0});
    navigateToSiblingFolder(root, direction);
  }

  void navigateToDirectory(const QString& path) {
    Target target{path, FileSystemService().createBookmark(path), true, std::nullopt};
    // A folder that is not there, or cannot be read, has no access to grant:
    // its load says it is gone, or why it cannot be read.
    using Status = PermissionManager::PermissionStatus;
    const Status status = QFileInfo(path).isDir() ? PermissionManager::shared().checkAccess(path) : Status::notFound;
    target.writable = status == Status::granted || status == Status::notFound || status == Status::noReadPermission;
    if (!target.writable) target.noGrantHelps = PermissionManager::whyNoGrantHelps(path);
    m_plan.target = std::move(target);
  }

  Snapshot m_s;
  Plan m_plan;
};

// A navigation on its way through the GUI thread.
struct Run {
  QPointer<QELModeState> state;
  Plan plan;
  std::function<void()> done;
};
using RunPtr = std::shared_ptr<Run>;

struct Pending {
  QPointer<QELModeState> state;
  std::function<Plan(const Snapshot&)> decide;
  std::function<void()> done;
};

// Navigations wait here for the one before them to end: each reads the state
// its predecessor left. GUI thread only.
std::deque<Pending>& pending() {
  static std::deque<Pending> queue;
  return queue;
}
bool running = false;

void startNext();

// Every write in a GUI-thread block of its own, queued behind the blocks the
// state's own setters queued (CurrentDirectory::set, setDeepMode).
void later(std::function<void()> fn) { Background::onMain(nullptr, std::move(fn)); }

void end(const RunPtr& run) {
  later([run] {
    if (run->done) run->done();
    running = false;
    startNext();
  });
}

// The move ends once the folder's listing is back; the line is said only when
// the listing was installed (its tags' read is then on its way).
void loadTarget(const RunPtr& run) {
  later([run] {
    QELModeState* state = run->state.data();
    if (!state) return end(run);
    FolderLoad::Request request;
    request.logName = QStringLiteral("FolderNavigationUtils");
    request.skippedParent = run->plan.skippedParent;
    request.skippedFolders = run->plan.skippedFolders;
    request.done = [run](const FolderLoad::Report& report) {
      if (report.installed) Log::line(QStringLiteral("FolderNavigationUtils - 导航完成，已加载图像和标签"));
      end(run);
    };
    FolderLoad::of(*state).load(std::move(request));
  });
}

// A folder that cannot be written is offered for a grant first; the answer
// comes back on the GUI thread, the repair runs on the worker.
void grantThenLoad(const RunPtr& run) {
  const QString path = run->plan.target->path;
  if (run->plan.target->writable) return loadTarget(run);
  if (const auto why = run->plan.target->noGrantHelps) {
    // Another user's folder, or a read-only disk: the sheet would offer a
    // grant that changes nothing. Said once, and the folder opens to be read.
    Log::line(QStringLiteral("FolderNavigationUtils - 目标文件夹只能读取，授权无法改变: ") + path);
    later([run, path, why] {
      if (QELModeState* state = run->state.data()) emit state->folderWriteRefused(path, *why);
      loadTarget(run);
    });
    return;
  }
  Log::line(QStringLiteral("FolderNavigationUtils - 目标文件夹无写权限，启动授权流程: ") + path);
  later([run, path] {
    PermissionManager::shared().requestPermission(
        path, QString(), QStringLiteral("授予该文件夹及内部媒体文件写权限"), [run, path](bool granted) {
          if (!granted) {
            Log::line(QStringLiteral("FolderNavigationUtils - 用户未授权，继续以当前权限加载"));
            return loadTarget(run);
          }
          Log::line(QStringLiteral("FolderNavigationUtils - 授权成功，开始递归修复权限(文件夹和媒体文件加上所有者的写权限)"));
          Background::run(
              navigationQueue(), nullptr,
              [path] {
                PermissionManager::shared().repairPermissionsRecursively(path,
                                                                         PermissionManager::mediaFileExtensions());
              },
              [run] { loadTarget(run); });
        });
  });
}

void enterTarget(const RunPtr& run) {
  const Target& target = *run->plan.target;
  if (QELModeState* state = run->state.data()) {
    state->clearImageData(true);
    const QString authorized = state->isInDeepMode ? state->baseDirectory.get() : parentPath(target.path);
    state->setFolderPath(authorized, lastComponent(target.path), target.path);
    CurrentDirectory::set(*state, target.path);
  }
  later([run] {
    if (QELModeState* state = run->state.data()) state->setFolderBookmarkData(run->plan.target->bookmark);
    grantThenLoad(run);
  });
}

void apply(QELModeState& state, const Step& step) {
  switch (step.kind) {
    case Step::Kind::currentDirectory:
      CurrentDirectory::set(state, step.path);
      break;
    case Step::Kind::enterDeepMode:
      state.recursiveDirectoryList = step.leaves;
      state.setDeepMode(true);
      state.setCurrentDeepIndex(0);
      break;
    case Step::Kind::deepIndex:
      state.setCurrentDeepIndex(step.index);
      break;
    case Step::Kind::exitDeepMode:
      state.setDeepMode(false);
      state.setCurrentDeepIndex(0);
      state.recursiveDirectoryList = QStringList();
      CurrentDirectory::set(state, step.path);
      break;
  }
}

// Called in a GUI-thread block of its own.
void applyFrom(const RunPtr& run, qsizetype i) {
  if (i == run->plan.steps.size()) return run->plan.target ? enterTarget(run) : end(run);
  if (QELModeState* state = run->state.data()) apply(*state, run->plan.steps[i]);
  later([run, i] { applyFrom(run, i + 1); });
}

void startNext() {
  if (running || pending().empty()) return;
  if (WorkerPools::isShuttingDown()) {
    pending().clear();
    return;
  }
  running = true;
  Pending next = std::move(pending().front());
  pending().pop_front();
  // Read behind the writes already on their way.
  later([next = std::move(next)] {
    auto run = std::make_shared<Run>();
    run->state = next.state;
    run->done = next.done;
    const Snapshot snapshot = run->state ? snapshotOf(*run->state) : Snapshot{};
    Background::run(
        navigationQueue(), nullptr, [decide = next.decide, snapshot] { return decide(snapshot); },
        [run](Plan plan) {
          run->plan = std::move(plan);
          applyFrom(run, 0);
        });
  });
}

void enqueue(QELModeState& state, std::function<Plan(const Snapshot&)> decide, std::function<void()> done) {
  Pending p{QPointer<QELModeState>(&state), std::move(decide), std::move(done)};
  auto add = [p = std::move(p)] {
    pending().push_back(p);
    startNext();
  };
  if (Dispatch::isMainThread())
    add();
  else
    later(add);
}

}  // namespace

QString directionName(FolderNavigationDirection direction) {
  return direction == FolderNavigationDirection::next ? QStringLiteral("next") : QStringLiteral("previous");
}

bool hasSubfolders(const QString& path) { return !FileSystemService().listSubfolders(path).isEmpty(); }

QStringList collectImageLeafFolders(const QString& path) {
  const QStringList subfolders = FileSystemService().listSubfolders(path);
  if (subfolders.isEmpty()) {
    // Each leaf is listed by its own path. Images left out of the list
    // count: the step shows the folder and says why it looks empty.
    const ImageFolderListing images = FileSystemService().listImageFiles(path, std::nullopt);
    return images.names.isEmpty() && images.undecodable == 0 ? QStringList() : QStringList{path};
  }
  QStringList result;
  for (const QString& name : subfolders) result += collectImageLeafFolders(QDir(path).filePath(name));
  return result;
}

void navigate(FolderNavigationDirection direction, QELModeState& state, std::function<void()> done) {
  enqueue(
      state,
      [direction](const Snapshot& snapshot) {
        Log::line(QStringLiteral("FolderNavigationUtils - 开始导航: ") + directionName(direction));
        return Planner(snapshot).navigate(direction);
      },
      std::move(done));
}

void navigateToDirectory(const QString& path, QELModeState& state, std::function<void()> done) {
  enqueue(state, [path](const Snapshot& snapshot) { return Planner(snapshot).load(path); }, std::move(done));
}

}  // namespace FolderNavigationUtils
