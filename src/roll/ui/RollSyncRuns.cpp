#include "roll/ui/RollSyncRuns.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QList>
#include <QPointer>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "roll/ui/RollSyncState.h"

RollSyncRuns::RollSyncRuns(std::shared_ptr<RollSyncBackend> backend, QObject* parent)
    : QObject(parent), m_backend(backend ? std::move(backend) : RollSyncBackend::standard()) {}

RollSyncRuns::~RollSyncRuns() {
  for (const Entry& e : std::as_const(m_entries)) delete e.state;
}

namespace {
bool g_sharedRunsMade = false;
}  // namespace

std::shared_ptr<RollSyncRuns> RollSyncRuns::shared() {
  // Never destroyed: its states' timers are QObjects that must not outlive the application.
  static auto* runs = [] {
    g_sharedRunsMade = true;
    auto* p = new std::shared_ptr<RollSyncRuns>(std::make_shared<RollSyncRuns>());
    // An index pass of a long run would hold the quit up picture after picture.
    WorkerPools::onShutdown([] {
      if (Dispatch::isMainThread()) RollSyncRuns::shared()->cancelAll();
    });
    return p;
  }();
  return *runs;
}

QString RollSyncRuns::keyFor(const std::optional<QString>& folderPath) {
  return folderPath ? QDir::cleanPath(*folderPath) : QString();
}

RollSyncState& RollSyncRuns::attach(const std::optional<QString>& folderPath) {
  Entry& e = m_entries[keyFor(folderPath)];
  if (!e.state) e.state = new RollSyncState(m_backend, this);
  ++e.holders;
  return *e.state;
}

void RollSyncRuns::detach(const std::optional<QString>& folderPath) {
  const auto it = m_entries.find(keyFor(folderPath));
  if (it == m_entries.end()) return;
  if (--it->holders > 0) return;
  // A state that never ran holds nothing worth showing again; panels come
  // and go for every folder browsed.
  if (it->state->generation() == 0) {
    delete it->state;
    m_entries.erase(it);
  }
}

RollSyncState* RollSyncRuns::find(const std::optional<QString>& folderPath) const {
  const auto it = m_entries.constFind(keyFor(folderPath));
  return it == m_entries.constEnd() ? nullptr : it->state;
}

int RollSyncRuns::runningCount() const {
  int n = 0;
  for (const Entry& e : m_entries) n += e.state->isSyncing.get() ? 1 : 0;
  return n;
}

void RollSyncRuns::cancelAll() {
  // A cancel reaches observers, which may let go of states meanwhile.
  QList<QPointer<RollSyncState>> running;
  for (const Entry& e : std::as_const(m_entries))
    if (e.state->isSyncing) running << e.state;
  for (const QPointer<RollSyncState>& s : running)
    if (s && s->isSyncing) s->cancel();
}

bool RollSyncRuns::cancelAllAndWait(int maxMs) {
  cancelAll();
  if (runningCount() == 0) return true;
  Log::line(QStringLiteral("⏳ [RollSyncRuns] 退出前等待正在上传的图片完成登记（最多 %1 秒）").arg(maxMs / 1000.0));
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  for (const Entry& e : std::as_const(m_entries))
    if (e.state->isSyncing) connect(e.state, &RollSyncState::finished, &loop, [this, &loop] {
        if (runningCount() == 0) loop.quit();
      });
  deadline.start(maxMs);
  // Input is left alone; a second quit signal ends the wait as well.
  if (runningCount() > 0) loop.exec(QEventLoop::ExcludeUserInputEvents);
  const bool settled = runningCount() == 0;
  Log::line(settled ? QStringLiteral("✅ [RollSyncRuns] 已上传的图片均已登记")
                    : QStringLiteral("⚠️ [RollSyncRuns] 等待登记超时，未登记的图片将在下次同步时登记"));
  return settled;
}

bool RollSyncRuns::finishSharedAtQuit() {
  if (!g_sharedRunsMade || !Dispatch::isMainThread()) return true;
  return shared()->cancelAllAndWait();
}
