#!/usr/bin/env bash
# The layer check on small planted trees, one row each: a tree with one
# planted file (or a few) and the answer the check must give. Includes that
# point up or close a circle, every spelling of hand-started work, a null or
# shared pool and a view that starts work are refused; a clean use of each
# allowed form passes.
set -u
check="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0

base() {  # a clean tree: platform, core, state, a service, a subsystem and its views
  rm -rf "$root/src"
  mkdir -p "$root/src"
  put src/platform/Background.h '#pragma once
class QThreadPool;'
  put src/platform/Background.cpp '#include "platform/Background.h"
#include <QThreadPool>
void startOn(QThreadPool* pool, std::function<void()> task, int priority) { pool->start(std::move(task), priority); }'
  put src/core/A.h '#pragma once'
  put src/app/state/S.h '#include "core/A.h"'
  put src/services/x/V.h '#include "app/state/S.h"'
  put src/analysis/p/R.h '#include "services/x/V.h"'
}
put() {  # put FILE TEXT
  mkdir -p "$(dirname "$root/$1")"
  printf '%s\n' "$2" >"$root/$1"
}
row() {  # row 0|1 MESSAGE-PART WHAT FILE TEXT [FILE TEXT]...
  local want="$1" part="$2" what="$3"
  shift 3
  base
  while [ $# -ge 2 ]; do put "$1" "$2"; shift 2; done
  bash "$check" "$root/src" >"$root/out" 2>&1
  local rc=$?
  if [ "$rc" != "$want" ] || { [ -n "$part" ] && ! grep -qF -- "$part" "$root/out"; }; then
    echo "FAIL ($what): exit $rc, wanted $want${part:+ with \"$part\"}"
    sed 's/^/    /' "$root/out"
    failed=1
  fi
}

# Includes.
row 0 "" "a clean tree"
row 1 "a higher layer" "the state includes analysis" src/app/state/S.h '#include "core/A.h"
#include "analysis/p/R.h"'
row 1 "a circle" "two subsystems include each other" src/flow/F.h '#include "roll/G.h"' src/roll/G.h '#include "flow/F.h"'

# Work started by hand, each spelling in a file that may include the pool's
# header (so only the spelling itself can give it away).
engine=src/tools/MergeFolders.cpp
head='#include <QThreadPool>
#include "platform/Background.h"'
for spelling in \
  'pool->start(job);' \
  'pool->start(runnable, 2);' \
  'pool.start(task);' \
  'pool->start(
      job);' \
  'pool()
      ->start(job);' \
  'm_pool.get()->tryStart(job);' \
  'static QThreadPool pool;' \
  'QThreadPool::globalInstance()->start([] {});' \
  'auto f = QtConcurrent::run([] { return 1; });' \
  'QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);' \
  'std::thread([] {}).detach();' \
  'std::jthread worker([] {});' \
  'auto f = std::async([] { return 1; });' \
  'auto* t = new QThread;' \
  'QThread* t = QThread::create([] {});' \
  'pthread_create(&id, nullptr, body, nullptr);' \
  'auto pool = std::make_unique<QThreadPool>();' \
  'timer.start([] {});'; do
  row 1 "work started by hand" "$spelling" "$engine" "$head
void f() {
  $spelling
}"
done
row 1 "work started by hand" "mutable QThreadPool m;" "$engine" "$head
class Lanes {
  mutable QThreadPool m;
};"
row 1 "work started by hand" "std::optional<QThreadPool>" "$engine" "$head
#include <optional>
std::optional<QThreadPool> lane;"
row 1 "work started by hand" "a subclass of QThread" "$engine" '#include <QThread>
class Worker : public QThread {
  void run() override {}
};'
row 1 "work started by hand" "a subclass of QRunnable" "$engine" '#include <QRunnable>
class Job : public QRunnable {
  void run() override {}
};'

# Qt's shared pool and a null pool.
row 1 "Qt's shared pool" "the shared pool named" src/roll/Sync.cpp 'QThreadPool* p = QThreadPool::globalInstance();'
row 1 "a null pool" "a null pool" src/roll/Sync.cpp 'void f() { Background::run(nullptr, this, work, done); }'
row 1 "a null pool" "a null pool over two lines" src/roll/Sync.cpp 'void f() {
  Background::post(
      nullptr, [] {});
}'

# Thread headers outside the files that need them.
for header in '<QThreadPool>' '<QThread>' '<QtCore/QThreadPool>' '<thread>' '<pthread.h>' '<QtConcurrent>' '<QtCore>'; do
  row 1 "includes $header" "a new file includes $header" src/roll/Sync.cpp "#include $header"
done

# Views start no work.
row 1 "a view starts work" "a view calls Background" src/roll/views/Panel.cpp 'void Panel::f() { Background::run(pool(), this, work, done); }'
row 1 "a view starts work" "a view holds an OwnedPool" src/roll/views/Panel.h '#include "platform/Background.h"
class Panel {
  Background::OwnedPool m_pool{1};
};'
row 1 "a view starts work" "a view names a lane" src/roll/views/Panel.cpp 'static QThreadPool* lane = WorkerPools::newSerialPool("x", WorkerPools::Queued::drop);'
loader='#pragma once
#include "platform/Background.h"
namespace FlowFolderLoader {
QThreadPool* loadWorker();
void runInBackground(std::function<void()> job);
template <typename Work, typename Done>
void runInBackground(const QObject* context, Work work, Done done) {
  Background::run(
      loadWorker(), context,
      [work = std::move(work)]() mutable { return work(); },
      std::move(done));
}
}  // namespace FlowFolderLoader'
row 1 "through FlowFolderLoader::runInBackground" "a view calls a runner that takes the work" \
  src/flow/FlowFolderLoader.h "$loader" \
  src/flow/views/FlowViewLoading.cpp '#include "flow/FlowFolderLoader.h"
void FlowView::load() {
  FlowFolderLoader::runInBackground(this, [path] { return list(path); }, [this](const QStringList& l) { show(l); });
}'
row 1 "through Board::runInBackground" "a view calls a runner of no answer" \
  src/analysis/vision/Board.cpp 'namespace Board {
void runInBackground(std::function<void()> fn) {
  static QThreadPool* pool = WorkerPools::newPool("BoardRuns", 2, WorkerPools::Queued::drop);
  Background::post(pool, std::move(fn));
}
}  // namespace Board' \
  src/analysis/views/BoardView.cpp 'void BoardView::f() {
  Board::runInBackground([this] { compose(); });
}'

# Clean uses of each allowed form.
row 0 "" "a start inside the platform layer"
row 0 "" "comments and strings are no work" "$engine" '// pool->start([] {}) in a comment is no start
/* new QThread; std::thread t; */
const char* text = "Background::run(nullptr, x) and QThreadPool::globalInstance()";'
row 0 "" "the engine runs work through Background on named lanes" "$engine" "$head
class QThread;
QThreadPool* pool() {
  static QThreadPool* p = WorkerPools::newSerialPool(\"merge-folders\", WorkerPools::Queued::finish);
  return p;
}
class Copier {
  Background::OwnedPool m_pool{2, \"copies\"};
  void f() {
    Background::run(pool(), context, [] { return 1; }, done);
    Background::post(m_pool.get(), [] {}, 2);
    Background::runJob(&buildPool(), context, CancelToken(), progress,
                       [](const Background::Job& job) { return job.cancelled(); }, done);
    pool()->waitForDone();
    const int cores = QThread::idealThreadCount();
    const bool here = QThread::currentThread() == thread();
    m_timer.start(100);
    m_elapsed.start();
    process.start(program, arguments);
  }
};"
row 0 "" "a view asks the engine for an operation" \
  src/flow/FlowRoots.cpp '#include "flow/FlowRoots.h"
namespace FlowRoots {
void findInBackground(const QString& path, const QObject* context, std::function<void(const Found&)> done) {
  static QThreadPool* lane = WorkerPools::newSerialPool("FlowRoots", WorkerPools::Queued::drop);
  Background::run(lane, context, [path] { return find(path); }, std::move(done));
}
}  // namespace FlowRoots' \
  src/flow/views/FlowViewLoading.cpp '#include "flow/FlowRoots.h"
void FlowView::f() {
  FlowRoots::findInBackground(path, this, [this](const FlowRoots::Found& found) { show(found); });
  Background::onMain(this, [this] { update(); });
}'

[ "$failed" = 0 ] && echo "layers check catches what it should"
exit "$failed"
