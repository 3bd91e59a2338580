#!/usr/bin/env bash
# The layer check on small planted trees, one row each: a tree with one
# planted file (or a few) and the answer the check must give. Includes that
# point up or close a circle, every spelling of hand-started work, a null or
# shared pool and a view that starts work are refused; a clean use of each
# allowed form passes. The rows run side by side; the work rows run the
# check's work half alone (the include half has rows of its own). The typed
# half reads one planted tree with a compile command per file: each row there
# is a file and the line the check must name, or must leave alone.
# Usage: catches-folder-circles.sh CHECK-LAYERS.SH BUILD-FOLDER
set -u
check="$1"
build="${2:-}"
work="$(dirname "$check")/check-layers-work.pl"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
n=0

basefiles=(platform/Background.h platform/Background.cpp core/A.h state/S.h services/x/V.h analysis/p/R.h)
base() {  # a clean tree in DIR: platform, core, state, a service, a subsystem and its views
  mkdir -p "$1/src/platform" "$1/src/core" "$1/src/state" "$1/src/services/x" "$1/src/analysis/p"
  put "$1" src/platform/Background.h '#pragma once
class QThreadPool;'
  put "$1" src/platform/Background.cpp '#include "platform/Background.h"
#include <QThreadPool>
void startOn(QThreadPool* pool, std::function<void()> task, int priority) { pool->start(std::move(task), priority); }'
  put "$1" src/core/A.h '#pragma once'
  put "$1" src/state/S.h '#include "core/A.h"'
  put "$1" src/services/x/V.h '#include "state/S.h"'
  put "$1" src/analysis/p/R.h '#include "services/x/V.h"'
}
put() {  # put DIR FILE TEXT
  case "$2" in */*) [ -d "$1/${2%/*}" ] || mkdir -p "$1/${2%/*}" ;; esac
  printf '%s\n' "$3" >"$1/$2"
}
plant() {  # plant DIR 0|1 MESSAGE-PART WHAT full|work FILE TEXT [FILE TEXT]...: one row, checked in the background
  local dir="$1" want="$2" part="$3" what="$4" how="$5"
  shift 5
  local files=("${basefiles[@]}")
  base "$dir"
  while [ $# -ge 2 ]; do put "$dir" "$1" "$2"; files+=("${1#src/}"); shift 2; done
  if [ "$how" = full ]; then
    bash "$check" "$dir/src" >"$dir/out" 2>&1
  else
    perl "$work" "$dir/src" "${files[@]}" >"$dir/out" 2>&1
  fi
  local rc=$?
  if [ "$rc" != "$want" ] || { [ -n "$part" ] && ! grep -qF -- "$part" "$dir/out"; }; then
    { echo "FAIL ($what): exit $rc, wanted $want${part:+ with \"$part\"}"; sed 's/^/    /' "$dir/out"; } >"$dir/failed"
  fi
}
rowWith() {  # rowWith full|work 0|1 MESSAGE-PART WHAT [FILE TEXT]...
  local how="$1"
  shift
  n=$((n + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  plant "$root/$n" "$1" "$2" "$3" "$how" "${@:4}" &
}
row() { rowWith work "$@"; }
fullRow() { rowWith full "$@"; }

# The typed half: one tree, its files in one unity batch compiled with the
# flags written here. Each row: a file, a line, and the part of the finding
# the check must give there ("" where it must give none).
typed=(
  src/flow/views/SessionView.cpp 4 "through runInBackground/job" # a member wrapper of the engine
  src/roll/views/JobView.cpp 4 "through runJobInBackground/body" # the body takes a Job
  src/roll/views/JobView.cpp 5 "" # its done runs on the GUI thread
  src/roll/views/JobView.cpp 6 "forEachInBackground" # a template body that takes an argument
  src/roll/views/JobView.cpp 7 "" # an operation with an answer
  src/flow/views/CardsView.cpp 3 "through setLoader/load" # a body kept by a setter, run later on a worker
  src/roll/RollSync.cpp 4 "a pool started by hand" # on a pool named anything, its header from elsewhere
  src/tools/MergeFolders.cpp 4 "work started by hand" # a thread under using namespace std
  src/tools/MergeFolders.cpp 6 "work started by hand" # a QThread's subclass made
)
typedTree() {
  local dir="$root/typed"
  mkdir -p "$dir/src/platform" "$dir/src/flow/views" "$dir/src/roll/views" "$dir/src/services/images" "$dir/src/tools" "$dir/build"
  put "$dir" src/platform/Background.h '#pragma once
#include <functional>
#include <utility>
class QThreadPool;
class QObject;
namespace Background {
class Job {
 public:
  bool cancelled() const { return false; }
};
void startOn(QThreadPool* pool, std::function<void()> task, int priority = 0);
template <typename Work, typename Done>
void run(QThreadPool* pool, const QObject* context, Work work, Done done) {
  startOn(pool, [work = std::move(work), done = std::move(done)]() mutable { done(work()); });
}
template <typename Work, typename Done>
void runJob(QThreadPool* pool, const QObject* context, Work work, Done done) {
  run(pool, context, [work = std::move(work)]() mutable { return work(Job()); }, std::move(done));
}
template <typename Work>
void post(QThreadPool* pool, Work work, int priority = 0) { startOn(pool, std::function<void()>(std::move(work)), priority); }
inline void onMain(const QObject* context, std::function<void()> fn) { fn(); }
}  // namespace Background'
  put "$dir" src/flow/FlowSession.h '#pragma once
#include <functional>
class FlowSession {
 public:
  void runInBackground(std::function<void()> job);
};'
  put "$dir" src/flow/FlowSession.cpp '#include "flow/FlowSession.h"
#include "platform/Background.h"
QThreadPool* lane();
void FlowSession::runInBackground(std::function<void()> job) { Background::post(lane(), std::move(job)); }'
  put "$dir" src/flow/views/SessionView.cpp '#include "flow/FlowSession.h"
struct SessionView { FlowSession m_session; void f(); };
void SessionView::f() {
  m_session.runInBackground([] {});
}'
  put "$dir" src/roll/RollJobs.h '#pragma once
#include "platform/Background.h"
QThreadPool* rollLane();
void runJobInBackground(std::function<int(const Background::Job&)> body, std::function<void(int)> done);
void countInBackground(int n, std::function<void(int)> done);
template <typename Fn>
void forEachInBackground(Fn fn) {
  Background::post(rollLane(), [fn] { fn(1); });
}'
  put "$dir" src/roll/RollJobs.cpp '#include "roll/RollJobs.h"
void runJobInBackground(std::function<int(const Background::Job&)> body, std::function<void(int)> done) {
  Background::runJob(rollLane(), nullptr, [body](const Background::Job& job) { return body(job); }, std::move(done));
}
void countInBackground(int n, std::function<void(int)> done) {
  Background::post(rollLane(), [n, done] {
    const int counted = n * 2;
    Background::onMain(nullptr, [done, counted] { done(counted); });
  });
}'
  put "$dir" src/roll/views/JobView.cpp '#include "roll/RollJobs.h"
void show(int);
void jobView() {
  runJobInBackground([](const Background::Job& job) { return job.cancelled() ? 0 : 1; },
                     [](int n) { show(n); });
  forEachInBackground([](int n) { show(n); });
  countInBackground(3, [](int n) { show(n); });
}'
  put "$dir" src/services/images/GridLoader.h '#pragma once
#include <functional>
class QThreadPool;
class GridLoader {
 public:
  void setLoader(std::function<int(int)> load);
  void request(int id);
 private:
  std::function<int(int)> m_load;
  QThreadPool* m_lane = nullptr;
};'
  put "$dir" src/services/images/GridLoader.cpp '#include "services/images/GridLoader.h"
#include "platform/Background.h"
void GridLoader::setLoader(std::function<int(int)> load) { m_load = std::move(load); }
void GridLoader::request(int id) {
  Background::post(m_lane, [load = m_load, id] { load(id); });
}'
  put "$dir" src/flow/views/CardsView.cpp '#include "services/images/GridLoader.h"
void cardsView(GridLoader& loader) {
  loader.setLoader([](int id) { return id * 2; });
}'
  put "$dir" src/roll/RollSync.cpp '#include "platform/Background.h"
#include <functional>
void sync(QThreadPool* exec, std::function<void()> job) {
  exec->start(job);
}'
  put "$dir" src/tools/MergeFolders.cpp '#include <QThread>
#include <thread>
using namespace std;
void merge() { thread t([] {}); t.join(); }
class Copier : public QThread {};
Copier* copier() { return new Copier; }'
  # Compile commands: the Qt headers the build uses, each file on its own.
  local flags
  flags=$(perl -MJSON::PP -e 'my $d = decode_json(do { local $/; <STDIN> });
    for my $e (@$d) { my $c = $e->{command} // join(" ", @{ $e->{arguments} });
      my @f = $c =~ /(-isystem\s+\S+\/qt6(?:\/QtCore)?|-isystem\s+\S+mkspecs\S*)(?=\s)/g; if (@f) { print join(" ", @f); last } }' <"$build/compile_commands.json")
  # One unity batch holds them all, as the build compiles them: one parse.
  local file batch="$dir/build/CMakeFiles/planted.dir/Unity/unity_0_cxx.cxx"
  mkdir -p "${batch%/*}"
  for file in flow/FlowSession.cpp flow/views/SessionView.cpp roll/RollJobs.cpp roll/views/JobView.cpp \
              services/images/GridLoader.cpp flow/views/CardsView.cpp roll/RollSync.cpp tools/MergeFolders.cpp; do
    printf '#include "%s"\n' "$dir/src/$file" >>"$batch"
  done
  local entries="{\"directory\": \"$dir/build\", \"file\": \"$batch\", \"command\": \"c++ -std=c++20 -I$dir/src $flags -c $batch\"}"
  printf '[%s]\n' "$entries" >"$dir/build/compile_commands.json"
  bash "$check" "$dir/src" "$dir/build" >"$dir/out" 2>&1
  local rc=$? i
  for ((i = 0; i < ${#typed[@]}; i += 3)); do
    local at="${typed[i]}:${typed[i + 1]}:" part="${typed[i + 2]}"
    if [ -n "$part" ] && ! grep -F -- "$at" "$dir/out" | grep -qF -- "$part"; then
      echo "FAIL (typed): nothing at $at with \"$part\"" >>"$dir/failed"
    elif [ -z "$part" ] && grep -qF -- "$at" "$dir/out"; then
      echo "FAIL (typed): a finding at $at, where there is none" >>"$dir/failed"
    fi
  done
  [ "$rc" = 1 ] || echo "FAIL (typed): exit $rc, wanted 1" >>"$dir/failed"
  [ -e "$dir/failed" ] && sed 's/^/    /' "$dir/out" >>"$dir/failed"
}
# The longest row: started first.
if [ -n "$build" ]; then
  typedTree &
else
  echo "no build folder given: the typed rows are left out"
fi

# Includes.
fullRow 0 "" "a clean tree"
fullRow 1 "a higher layer" "the state includes analysis" src/state/S.h '#include "core/A.h"
#include "analysis/p/R.h"'
fullRow 1 "a circle" "two subsystems include each other" src/flow/F.h '#include "roll/G.h"' src/roll/G.h '#include "flow/F.h"'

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

row 1 "includes <QtConcurrent>" "a file that may hold a pool includes <QtConcurrent>" "$engine" '#include <QtConcurrent>'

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

wait
failed=0
for result in "$root"/*/failed; do
  [ -e "$result" ] || continue
  cat "$result"
  failed=1
done
[ "$failed" = 0 ] && echo "layers check catches what it should"
exit "$failed"
