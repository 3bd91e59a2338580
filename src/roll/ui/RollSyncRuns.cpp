#include "roll/ui/RollSyncRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "roll/ui/RollSyncState.h"

RollSyncRuns::RollSyncRuns(std::shared_ptr<RollSyncBackend> backend, QObject* parent)
    : QObject(parent), m_backend(backend ? std::move(backend) : RollSyncBackend::standard()) {}

RollSyncRuns::~RollSyncRuns() {
  if (m_quitWaitMs >= 0 && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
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

void RollSyncRuns::cancelAllAndWait(std::function<void(bool)> done, int maxMs) {
  cancelAll();
  if (runningCount() == 0) return done(true);
  Log::line(QStringLiteral("⏳ [RollSyncRuns] 退出前等待正在上传的图片完成登记（最多 %1 秒）").arg(maxMs / 1000.0));
  // Whichever comes first: the last run settling, or the bound.
  struct Wait {
    std::function<void(bool)> done;
    QPointer<QTimer> deadline;
    std::vector<QMetaObject::Connection> settling;
  };
  auto wait = std::make_shared<Wait>();
  wait->done = std::move(done);
  const auto finish = [wait](bool settled) {
    if (!wait->done) return;
    for (const auto& c : wait->settling) QObject::disconnect(c);
    if (wait->deadline) wait->deadline->deleteLater();
    Log::line(settled ? QStringLiteral("✅ [RollSyncRuns] 已上传的图片均已登记")
                      : QStringLiteral("⚠️ [RollSyncRuns] 等待登记超时，未登记的图片将在下次同步时登记"));
    std::exchange(wait->done, nullptr)(settled);
  };
  for (const Entry& e : std::as_const(m_entries))
    if (e.state->isSyncing)
      wait->settling.push_back(connect(e.state, &RollSyncState::finished, this, [this, finish] {
        if (runningCount() == 0) finish(true);
      }));
  auto* deadline = new QTimer(this);
  deadline->setSingleShot(true);
  deadline->setTimerType(Qt::PreciseTimer);
  connect(deadline, &QTimer::timeout, this, [this, finish] { finish(runningCount() == 0); });
  wait->deadline = deadline;
  deadline->start(maxMs);
}

void RollSyncRuns::holdQuitWhileRunning(int maxMs) {
  if (!QCoreApplication::instance()) return;
  if (m_quitWaitMs < 0) QCoreApplication::instance()->installEventFilter(this);
  m_quitWaitMs = std::max(0, maxMs);
}

bool RollSyncRuns::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || m_releasingQuit)
    return QObject::eventFilter(watched, event);
  // A second quit while the wait runs: the user does not want to wait.
  if (m_quitHeld) {
    m_quitHeld = false;
    return false;
  }
  cancelAll();
  if (runningCount() == 0) return false;
  m_quitHeld = true;
  // Answered from the event loop, never from inside this quit.
  cancelAllAndWait([self = QPointer<RollSyncRuns>(this)](bool) {
    if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->releaseQuit(); }, Qt::QueuedConnection);
  }, m_quitWaitMs);
  return true;
}

void RollSyncRuns::releaseQuit() {
  if (!m_quitHeld) return;
  m_quitHeld = false;
  m_releasingQuit = true;
  QCoreApplication::quit();
  m_releasingQuit = false;
}

bool RollSyncRuns::finishSharedAtQuit() {
  if (!g_sharedRunsMade || !Dispatch::isMainThread()) return true;
  const std::shared_ptr<RollSyncRuns>& runs = shared();
  runs->cancelAll();
  return runs->runningCount() == 0;
}
