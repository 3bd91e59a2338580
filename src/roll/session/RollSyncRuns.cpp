#include "roll/session/RollSyncRuns.h"

#include <QDir>
#include <QList>
#include <QPointer>
#include <utility>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "roll/session/RollSyncState.h"

RollSyncRuns::RollSyncRuns(std::shared_ptr<RollSyncBackend> backend, QObject* parent)
    : QObject(parent), m_backend(backend ? std::move(backend) : RollSyncBackend::standard()) {}

RollSyncRuns::~RollSyncRuns() {
  m_quitWaiting = false;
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
    // A picture the store took is registered before the process goes.
    (*p)->holdQuitWhileRunning();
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
  if (!e.state) {
    e.state = new RollSyncState(m_backend, this);
    connect(e.state, &RollSyncState::finished, this, &RollSyncRuns::runFinished);
  }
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

void RollSyncRuns::holdQuitWhileRunning(QuitGate& gate) {
  if (m_gate && m_gate != &gate) m_gate->disconnect(this);
  m_gate = &gate;
  gate.hold(this, [this] { return runningCount() > 0; }, [this] { quitAsked(); });
  connect(&gate, &QuitGate::released, this, &RollSyncRuns::quitReleased, Qt::UniqueConnection);
}

void RollSyncRuns::quitAsked() {
  // A run with nothing in flight ends here; one whose picture the store may
  // hold ends once that picture is registered.
  cancelAll();
  if (runningCount() == 0 || !m_gate) return;
  m_quitWaiting = true;
  Log::line(QStringLiteral("⏳ [RollSyncRuns] 退出前等待正在上传的图片完成登记（最多 %1 秒）")
                .arg(m_gate->boundMs() / 1000.0));
}

void RollSyncRuns::runFinished() {
  if (!m_quitWaiting || runningCount() > 0) return;
  m_quitWaiting = false;
  Log::line(QStringLiteral("✅ [RollSyncRuns] 已上传的图片均已登记"));
  if (m_gate) m_gate->settled();
}

void RollSyncRuns::quitReleased(QuitGate::Release why) {
  if (!std::exchange(m_quitWaiting, false)) return;
  if (runningCount() == 0) Log::line(QStringLiteral("✅ [RollSyncRuns] 已上传的图片均已登记"));
  else if (why == QuitGate::Release::bound)
    Log::line(QStringLiteral("⚠️ [RollSyncRuns] 等待登记超时，未登记的图片将在下次同步时登记"));
}

bool RollSyncRuns::finishSharedAtQuit() {
  if (!g_sharedRunsMade || !Dispatch::isMainThread()) return true;
  const std::shared_ptr<RollSyncRuns>& runs = shared();
  runs->cancelAll();
  return runs->runningCount() == 0;
}
