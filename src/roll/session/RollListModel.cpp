/*
 * Keeps the rolls on show in step with the service. A load fetches the list, drops archived rolls
 * from the normal view, fills in missing quotas with detail requests, and only then derives
 * filteredRolls from rolls and posts the count. Every load takes a new m_loadGeneration, and
 * answers that carry an older one leave the lists alone. Archiving, reopening, deleting and
 * recharging change both lists directly on success, and all but deleting then load again. failed()
 * records a message together with what retry() may run, which is only ever a load.
 */
#include "roll/session/RollListModel.h"

#include <QVariantMap>
#include <algorithm>

#include "core/FeatureLogManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

const QString kListQuotaFeature = QStringLiteral("BRIMTESSA_QUOTA");

bool quotaLogOn() { return FeatureLogManager::shared().isEnabled(kListQuotaFeature); }

void quotaLog(const QString& text) {
  if (quotaLogOn()) Log::line(text);
}

QString caseName(RollSyncError::Case c) {
  switch (c) {
    case RollSyncError::Case::httpError: return QStringLiteral("httpError");
    case RollSyncError::Case::fileError: return QStringLiteral("fileError");
    case RollSyncError::Case::insufficientBalance: return QStringLiteral("insufficientBalance");
    case RollSyncError::Case::insufficientQuota: return QStringLiteral("insufficientQuota");
    case RollSyncError::Case::notAuthenticated: return QStringLiteral("notAuthenticated");
    case RollSyncError::Case::invalidURL: return QStringLiteral("invalidURL");
    case RollSyncError::Case::invalidResponse: return QStringLiteral("invalidResponse");
  }
  return {};
}

// The error as a log line names it: the case with its values, or the
// platform's own text.
QString textForm(const RollFailure& failure) {
  // Failures of the platform have no case, only their own text.
  if (!failure.error) return failure.message;
  const RollSyncError& e = *failure.error;
  switch (e.kind()) {
    case RollSyncError::Case::httpError:
      return QStringLiteral("httpError(statusCode: %1)").arg(e.statusCode());
    case RollSyncError::Case::fileError:
      return QStringLiteral("fileError(\"%1\")").arg(e.message());
    // The other cases are logged by bare name; the amounts of insufficientBalance and
    // insufficientQuota do not appear in the line.
    default:
      return caseName(e.kind());
  }
}

QString optionalNumber(std::optional<qint64> v) { return v ? QString::number(*v) : QStringLiteral("nil"); }

void removeId(std::vector<Roll>& list, const QString& rollId) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Roll& r) { return r.rollId == rollId; }), list.end());
}

}  // namespace

// State of one round of detail requests, held by shared_ptr because each pending answer needs it.
// Ids before next have been asked for, those from next on are waiting, and inFlight counts the
// requests without an answer yet.
struct RollListModel::BackfillRun {
  quint64 generation = 0;
  std::vector<QString> ids;
  size_t next = 0;
  int inFlight = 0;
  std::function<void()> done;
};

QString RollListModel::imageMode() { return QStringLiteral("image"); }
QString RollListModel::txtMode() { return QStringLiteral("txt"); }
QString RollListModel::displayModeKey() { return QStringLiteral("RollListDisplayMode"); }
QString RollListModel::archivedStatus() { return QStringLiteral("archived"); }

RollListModel::RollListModel(QObject* parent) : RollListModel(RollManagerService::shared(), parent) {}

RollListModel::RollListModel(RollManagerService& service, QObject* parent) : Observable(parent), m_service(&service) {}

RollListModel::~RollListModel() = default;

void RollListModel::loadRolls(const std::optional<QString>& status, const QString& mode, std::function<void()> done) {
  // From here on, answers to earlier loads are stale. Their done callbacks still run, so no caller
  // is left waiting.
  const quint64 generation = ++m_loadGeneration;
  m_retry = {};
  isLoading = true;
  errorMessage = std::nullopt;
  // Set before the answer comes, so load() and retry() ask for this status even if the request
  // fails.
  currentStatus = status;
  if (!m_service) {
    // No retry is offered here, because the same call would meet the same missing service.
    failed(RollFailure(RollFailure::Source::notConfigured, QStringLiteral("无效的 URL")), {});
    loadFailed = true;
    isLoading = false;
    if (done) done();
    return;
  }
  auto onFailure = [this, generation, status, mode, done](const RollFailure& failure) {
    // A newer load owns the error and loading state, so a stale failure must not show its message
    // or end the loading sign.
    if (generation != m_loadGeneration) {
      if (done) done();
      return;
    }
    Log::line(QStringLiteral("❌ [RollListView] 加载失败: ") + textForm(failure));
    // The retry repeats status and mode but leaves done out, since done is called for this attempt
    // already.
    failed(failure, [this, status, mode] { loadRolls(status, mode); });
    loadFailed = true;
    isLoading = false;
    if (done) done();
  };
  if (status && *status == archivedStatus()) {
    Log::line(QStringLiteral("📋 [RollListView] 加载已归档列表"));
    m_service->fetchArchivedRolls(kPageSize, 0, [this, generation, status, mode, done, onFailure](RollResult<std::vector<Roll>> r) {
      if (!r.ok()) return onFailure(r.failure());
      applyLoaded(generation, status, mode, std::move(r.value()), done);
    }, this);
    return;
  }
  Log::line(QStringLiteral("📋 [RollListView] 加载 ROLL 列表，状态: ") + (status ? *status : QStringLiteral("全部（draft + active）")));
  m_service->fetchRolls(kPageSize, 0, status, [this, generation, status, mode, done, onFailure](RollResult<std::vector<Roll>> r) {
    if (!r.ok()) return onFailure(r.failure());
    applyLoaded(generation, status, mode, std::move(r.value()), done);
  }, this);
}

void RollListModel::applyLoaded(quint64 generation, const std::optional<QString>& status, const QString& mode,
                                std::vector<Roll> list, std::function<void()> done) {
  // A newer load owns the lists now.
  if (generation != m_loadGeneration) {
    if (done) done();
    return;
  }
  const bool archived = status && *status == archivedStatus();
  // The generation is checked again here, because a newer load may have started while the quota
  // requests ran. applySearch() must come before postCount(), which counts the filtered list. A
  // superseded run leaves isLoading to the newer load.
  auto finish = [this, generation, mode, done] {
    if (generation == m_loadGeneration) {
      loadFailed = false;
      applySearch();
      postCount(mode);
      isLoading = false;
    }
    if (done) done();
  };
  // The archived list is shown as it came: neither the status filter nor the quota backfill below
  // applies to it.
  if (archived) {
    Log::line(QStringLiteral("📋 [RollListView] 已归档列表加载成功，共 ") + QString::number(list.size()) + QStringLiteral(" 个 ROLL"));
    for (const Roll& roll : list)
      Log::line(QStringLiteral("   📋 ROLL ID: ") + roll.rollId + QStringLiteral(", 状态: '") + roll.status + QStringLiteral("'"));
    rolls = std::move(list);
    finish();
    return;
  }
  Log::line(QStringLiteral("📋 [RollListView] ROLL 列表加载成功，共 ") + QString::number(list.size()) + QStringLiteral(" 个 ROLL"));
  const size_t before = list.size();
  // Archived rolls are taken out here whatever the service sent: of 20 rolls with 3 archived, 17
  // stay and the log names 3.
  list.erase(std::remove_if(list.begin(), list.end(), [](const Roll& r) { return r.status == archivedStatus(); }), list.end());
  if (list.size() < before)
    Log::line(QStringLiteral("⚠️ [RollListView] 客户端过滤：移除了 ") + QString::number(before - list.size()) +
              QStringLiteral(" 个 archived 状态的 ROLL"));
  rolls = std::move(list);
  // rolls already holds the new list, but filteredRolls and the count follow only when the
  // backfill calls finish.
  backfillQuota(generation, finish);
}

void RollListModel::backfillQuota(quint64 generation, std::function<void()> done) {
  auto run = std::make_shared<BackfillRun>();
  run->generation = generation;
  run->done = std::move(done);
  // A roll is asked for when either number is missing, because quotaText() and quotaColour() need
  // both.
  for (const Roll& roll : rolls.get())
    if (!roll.picQuota || !roll.picQuotaTotal) run->ids.push_back(roll.rollId);
  if (run->ids.empty()) {
    quotaLog(QStringLiteral("✅ [RollListViewModel] 所有 Roll 都有额度信息，无需补充"));
    // With nothing missing the load is completed right here, without a request.
    run->done();
    return;
  }
  quotaLog(QStringLiteral("🔄 [RollListViewModel] 开始补充 ") + QString::number(run->ids.size()) +
           QStringLiteral(" 个 Roll 的额度信息（临时方案，建议服务器端更新列表接口）"));
  while (run->next < run->ids.size() && run->inFlight < kMaxDetailRequests) startDetail(run);
}

void RollListModel::startDetail(const std::shared_ptr<BackfillRun>& run) {
  // The id is taken and the request counted before it is sent, so whatever settles next sees the
  // right numbers.
  const QString rollId = run->ids[run->next++];
  ++run->inFlight;
  // Each settled request makes room for the next waiting id, so at most kMaxDetailRequests are
  // open at a time.
  auto settle = [this, run] {
    --run->inFlight;
    while (run->next < run->ids.size() && run->inFlight < kMaxDetailRequests) startDetail(run);
    // No request is open and no id waits. This is also reached for a superseded load, whose finish
    // then does no more than call done.
    if (run->inFlight == 0 && run->next == run->ids.size()) {
      if (run->generation == m_loadGeneration) quotaLog(QStringLiteral("✅ [RollListViewModel] 额度信息补充完成"));
      run->done();
    }
  };
  if (!m_service) return settle();
  m_service->fetchRollDetail(rollId, [this, run, rollId, settle](RollResult<Roll> r) {
    // A failed detail request does not fail the load: the roll stays listed without its quota, and
    // only the quota log tells.
    if (!r.ok()) {
      quotaLog(QStringLiteral("❌ [RollListViewModel] 获取 Roll 详情失败 - RollId: ") + rollId + QStringLiteral(", 错误: ") +
               r.failure().localizedDescription());
    } else {
      const Roll& detail = r.value();
      quotaLog(QStringLiteral("✅ [RollListViewModel] 获取到 Roll 详情 - RollId: ") + rollId + QStringLiteral(", picQuota: ") +
               optionalNumber(detail.picQuota) + QStringLiteral(", picQuotaTotal: ") + optionalNumber(detail.picQuotaTotal));
      // The lists of an older load are not this run's to change.
      if (run->generation == m_loadGeneration) {
        const auto& list = rolls.get();
        // Looked up by id when the answer comes, since the roll may have been removed or have
        // moved up after a delete in the meantime.
        auto it = std::find_if(list.begin(), list.end(), [&](const Roll& x) { return x.rollId == rollId; });
        if (it != list.end()) {
          const size_t index = size_t(it - list.begin());
          rolls.modify([&](std::vector<Roll>& v) { v[index] = v[index].updatingQuota(detail.picQuota, detail.picQuotaTotal); });
        }
      }
    }
    settle();
  }, this);
}

void RollListModel::load(std::function<void()> done) { loadRolls(currentStatus.get(), displayMode.get(), std::move(done)); }

void RollListModel::refresh(std::function<void()> done) { loadRolls(currentStatus.get(), displayMode.get(), std::move(done)); }

void RollListModel::setStatusFilter(const std::optional<QString>& status, bool force) {
  // Choosing the status already in use does nothing unless forced, so a repeated notification
  // costs no request.
  if (!force && status == currentStatus.get()) return;
  loadRolls(status, displayMode.get());
}

// Works on the rolls already loaded: no request is sent and no new count is posted.
void RollListModel::filterRolls(const QString& text) {
  searchText = text;
  applySearch();
}

void RollListModel::applySearch() {
  // The text is matched as a plain substring of id or title, ignoring case: "ab" finds the id
  // "xAB1". An empty text shows all rolls.
  const QString& text = searchText.get();
  if (text.isEmpty()) {
    filteredRolls = rolls.get();
    return;
  }
  std::vector<Roll> matches;
  for (const Roll& roll : rolls.get())
    if (roll.rollId.contains(text, Qt::CaseInsensitive) || roll.title.contains(text, Qt::CaseInsensitive)) matches.push_back(roll);
  filteredRolls = std::move(matches);
}

void RollListModel::restoreDisplayMode() {
  // Text mode is the default when nothing has been stored; an unknown stored value leaves the
  // current mode alone.
  const QString stored = UserDefaults::standard().string(displayModeKey());
  QString mode;
  if (stored == imageMode()) mode = imageMode();
  else if (stored.isNull() || stored == txtMode()) mode = txtMode();
  else return;
  if (displayMode.get() != mode) displayMode = mode;
}

void RollListModel::setDisplayMode(const QString& mode) {
  // Refused before it is stored, so that restoreDisplayMode() finds only known modes written from
  // here.
  if (mode != imageMode() && mode != txtMode()) return;
  UserDefaults::standard().set(displayModeKey(), mode);
  displayMode = mode;
}

void RollListModel::archiveRoll(const QString& rollId, std::function<void(bool)> done, Asker asker) {
  if (!m_service) return done ? done(false) : void();
  m_service->archiveRoll(rollId, [this, rollId, done, asker](RollResult<Roll> r) {
    if (!r.ok()) {
      const QString tag = asker == Asker::list ? QStringLiteral("[RollListView] ")
                          : asker == Asker::card ? QStringLiteral("[RollCard] ")
                                                 : QString();
      Log::line(QStringLiteral("❌ ") + tag + QStringLiteral("归档失败: ") + textForm(r.failure()));
      // Without a retry function, which also drops an older one: retry() must not repeat a request
      // that changes something.
      failed(r.failure());
      if (done) done(false);
      return;
    }
    // Removed before the reload, so the roll disappears at once and stays away even if the reload
    // fails. done reports the archiving and does not wait for that reload.
    removeRollLocally(rollId, displayMode.get());
    loadRolls(currentStatus.get(), displayMode.get());
    if (done) done(true);
  }, this);
}

void RollListModel::reopenRoll(const QString& rollId, std::function<void(bool)> done, Asker asker) {
  if (!m_service) return done ? done(false) : void();
  m_service->reopenRoll(rollId, [this, rollId, done, asker](RollResult<Roll> r) {
    if (!r.ok()) {
      const RollFailure& failure = r.failure();
      if (asker != Asker::list) {
        Log::line(QStringLiteral("❌ [RollCard] 重新打开失败: ") + textForm(failure));
      } else {
        Log::line(QStringLiteral("❌ [RollListView] 重新打开失败: ") + textForm(failure));
        if (failure.error) Log::line(QStringLiteral("   🔍 错误类型: ") + textForm(failure));
        else Log::line(QStringLiteral("   🔍 错误详情: ") + textForm(failure));
      }
      failed(failure);
      if (done) done(false);
      return;
    }
    removeRollLocally(rollId, displayMode.get());
    // Read before loadRolls(), which overwrites currentStatus.
    const bool wasArchived = currentStatus.get() == archivedStatus();
    if (wasArchived) {
      loadRolls(std::nullopt, displayMode.get(), [] {
        // Posted once the load is over, however it ended. The null status means no filter, which
        // is already the current one, so RollListActions passing it to setStatusFilter() causes no
        // second load.
        NotificationCenter::defaultCenter().post(QStringLiteral("RollListStatusChanged"), {},
                                                 QVariantMap{{QStringLiteral("status"), QVariant()}});
      });
    } else {
      loadRolls(currentStatus.get(), displayMode.get());
    }
    if (done) done(true);
  }, this);
}

void RollListModel::deleteRoll(const QString& rollId, std::function<void(bool)> done, Asker asker) {
  if (!m_service) return done ? done(false) : void();
  m_service->deleteRoll(rollId, [this, rollId, done, asker](RollResult<DeleteRollData> r) {
    if (r.ok()) {
      // Taking the roll out of both lists and posting the new count is enough here; no reload
      // follows.
      removeRollLocally(rollId, displayMode.get());
      if (done) done(true);
      return;
    }
    // The service no longer has it: gone either way.
    if (r.failure().isHttpStatus(400)) {
      removeRollLocally(rollId, displayMode.get());
      Log::line(QStringLiteral("⚠️ [RollListView] ROLL 已删除（400错误），已从列表中移除: ") + rollId);
      if (done) done(true);
      return;
    }
    Log::line((asker == Asker::list ? QStringLiteral("❌ [RollListView] 删除失败: ") : QStringLiteral("❌ 删除失败: ")) +
              textForm(r.failure()));
    failed(r.failure());
    if (done) done(false);
  }, this);
}

void RollListModel::rechargePicQuota(const QString& rollId, qint64 targetPicCount,
                                     std::function<void(RollResult<RechargePicQuotaData>)> done) {
  if (!m_service) {
    // Goes to the caller alone; errorMessage stays as it was.
    if (done) done(RollSyncError::invalidURL());
    return;
  }
  m_service->rechargePicQuota(rollId, targetPicCount, [this, rollId, done](RollResult<RechargePicQuotaData> r) {
    // Asked before the plain failure below: here the recharge may have gone through, so the list
    // is read again instead of reporting a refusal.
    if (!r.ok() && rechargeOutcomeUnknown(r.failure())) {
      Log::line(QStringLiteral("⚠️ [RollListView] 扩充结果未知: ") + textForm(r.failure()));
      // Never sent again either: a second request could charge twice.
      load([this, r, done] {
        // Set only after the load, because loadRolls() clears errorMessage when it starts. If that
        // load failed, this text replaces its message, while its retry remains and only reads
        // again.
        errorMessage = rechargeUnknownText();
        if (done) done(r);
      });
      return;
    }
    if (!r.ok()) {
      Log::line(QStringLiteral("❌ [RollListView] 扩充额度失败: ") + textForm(r.failure()));
      // Never sent again from the list: it spends tickets, and only the
      // sheet's confirmation may send it.
      failed(r.failure());
      if (done) done(r);
      return;
    }
    const RechargePicQuotaData data = r.value();
    // The answer holds the new values, not amounts to add: 30 and 50 make the roll show 30/50.
    // Both lists are changed, as each has its own copy of the roll.
    auto update = [&](std::vector<Roll>& list) {
      for (Roll& roll : list)
        if (roll.rollId == rollId) roll = roll.updatingQuota(data.picQuota, data.picQuotaTotal);
    };
    rolls.modify(update);
    filteredRolls.modify(update);
    // The caller learns of the success before the reload starts, so a failing reload does not turn
    // the recharge into an error.
    if (done) done(r);
    load();
  }, this);
}

bool RollListModel::rechargeOutcomeUnknown(const RollFailure& failure) {
  // True for no reply, an unreadable body or an outcome already marked unknown. An HTTP status or
  // a shortage of balance is a clear refusal and gives false.
  return failure.leavesOutcomeUnknown();
}

QString RollListModel::rechargeUnknownText() {
  return QStringLiteral("扩充结果未知：未收到服务器的答复，额度与余额已重新读取，请核对后再决定是否重试");
}

void RollListModel::retry() {
  if (!m_retry) return;
  // Moved out and cleared before the call, because the load it starts sets m_retry itself and
  // would otherwise replace the function while it runs.
  auto again = std::move(m_retry);
  m_retry = {};
  errorMessage = std::nullopt;
  again();
}

void RollListModel::clearError() {
  // The retry goes with its message, so a dismissed error cannot be run again later.
  m_retry = {};
  errorMessage = std::nullopt;
}

std::optional<Roll> RollListModel::roll(const QString& rollId) const {
  // Searches the full list, so a roll hidden by the search text is found too. The result is a
  // copy.
  for (const Roll& r : rolls.get())
    if (r.rollId == rollId) return r;
  return std::nullopt;
}

void RollListModel::removeRollLocally(const QString& rollId, const std::optional<QString>& postMode) {
  // Both lists lose the roll, so the search need not run again. The count is posted only when a
  // mode is given.
  rolls.modify([&](std::vector<Roll>& v) { removeId(v, rollId); });
  filteredRolls.modify([&](std::vector<Roll>& v) { removeId(v, rollId); });
  if (postMode) postCount(*postMode);
}

void RollListModel::failed(const RollFailure& failure, std::function<void()> retryRead) {
  // Replaces the earlier retry even when none is passed, so message and retry always belong to the
  // same failure.
  m_retry = std::move(retryRead);
  errorMessage = failure.localizedDescription();
}

void RollListModel::postCount(const QString& mode) {
  NotificationCenter::defaultCenter().post(
      QStringLiteral("RollListCountChanged"), {},
      QVariantMap{{QStringLiteral("count"), int(filteredRolls->size())}, {QStringLiteral("mode"), mode}});
}

std::optional<RollListModel::QuotaColour> RollListModel::quotaColour(std::optional<qint64> picQuota,
                                                                     std::optional<qint64> picQuotaTotal) {
  if (!picQuota || !picQuotaTotal) return std::nullopt;
  // Handled apart because the ratio would divide by zero: anything left is green, nothing left is
  // red.
  if (*picQuotaTotal == 0) return *picQuota > 0 ? QuotaColour::green : QuotaColour::red;
  // The limits themselves fall to the lower colour: 11 of 20 is green, 10 of 20 orange, 5 of 20
  // orange and 4 of 20 red.
  const double ratio = double(*picQuota) / double(*picQuotaTotal);
  if (ratio > 0.5) return QuotaColour::green;
  if (ratio > 0.2) return QuotaColour::orange;
  return QuotaColour::red;
}

std::optional<RollListModel::QuotaColour> RollListModel::quotaColour(const Roll& roll) {
  return quotaColour(roll.picQuota, roll.picQuotaTotal);
}

std::optional<QString> RollListModel::quotaText(const Roll& roll) {
  // Half a pair is not shown: both numbers are needed for a text such as "12/36".
  if (!roll.picQuota || !roll.picQuotaTotal) return std::nullopt;
  return QString::number(*roll.picQuota) + QLatin1Char('/') + QString::number(*roll.picQuotaTotal);
}

// A closing time is enough by itself, whatever the status says.
bool RollListModel::isClosed(const Roll& roll) { return roll.status == archivedStatus() || roll.closedAt.has_value(); }
