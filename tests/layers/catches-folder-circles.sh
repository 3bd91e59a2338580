#!/usr/bin/env bash
# The layer check on small planted trees: the state reaching up into
# analysis, a circle between two subsystems, work started by hand and a view
# that starts work are refused; a clean tree passes.
set -u
check="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
plant() {  # plant FILE INCLUDE...
  local file="$root/$1"; shift
  mkdir -p "$(dirname "$file")"
  : >"$file"
  for inc in "$@"; do echo "#include \"$inc\"" >>"$file"; done
}
expect() {  # expect 0|1 WHAT
  bash "$check" "$root/src" >"$root/out" 2>&1
  local rc=$?
  if [ "$rc" != "$1" ]; then echo "FAIL ($2): exit $rc"; cat "$root/out"; exit 1; fi
}
plant src/core/A.h
plant src/app/state/S.h core/A.h
plant src/services/x/V.h app/state/S.h
plant src/analysis/p/R.h services/x/V.h
expect 0 "a clean tree"
plant src/app/state/S.h core/A.h analysis/p/R.h
expect 1 "the state includes analysis"
grep -q "a higher layer" "$root/out" || { echo "FAIL: no higher-layer line"; cat "$root/out"; exit 1; }
plant src/app/state/S.h core/A.h
plant src/flow/F.h roll/G.h
plant src/roll/G.h flow/F.h
expect 1 "two subsystems include each other"
grep -q "a circle" "$root/out" || { echo "FAIL: no circle line"; cat "$root/out"; exit 1; }
plant src/roll/G.h
work() {  # work FILE LINE: a file of one line
  mkdir -p "$(dirname "$root/$1")"
  printf '%s\n' "$2" >"$root/$1"
}
work src/platform/Background.h '  QThreadPool::globalInstance()->start(std::move(work));'
work src/roll/Sync.cpp '  // pool->start([] {}) in a comment is no start'
expect 0 "a start inside the platform layer"
for line in '  QThreadPool::globalInstance()->start([] {});' '  pool->start([this] { scan(); });' \
            '  auto f = QtConcurrent::run([] { return 1; });' '  static QThreadPool pool;' \
            '  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);' '  std::thread([] {}).detach();'; do
  work src/roll/Sync.cpp "$line"
  expect 1 "work started by hand: $line"
  grep -q "work started by hand" "$root/out" || { echo "FAIL: no hand-start line for: $line"; cat "$root/out"; exit 1; }
done
work src/roll/Sync.cpp '  Background::run(pool(), context, work, done);'
expect 0 "the engine runs work through Background"
work src/roll/views/Panel.cpp '  Background::run(nullptr, this, work, done);'
expect 1 "a view starts work"
grep -q "a view starts work" "$root/out" || { echo "FAIL: no view line"; cat "$root/out"; exit 1; }
echo "layers check catches what it should"
