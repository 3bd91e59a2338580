#include "services/navigation/BrowseFolderLoad.h"

#include <QPointer>

#include "state/QELModeState.h"
#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/files/FileSystemService.h"
#include "services/files/FolderWriteAccess.h"
#include "services/files/PathUtils.h"
#include "services/files/PermissionManager.h"
#include "services/navigation/BrowseSession.h"
#include "services/navigation/FolderSession.h"

BrowseFolderLoad::BrowseFolderLoad(BrowseSession& session, Rules rules, QObject* parent)
    : QObject(parent), m_session(session), m_rules(std::move(rules)) {
  connect(&FolderLoad::of(state()), &FolderLoad::finished, this, &BrowseFolderLoad::report);
  // A file the Trash did not take may have gone or been renamed behind the
  // list: the list is read again, at the same place, so it shows the disk.
  connect(&session, &BrowseSession::deleteFailed, this, [this] { load(state().selectedImageIndex.get()); });
  // So may a file a restore did not bring back, or one that took its name.
  connect(&session, &BrowseSession::restoreFailed, this, [this] { load(state().selectedImageIndex.get()); });
  // And a file a rotation found gone.
  connect(&state(), &QELModeState::listedFileFoundGone, this, [this] { load(state().selectedImageIndex.get()); });
  // Whoever found the folder beyond a grant (this page, a folder step), the page tells it.
  connect(&state(), &QELModeState::folderWriteRefused, this, &BrowseFolderLoad::writeRefused);
}

BrowseFolderLoad::~BrowseFolderLoad() = default;

QELModeState& BrowseFolderLoad::state() const { return m_session.state(); }

void BrowseFolderLoad::log(const QString& text) const { Log::line(m_rules.name + QStringLiteral(" - ") + text); }

// MARK: choosing and loading

void BrowseFolderLoad::choose(const QUrl& url) {
  // The save and the load come once the folder's bookmark is made and every
  // setter's change has landed.
  FolderSession::choose(state(), url, m_rules.name, this, [this] {
    m_session.saveState();
    emit chosen();
  });
}

void BrowseFolderLoad::load(std::optional<int> resume) {
  loadWith(resume, {});
}

void BrowseFolderLoad::loadKeeping(std::function<std::optional<int>(const QStringList& names)> resumeIn) {
  loadWith(std::nullopt, std::move(resumeIn));
}

void BrowseFolderLoad::loadWith(std::optional<int> resume,
                                std::function<std::optional<int>(const QStringList& names)> resumeIn) {
  if (const auto path = state().originalFolderPath.get()) emit started(*path);
  FolderLoad::Request request;
  request.logName = m_rules.name;
  request.resume = resume;
  request.resumeIn = std::move(resumeIn);
  QPointer<BrowseFolderLoad> self(this);
  request.done = [self](const FolderLoad::Report& report) {
    if (!self || !report.installed || !self->m_rules.savesEachSelection) return;
    if (report.selection && *report.selection != FolderSession::Selection::none) self->m_session.saveState();
  };
  FolderLoad::of(state()).load(std::move(request));
}

void BrowseFolderLoad::report(const FolderLoad::Report& report) {
  emit loaded(report.path, report.count);
  if (report.problem) emit unreadable(report.path, *report.problem);
  if (report.leftOutNote) emit leftOut(report.path, *report.leftOutNote, report.leftOutTitle);
}

void BrowseFolderLoad::loadAfterWriteAccess() {
  const auto folder = state().originalFolderPath.get();
  if (!folder) return load();
  const QString path = *folder;
  FolderWriteAccess::checkAsync(path, this, [this, path](const FolderWriteAccess::Check& check) {
    if (!FolderSession::isSameFolder(state().originalFolderPath.get(), path)) return;
    if (check.accessible || check.unreadable) return load();
    if (!check.noGrantHelps) return requestWriteAccess(path);
    // No grant would open it: said instead of the sheet, and it opens to be read.
    log(QStringLiteral("目标文件夹只能读取，授权无法改变: ") + path);
    emit state().folderWriteRefused(path, *check.noGrantHelps);
    load();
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
  log(QStringLiteral("授权成功，开始递归修复权限(文件夹和媒体文件加上所有者的写权限)"));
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
