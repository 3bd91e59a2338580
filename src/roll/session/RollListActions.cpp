/*
 * Finds the local folder of a roll and hands it to the parts that open it. The stored mapping is
 * tried first and its path checked on a serial worker pool; when that gives no directory, the user
 * is asked through the Prompter, and the chosen folder passes the same check before it is saved.
 * Both ways end in postOpenFolderForRoll(). m_pendingRoll holds the roll from the question until
 * its answer has been dealt with. Notifications drive the whole: a double click starts this path,
 * while the refresh and status ones go on to the model.
 */
#include "roll/session/RollListActions.h"

#include "platform/Blocking.h"
#include "roll/client/RollBinding.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QVariantMap>

#include "core/Prompter.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"
#include "roll/session/RollListModel.h"
#include "settings/LocalWorkSettingsManager.h"

namespace {

// Disk checks one after another, off the GUI thread (a slow or absent
// volume must not stall the list).
QThreadPool* folderPool() {
  // Made on first use and shared by all instances, so checks asked for by different objects also
  // run one after another.
  static QThreadPool* pool = WorkerPools::newSerialPool("roll-list-folders", WorkerPools::Queued::drop);
  return pool;
}


// Works on the text alone: "/a/b/" and "/a/./b" both become "/a/b", so one folder gives one key.
// Symbolic links are not resolved.
QString cleanedFolder(const QString& path) { return QDir::cleanPath(path); }

}  // namespace

QString RollListActions::rollKey(const QString& rollId) { return QStringLiteral("rollId_") + rollId; }
QString RollListActions::folderKey(const QString& folderPath) { return QStringLiteral("folderPath_") + folderPath; }

QString RollListActions::needsRefreshNotification() { return QStringLiteral("RollListNeedsRefresh"); }
QString RollListActions::statusChangedNotification() { return QStringLiteral("RollListStatusChanged"); }
QString RollListActions::doubleClickNotification() { return QStringLiteral("RollDoubleClick"); }
QString RollListActions::openFolderNotification() { return QStringLiteral("OpenFolderForRoll"); }
QString RollListActions::switchToSyncTabNotification() { return QStringLiteral("SwitchToSyncTab"); }

RollListActions::RollListActions(RollListModel& model, QObject* parent) : QObject(parent), m_model(&model) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(needsRefreshNotification(), this, [this](const Notification&) {
    // The model is held by a QPointer and may be gone by the time a notification comes.
    if (m_model) m_model->load();
  });
  center.addObserver(statusChangedNotification(), this, [this](const Notification& n) { onStatusChanged(n); });
  center.addObserver(doubleClickNotification(), this, [this](const Notification& n) { onDoubleClick(n); });
}

// The observers capture this, so they have to go before the object does.
RollListActions::~RollListActions() { NotificationCenter::defaultCenter().removeObservers(this); }

std::optional<QString> RollListActions::mappedFolder(const QString& rollId) {
  const QString path = UserDefaults::standard().string(rollKey(rollId));
  if (path.isEmpty()) return std::nullopt;
  return path;
}

// The path is looked up exactly as given. Mappings are saved under the cleaned path, so pass
// "/a/b" and not "/a/b/".
std::optional<QString> RollListActions::mappedRoll(const QString& folderPath) {
  const QString id = UserDefaults::standard().string(folderKey(folderPath));
  if (id.isEmpty()) return std::nullopt;
  return id;
}

void RollListActions::saveRollFolderMapping(const QString& rollId, const QString& folderPath) {
  if (rollId.isEmpty() || folderPath.isEmpty()) return;
  // The one rule for the mapping is the binding's, which a sync uses too.
  RollReqNewAction::recordRollIdMapping(rollId, cleanedFolder(folderPath));
  Log::line(QStringLiteral("✅ [RollListView] 已保存 Roll ") + rollId + QStringLiteral(" 与文件夹路径的映射: ") +
            cleanedFolder(folderPath));
}

RollListActions::FolderState RollListActions::folderState(const QString& path) {
  Blocking::assertAllowed("RollListActions::folderState");
  // QFileInfo follows symbolic links: a link to a directory counts as a directory, and a link
  // whose target is missing counts as absent.
  const QFileInfo info(path);
  if (!info.exists()) return FolderState::absent;
  return info.isDir() ? FolderState::directory : FolderState::notADirectory;
}

void RollListActions::folderPathForRoll(const QString& rollId, std::function<void(std::optional<QString>)> done) {
  const auto mapped = mappedFolder(rollId);
  if (!mapped) {
    // Without a mapping the answer comes at once, before this call returns; with one it comes
    // after the disk check.
    if (done) done(std::nullopt);
    return;
  }
  const QString path = *mapped;
  Background::run(folderPool(), this, [path] { return folderState(path); },
                  [rollId, path, done](FolderState state) {
    switch (state) {
      case FolderState::directory:
        if (done) done(path);
        return;
      case FolderState::absent:
        // Kept: the folder may be on a card that is not mounted now.
        Log::line(QStringLiteral("⚠️ [RollListView] Roll ") + rollId + QStringLiteral(" 关联的文件夹不存在: ") + path);
        break;
      case FolderState::notADirectory:
        Log::line(QStringLiteral("⚠️ [RollListView] Roll ") + rollId + QStringLiteral(" 关联的路径不是文件夹: ") + path);
        break;
    }
    // An absent folder and a path that is not a directory give the caller the same answer; only
    // the log tells them apart.
    if (done) done(std::nullopt);
  });
}

void RollListActions::postOpenFolderForRoll(const QString& folderPath, const QString& rollId) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.post(openFolderNotification(), {}, QVariantMap{{QStringLiteral("folderPath"), folderPath}});
  center.post(switchToSyncTabNotification(), {},
              QVariantMap{{QStringLiteral("folderPath"), folderPath},
                          {QStringLiteral("rollId"), rollId},
                          {QStringLiteral("isExistingRoll"), true}});
}

void RollListActions::openRollFolder(const Roll& roll, std::function<void(std::optional<QString>)> done) {
  // Read here, before any worker is involved, and passed on by value, so the check further down
  // does not touch the settings.
  const QString workFolder = LocalWorkSettingsManager::shared().localWorkFolderPath.get();
  QPointer<RollListActions> self(this);
  folderPathForRoll(roll.rollId, [self, roll, workFolder, done](std::optional<QString> folder) {
    // Once this object is gone the chain stops here and done is not called.
    if (!self) return;
    if (folder) {
      postOpenFolderForRoll(*folder, roll.rollId);
      if (done) done(folder);
      return;
    }
    Log::line(QStringLiteral("⚠️ [RollListView] 未找到 Roll ") + roll.rollId +
              QStringLiteral(" 对应的本地文件夹路径，显示文件夹选择对话框"));
    // The work folder may itself lie on a slow volume, so its existence is checked on the pool
    // too. If it is unset or missing, the chooser gets an empty start folder.
    Background::run(
        folderPool(), self,
        [workFolder] { return !workFolder.isEmpty() && QFileInfo::exists(workFolder) ? workFolder : QString(); },
        [self, roll, done](QString initial) {
          if (self) self->askForFolder(roll, initial, done);
        });
  });
}

void RollListActions::askForFolder(const Roll& roll, const QString& initialFolder,
                                   std::function<void(std::optional<QString>)> done) {
  // There is room for one roll only: a second question replaces the first as the pending one.
  m_pendingRoll = roll;
  QPointer<RollListActions> self(this);
  Prompter::current().chooseFolder(
      initialFolder, QStringLiteral("选择文件夹"), QStringLiteral("请选择 Roll「") + roll.title + QStringLiteral("」对应的本地文件夹"),
      [self, roll, done](std::optional<QString> chosen) {
        if (!self) return;
        // A cancelled dialog and an empty path are treated alike: no mapping is written and the
        // caller gets none.
        if (!chosen || chosen->isEmpty()) {
          Log::line(QStringLiteral("⚠️ [RollListView] 用户取消了文件夹选择"));
          Background::onMain(self.data(), [actions = self.data(), done] {
            actions->m_pendingRoll.reset();
            if (done) done(std::nullopt);
          });
          return;
        }
        self->useChosenFolder(roll, *chosen, done);
      });
}

void RollListActions::useChosenFolder(const Roll& roll, const QString& folderPath,
                                      std::function<void(std::optional<QString>)> done) {
  // Cleaned once at the start, so that the check, the mapping and the notifications all carry the
  // same text.
  const QString folder = cleanedFolder(folderPath);
  QPointer<RollListActions> self(this);
  Background::run(folderPool(), this, [folder] { return folderState(folder); },
                  [self, roll, folder, done](FolderState state) {
    if (!self) return;
    // Covers an absent folder as well. The mapping is left as it was, and the user is not asked
    // again.
    if (state != FolderState::directory) {
      Log::line(QStringLiteral("⚠️ [RollListView] Roll ") + roll.rollId + QStringLiteral(" 关联的路径不是文件夹: ") + folder);
      self->m_pendingRoll.reset();
      if (done) done(std::nullopt);
      return;
    }
    // Saved before the notifications go out, so a receiver that looks up the roll already finds
    // this folder.
    saveRollFolderMapping(roll.rollId, folder);
    Dispatch::mainAsync([self, roll, folder, done] {
      postOpenFolderForRoll(folder, roll.rollId);
      // The hand-off is static and needs no object, so it happens even if this one has gone; only
      // the pending roll depends on it.
      if (self) self->m_pendingRoll.reset();
      if (done) done(folder);
    });
  });
}

void RollListActions::onStatusChanged(const Notification& n) {
  if (n.userInfo.isEmpty() || !m_model) return;
  // Stays empty, meaning no filter, when "status" is missing or null. A value of another type than
  // QString is ignored altogether, as is a notification with no user info.
  std::optional<QString> status;
  const auto it = n.userInfo.constFind(QStringLiteral("status"));
  if (it != n.userInfo.constEnd() && it->isValid() && !it->isNull()) {
    if (it->metaType() != QMetaType::fromType<QString>()) return;
    status = it->toString();
  }
  m_model->setStatusFilter(status);
}

void RollListActions::onDoubleClick(const Notification& n) {
  const QVariant v = n.userInfo.value(QStringLiteral("roll"));
  // Wants exactly a Roll; a missing "roll" entry gives an invalid variant and ends here too.
  if (v.metaType() != QMetaType::fromType<Roll>()) return;
  openRollFolder(v.value<Roll>());
}
