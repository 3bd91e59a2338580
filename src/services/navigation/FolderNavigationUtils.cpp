#include "services/navigation/FolderNavigationUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <future>

#include "app/state/QELModeState.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "services/files/FileSystemService.h"
#include "services/files/PermissionManager.h"
#include "services/images/BrowseAreaLoadingService.h"
#include "services/navigation/CurrentDirectory.h"

namespace FolderNavigationUtils {

namespace {

// One navigation at a time, in the order the keys were pressed.
QThreadPool& navigationQueue() {
  static QThreadPool* pool = WorkerPools::newSerialPool("FolderNavigation", WorkerPools::Queued::drop);
  return *pool;
}

// Runs `fn` on the main thread and waits for its result. Blocks queued behind
// earlier main-queue blocks, so writes queued before are seen.
template <typename Fn>
auto onMain(Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (Dispatch::isMainThread()) return fn();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

QString parentPath(const QString& path) { return QFileInfo(QDir::cleanPath(path)).absolutePath(); }
QString lastComponent(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

// Names compare equal in either Unicode normalisation.
bool sameName(const QString& a, const QString& b) {
  return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

class Navigator {
 public:
  explicit Navigator(QELModeState& state) : m_state(&state) {}

  bool alive() const { return !m_state.isNull(); }

  void navigate(FolderNavigationDirection direction) {
    Log::line(QStringLiteral("FolderNavigationUtils - 开始导航: ") + directionName(direction));
    const QString current = onMain([this] { return alive() ? m_state->currentDirectory.get() : QString(); });
    if (current.isEmpty()) return;
    const bool subfolders = hasSubfolders(current);
    const bool deep = onMain([this] { return alive() && m_state->isInDeepMode.get(); });
    if (deep) {
      navigateInDeepMode(direction);
    } else if (!subfolders) {
      navigateToSiblingFolder(current, direction);
    } else if (!enterDeepMode(current)) {
      // Nothing below holds images: stay at the sibling level.
      navigateToSiblingFolder(current, direction);
    }
  }

  void navigateToSiblingFolder(const QString& from, FolderNavigationDirection direction) {
    const auto [base, list] = onMain([this] {
      return alive() ? std::pair(m_state->baseDirectory.get(), m_state->directoryBaseList.get())
                     : std::pair(QString(), QStringList());
    });
    if (list.isEmpty() || base.isEmpty()) return;
    const QString name = lastComponent(from);
    int i = -1;
    for (int k = 0; k < list.size(); ++k) {
      if (sameName(list[k], name)) {
        i = k;
        break;
      }
    }
    if (i < 0) return;
    const int count = int(list.size());
    const int j = direction == FolderNavigationDirection::next ? (i + 1) % count : (i == 0 ? count - 1 : i - 1);
    const QString target = QDir(base).filePath(list[j]);
    if (!hasSubfolders(target)) {
      navigateToDirectory(target);
      return;
    }
    onMain([this, target] {
      if (alive()) CurrentDirectory::set(*m_state, target);
    });
    if (!enterDeepMode(target)) navigateToDirectory(target);
  }

  void navigateInDeepMode(FolderNavigationDirection direction) {
    const auto [list, index] = onMain([this] {
      return alive() ? std::pair(m_state->recursiveDirectoryList.get(), m_state->currentDeepIndex.get())
                     : std::pair(QStringList(), 0);
    });
    if (list.isEmpty()) return;
    int k = index;
    if (direction == FolderNavigationDirection::previous) {
      if (k < 1) return exitDeepMode(direction, list);
      --k;
    } else {
      if (k >= list.size() - 1) return exitDeepMode(direction, list);
      ++k;
    }
    if (k < 0 || k >= list.size()) return;
    onMain([this, k] {
      if (alive()) m_state->setCurrentDeepIndex(k);
    });
    navigateToDirectory(list[k]);
  }

  // False when no leaf below `root` holds images; deep mode is then not entered.
  bool enterDeepMode(const QString& root) {
    const QStringList leaves = collectImageLeafFolders(root);
    if (leaves.isEmpty()) return false;
    onMain([this, leaves] {
      if (!alive()) return;
      m_state->recursiveDirectoryList = leaves;
      m_state->setDeepMode(true);
      m_state->setCurrentDeepIndex(0);
    });
    navigateToDirectory(leaves.first());
    return true;
  }

  void exitDeepMode(FolderNavigationDirection direction, const QStringList& leaves) {
    const QString base = onMain([this] { return alive() ? m_state->baseDirectory.get() : QString(); });
    // The folder deep mode was entered under: the base's child that holds the leaves.
    const QString relative = QDir(base).relativeFilePath(leaves.first());
    const QString root = QDir(base).filePath(relative.section(QLatin1Char('/'), 0, 0));
    onMain([this, root] {
      if (!alive()) return;
      m_state->setDeepMode(false);
      m_state->setCurrentDeepIndex(0);
      m_state->recursiveDirectoryList = QStringList();
      CurrentDirectory::set(*m_state, root);
    });
    navigateToSiblingFolder(root, direction);
  }

  void navigateToDirectory(const QString& path) {
    onMain([this, path] {
      if (!alive()) return;
      m_state->clearImageData(true);
      const QString authorized = m_state->isInDeepMode ? m_state->baseDirectory.get() : parentPath(path);
      m_state->setFolderPath(authorized, lastComponent(path), path);
      CurrentDirectory::set(*m_state, path);
    });
    const auto bookmark = FileSystemService().createBookmark(path);
    onMain([this, bookmark] {
      if (alive()) m_state->setFolderBookmarkData(bookmark);
    });
    auto& permissions = PermissionManager::shared();
    if (permissions.checkAccess(path) != PermissionManager::PermissionStatus::granted) {
      Log::line(QStringLiteral("FolderNavigationUtils - 目标文件夹无写权限，启动授权流程: ") + path);
      auto answer = std::make_shared<std::promise<bool>>();
      std::future<bool> granted = answer->get_future();
      onMain([&permissions, path, answer] {
        permissions.requestPermission(path, QString(), QStringLiteral("授予该文件夹及内部媒体文件写权限"),
                                      [answer](bool ok) { answer->set_value(ok); });
      });
      if (granted.get()) {
        Log::line(QStringLiteral("FolderNavigationUtils - 授权成功，开始递归授予权限(dir=755, file=644)"));
        permissions.repairPermissionsRecursively(path, PermissionManager::mediaFileExtensions());
      } else {
        Log::line(QStringLiteral("FolderNavigationUtils - 用户未授权，继续以当前权限加载"));
      }
    }
    onMain([this, path] {
      if (!alive()) return;
      BrowseAreaLoadingService loader;
      loader.loadImages(path, *m_state);
    });
    Log::line(QStringLiteral("FolderNavigationUtils - 导航完成，已加载图像和标签"));
  }

 private:
  QPointer<QELModeState> m_state;
};

void runOnQueue(QELModeState& state, std::function<void(Navigator&)> body, std::function<void()> done) {
  auto navigator = std::make_shared<Navigator>(state);
  navigationQueue().start([navigator, body = std::move(body), done = std::move(done)] {
    body(*navigator);
    if (done) Dispatch::mainAsync(done);
  });
}

}  // namespace

QString directionName(FolderNavigationDirection direction) {
  return direction == FolderNavigationDirection::next ? QStringLiteral("next") : QStringLiteral("previous");
}

bool hasSubfolders(const QString& path) { return !FileSystemService().listSubfolders(path).isEmpty(); }

QStringList collectImageLeafFolders(const QString& path) {
  const QStringList subfolders = FileSystemService().listSubfolders(path);
  if (subfolders.isEmpty()) {
    // Each leaf is listed by its own path.
    const bool hasImages = !FileSystemService().loadImageFiles(path, std::nullopt).isEmpty();
    return hasImages ? QStringList{path} : QStringList();
  }
  QStringList result;
  for (const QString& name : subfolders) result += collectImageLeafFolders(QDir(path).filePath(name));
  return result;
}

void navigate(FolderNavigationDirection direction, QELModeState& state, std::function<void()> done) {
  runOnQueue(state, [direction](Navigator& n) { n.navigate(direction); }, std::move(done));
}

void navigateToDirectory(const QString& path, QELModeState& state, std::function<void()> done) {
  runOnQueue(state, [path](Navigator& n) { n.navigateToDirectory(path); }, std::move(done));
}

}  // namespace FolderNavigationUtils
