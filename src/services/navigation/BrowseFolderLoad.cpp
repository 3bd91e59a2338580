#include "services/navigation/BrowseFolderLoad.h"

#include <QFileInfo>

#include "state/QELModeState.h"
#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileSystemService.h"
#include "services/files/FolderWriteAccess.h"
#include "services/files/PathUtils.h"
#include "services/files/PermissionManager.h"
#include "services/images/BrowseAreaLoadingService.h"
#include "services/navigation/BrowseSession.h"
#include "services/navigation/FolderSession.h"

namespace {

// Why a listing came back empty, when it is not an empty folder: the folder
// the bookmark leads to (as the listing took it) is gone or cannot be read.
std::optional<QString> browseFolderLoadProblem(const QString& folder, const std::optional<QByteArray>& bookmark) {
  QString target = folder;
  if (bookmark)
    if (const auto resolved = Bookmark::resolve(*bookmark)) target = resolved->path;
  const QFileInfo info(target);
  const QString name = QFileInfo(folder).fileName();
  if (!info.exists()) return QStringLiteral("文件夹“%1”不存在。").arg(name);
  if (!info.isDir() || !info.isReadable() || !info.isExecutable() || !FolderListing::list(target).ok())
    return QStringLiteral("无法读取文件夹“%1”。").arg(name);
  return std::nullopt;
}

}  // namespace

struct BrowseFolderLoad::Listed {
  QStringList names;
  std::optional<QString> problem;
  // A newer load came first: nothing was listed.
  bool skipped = false;
};

BrowseFolderLoad::BrowseFolderLoad(BrowseSession& session, Rules rules, QObject* parent)
    : QObject(parent), m_session(session), m_rules(std::move(rules)) {}

BrowseFolderLoad::~BrowseFolderLoad() { m_running.cancel(); }

QELModeState& BrowseFolderLoad::state() const { return m_session.state(); }

void BrowseFolderLoad::log(const QString& text) const { Log::line(m_rules.name + QStringLiteral(" - ") + text); }

// MARK: choosing and loading

void BrowseFolderLoad::choose(const QUrl& url) {
  FolderSession::choose(state(), url, m_rules.name);
  // The setters above apply their changes on the main queue: the save and the
  // load queued after them see the new folder.
  Background::onMain(this, [this] {
    m_session.saveState();
    emit chosen();
  });
}

std::optional<QString> BrowseFolderLoad::start() {
  QELModeState& s = state();
  const auto path = s.originalFolderPath.get();
  if (!path) {
    log(QStringLiteral("没有选择文件夹路径"));
    s.clearImageData(true);
    s.isLoadingImages = false;
    return std::nullopt;
  }
  log(QStringLiteral("开始加载文件夹: ") + *path);
  emit started(*path);
  return path;
}

void BrowseFolderLoad::load(Listing listing) {
  const auto path = start();
  if (!path) return;
  if (listing == Listing::areaService)
    loadThroughAreaService(*path);
  else
    loadOwn(*path);
}

void BrowseFolderLoad::loadOwn(const QString& path) {
  QELModeState& s = state();
  s.isLoadingImages = true;
  s.selectedImageIndex = std::nullopt;
  // A newer load skips this one's listing when it has not begun and drops
  // its result; a later folder choice makes it stale too (finish compares
  // the paths).
  m_running.cancel();
  m_areaListing.cancel();
  m_running = CancelToken();
  const quint64 generation = ++m_generation;
  const std::optional<QByteArray> bookmark = s.folderBookmarkData.get();
  Background::runJob(
      FileSystemService::listingLane(), this, m_running, {},
      [path, bookmark](const Background::Job& job) {
        Listed out;
        if (job.cancelled()) {
          out.skipped = true;
          return out;
        }
        out.names = FileSystemService().loadImageFiles(path, bookmark);
        if (out.names.isEmpty()) out.problem = browseFolderLoadProblem(path, bookmark);
        return out;
      },
      [this, path, generation](const Listed& listed) {
        // Another folder shown now: said as every stale load says it. The
        // same folder loaded again: only the newest load answers.
        if (!FolderSession::isSameFolder(state().originalFolderPath.get(), path))
          return log(QStringLiteral("文件夹路径已改变，取消加载"));
        if (listed.skipped || generation != m_generation) return;
        finish(path, listed.names);
        if (listed.problem) emit unreadable(path, *listed.problem);
      });
}

void BrowseFolderLoad::finish(const QString& path, const QStringList& names) {
  QELModeState& s = state();
  const auto selection = FolderSession::install(s, path, names);
  if (!selection) {
    log(QStringLiteral("文件夹路径已改变，取消加载"));
    return;
  }
  if (*selection == FolderSession::Selection::first)
    log(QStringLiteral("选择第一张图像作为预览: ") + names.first());
  else if (*selection == FolderSession::Selection::kept)
    log(QStringLiteral("保持当前选中的图像索引: %1").arg(*s.selectedImageIndex.get()));
  if (*selection != FolderSession::Selection::none && m_rules.savesEachSelection) m_session.saveState();
  log(QStringLiteral("成功加载 %1 张图像").arg(names.size()));
  loadFileTags();
  s.isLoadingImages = false;
  emit loaded(path, int(names.size()));
}

void BrowseFolderLoad::loadThroughAreaService(const QString& path) {
  // The service installs by itself; an older listing still on its way, ours
  // or the service's, must not land after it.
  m_running.cancel();
  m_areaListing.cancel();
  m_areaListing = CancelToken();
  ++m_generation;
  QPointer<BrowseFolderLoad> self(this);
  BrowseAreaLoadingService().loadImages(
      path, state(),
      [self, path](bool installed) {
        if (!self || !installed) return;
        self->m_session.saveState();
        emit self->loaded(path, int(self->state().imageFiles->size()));
      },
      m_areaListing);
}

void BrowseFolderLoad::loadAfterWriteAccess() {
  const auto folder = state().originalFolderPath.get();
  if (!folder) return load();
  const QString path = *folder;
  FolderWriteAccess::checkAsync(path, this, [this, path](bool accessible) {
    if (!FolderSession::isSameFolder(state().originalFolderPath.get(), path)) return;
    if (accessible)
      load();
    else
      requestWriteAccess(path);
  });
}

void BrowseFolderLoad::requestWriteAccess(const QString& folder) {
  log(QStringLiteral("目标文件夹无写权限，启动授权流程: ") + folder);
  QPointer<BrowseFolderLoad> self(this);
  PermissionManager::shared().requestPermission(folder, QString(), QStringLiteral("授予该文件夹及内部媒体文件写权限"),
                                                [self, folder](bool granted) {
                                                  if (self) self->finishWriteAccessRequest(granted, folder);
                                                });
}

void BrowseFolderLoad::finishWriteAccessRequest(bool granted, const QString& folder) {
  if (!granted) {
    log(QStringLiteral("用户未授权，继续以当前权限加载"));
    load();
    return;
  }
  log(QStringLiteral("授权成功，开始递归授予权限(dir=755, file=644)"));
  FolderWriteAccess::repairAsync(folder, this, [this](const PermissionManager::RepairReport& report) {
    if (!report.failures.isEmpty()) {
      QStringList shown = report.failures.mid(0, 10);
      if (report.failures.size() > shown.size())
        shown << QStringLiteral("…（另有 %1 项）").arg(report.failures.size() - shown.size());
      emit repairIncomplete(QStringLiteral("部分项目无法设为可写"), shown.join(QLatin1Char('\n')));
    }
    load();
  });
}

void BrowseFolderLoad::loadFileTags() {
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::folderPath;
  options.when = Culling::When::queued;
  options.context = this;
  options.doneLogCaller = m_rules.name;
  Culling::readAllTags(state(), options);
}

// MARK: the folder elsewhere

void BrowseFolderLoad::copyFolderPath() {
  if (const auto path = state().originalFolderPath.get()) PathUtils::copyPathToPasteboard(*path);
}

void BrowseFolderLoad::openFolderPath() {
  const auto path = state().originalFolderPath.get();
  if (!path) return;
  if (const auto name = state().selectedImageFileName())
    PathUtils::revealInFinder(*path, *name);
  else
    PathUtils::openInFinder(*path);
}

// MARK: access

void BrowseFolderLoad::restorePermissionState() {
  QELModeState& s = state();
  if (UserDefaults::standard().boolValue(QLatin1String(SettingsKeys::hasRequestedPermissions))) {
    s.hasRequestedPermissions = true;
    log(QStringLiteral("从 UserDefaults 恢复权限状态: 已请求"));
  } else if (!s.hasRequestedPermissions) {
    checkFileAccessPermission();
  }
  if (m_rules.readyFeature.isEmpty())
    log(QStringLiteral("初始化完成，使用共享状态"));
  else
    FeatureLogManager::shared().log(m_rules.readyFeature, QStringLiteral("初始化完成，使用共享状态"));
}

void BrowseFolderLoad::checkFileAccessPermission() {
  log(QStringLiteral("检查文件访问权限..."));
  // Asked for at once, so the folder button opens its panel while the probe
  // runs; only the alert waits for it.
  state().hasRequestedPermissions = true;
  UserDefaults::standard().set(QLatin1String(SettingsKeys::hasRequestedPermissions), true);
  Background::run(FileSystemService::listingLane(), this, [] { return PermissionManager::homeFolderAccessible(); },
                  [this](bool access) {
                    if (!access) state().showingPermissionAlert = true;
                  });
}
