#!/usr/bin/env bash
# The HOME tab's flow over a generated HOME folder of 3,000 camera-sized
# JPEGs in 20 sub-folders (offscreen): time to the folder cards, to the
# flow-mode masonry with its visible thumbnails, frame times while scrolling
# the whole stream, the calls queued to the GUI thread meanwhile, the
# visible cards with their picture at a reading pace (those from the cache
# apart) beside the bound of what the processor allows, and peak memory. Runs
# alternate between the machine as it is and the same machine with N busy
# processes per core beside the flow (--busy-per-core N, default 1; 0 for
# none; started and stopped here); the medians of each follow.
#   bench/flow/bench-flow.sh [--busy-per-core N] [bench_flow options]
#   QEL_BUILD_DIR=build-x QEL_BENCH_RUNS=3 bench/flow/bench-flow.sh --busy-per-core 2
# bench_flow must be built beforehand: this script never builds.
# The pictures stay in $QEL_BENCH_DIR (default /tmp/qel-bench-flow), made once
# with two processes; later runs reuse them. Each run's figures go to
# $QEL_BENCH_DIR.<run>.txt, the app's log lines to $QEL_BENCH_DIR.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
DATA_DIR="${QEL_BENCH_DIR:-/tmp/qel-bench-flow}"
RUNS="${QEL_BENCH_RUNS:-3}"
PER_CORE=1
PASS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --busy-per-core) PER_CORE="${2:?--busy-per-core needs a number}"; shift ;;
    *) PASS+=("$1") ;;
  esac
  shift
done
set -- "${PASS[@]}"
LOAD=$((PER_CORE * $(nproc)))
if [ ! -x "$BUILD_DIR/bench/bench_flow" ]; then
  echo "$BUILD_DIR/bench/bench_flow is missing: build it first (cmake --build $BUILD_DIR --target bench_flow)" >&2
  exit 1
fi
mkdir -p "$DATA_DIR"
# Generating is a run of its own, so the peak memory is the flow's.
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_flow" --dir "$DATA_DIR" "$@" --generate-only 2> >(grep -v "does not support" >&2) >/dev/null
du -sh "$DATA_DIR/sources" >&2
# A warm page cache for the header reads and thumbnails.
cat "$DATA_DIR"/sources/*.JPG >/dev/null

busy=()
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_load EXIT

# One run: its figures to the terminal and to $DATA_DIR.<name>.txt.
run() {
  local name=$1 procs=$2 out="$DATA_DIR.$1.txt"
  shift 2
  for ((i = 0; i < procs; i++)); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  if [ "$procs" -gt 0 ]; then sleep 1; fi
  echo "== $name: $procs busy processes beside it; load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out" >&2
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_flow" --dir "$DATA_DIR" "$@" 2>&1 >>"$DATA_DIR.log" |
    grep -v "does not support" | tee -a "$out" >&2
  echo "   load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out" >&2
  stop_load
}

rm -f "$DATA_DIR".idle*.txt "$DATA_DIR".load*.txt
for ((r = 1; r <= RUNS; r++)); do
  run "idle$r" 0 "$@"
  if [ "$LOAD" -gt 0 ]; then run "load$r" "$LOAD" "$@"; fi
done

# Medians of the scroll figures (mean, 99th percentile, worst frame; queued
# calls and GUI thread context switches a second) over the runs of a kind.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
figures() {
  local kind=$1 files=("$DATA_DIR.$1"*.txt)
  local mean p99 worst calls switches
  mean=$(sed -n 's/.*mean frame *\([0-9.]*\) ms.*/\1/p' "${files[@]}" | median)
  p99=$(sed -n 's/.*99th percentile *\([0-9.]*\) ms.*/\1/p' "${files[@]}" | median)
  worst=$(sed -n 's/.*worst *\([0-9.]*\) ms.*/\1/p' "${files[@]}" | median)
  calls=$(sed -n 's/.*GUI thread (\([0-9]*\) a second).*/\1/p' "${files[@]}" | median)
  switches=$(sed -n 's/.*involuntary (\([0-9]*\) a second).*/\1/p' "${files[@]}" | median)
  shown=$(sed -n 's/.*with their picture [0-9]* of [0-9]* (\([0-9.]*\) %).*/\1/p' "${files[@]}" | median)
  cached=$(sed -n 's/.*from the cache .* (\([0-9.]*\) % of the visible cards).*/\1/p' "${files[@]}" | median)
  bound=$(sed -n 's/.*at most \([0-9.]*\) % (bound).*/\1/p' "${files[@]}" | median)
  ofbound=$(sed -n 's/.*= \([0-9.]*\) % of the bound.*/\1/p' "${files[@]}" | median)
  echo "$kind (median of ${#files[@]}): mean frame $mean ms, 99th percentile $p99 ms, worst $worst ms;" \
    "$calls queued calls and $switches GUI thread context switches a second;" \
    "at a reading pace $shown % of the visible cards with their picture ($cached % from the cache)," \
    "at most $bound % for what the processor allows, $ofbound % of it" >&2
}
figures idle
if [ "$LOAD" -gt 0 ]; then figures load; fi
