#!/usr/bin/env bash
# Browse modes 1, 2, 3, 4 and 11 (creative) behind a held arrow key on 200
# camera-like 24 MP JPEGs (offscreen, window 1400x900): the time from the last
# of 60 auto-repeats (33 ms apart; 41 in mode 3, whose film roll holds 42
# frames) to the selected picture on screen, the floor (one `djpeg -scale 1/4`
# of the same file, timed once the app is idle again, beside the same outside
# load), their ratio, the CPU seconds the process spends after the
# last repeat until it is idle again (and when that is) and the peak memory
# (VmHWM). Each mode runs three times in a process of its own; the medians are
# printed. The page cache is warm: the files are read once before the runs.
#   scripts/bench-modes.sh [--count N]
#   scripts/bench-modes.sh --mpf                   # files that also carry the camera's own 1620x1080 preview
#   scripts/bench-modes.sh --busy 8                # beside 8 processes spinning on the CPU (started
#                                                  # after the files are made, killed at the end)
#   QEL_BENCH_MODES="4 11" scripts/bench-modes.sh  # only some modes
#   QEL_BUILD_DIR=build-x ...                      # the build folder to measure (built beforehand)
# The JPEGs are kept in $QEL_BENCH_MODES_DIR (default /tmp/qel-bench-modes-24mp,
# with --mpf /tmp/qel-bench-modes-24mp-mpf: an MP index in APP2 and the preview after the main picture);
# the photos they are made from are the opencv-doc samples that
# scripts/setup.sh installs, as is djpeg (libjpeg-turbo-progs).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
SOURCES="${QEL_BENCH_PHOTOS:-/usr/share/doc/opencv-doc/examples/data}"
PASS=()
PREVIEW=()
BUSY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --mpf) PREVIEW=(--preview 1620x1080) ;;
    --busy) BUSY="${2:?--busy needs a number}"; shift ;;
    *) PASS+=("$1") ;;
  esac
  shift
done
DATA_DIR="${QEL_BENCH_MODES_DIR:-/tmp/qel-bench-modes-24mp${PREVIEW:+-mpf}}"
# What is built is measured: this script never builds.
if [ ! -x "$BUILD_DIR/bench/bench_modes" ]; then
  echo "$BUILD_DIR/bench/bench_modes is missing: build it first (cmake --build $BUILD_DIR --target bench_modes)" >&2
  exit 1
fi
command -v djpeg >/dev/null || { echo "djpeg is missing (libjpeg-turbo-progs, scripts/setup.sh)" >&2; exit 1; }
mkdir -p "$DATA_DIR"
ARGS=(--dir "$DATA_DIR" --count 200 --size 6000x4000 --camera "$SOURCES" "${PREVIEW[@]}" "${PASS[@]}")
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_modes" "${ARGS[@]}" --generate-only 2> >(grep -v "does not support" >&2) >/dev/null
du -sh "$DATA_DIR" >&2
cat "$DATA_DIR"/IMG_*.JPG >/dev/null

SPINNERS=()
stop_spinners() { for pid in "${SPINNERS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_spinners EXIT
for ((i = 0; i < BUSY; i++)); do
  sh -c 'while :; do :; done' &
  SPINNERS+=($!)
done
[ "$BUSY" -gt 0 ] && echo "beside $BUSY busy processes" >&2

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
printf "%-5s %14s %10s %7s %9s %12s %10s\n" mode "last picture" floor ratio "peak MB" "CPU s after" "idle at"
for mode in ${QEL_BENCH_MODES:-1 2 3 4 11}; do
  results=()
  for run in 1 2 3; do
    line=$(QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_modes" --mode "$mode" "${ARGS[@]}" 2>&1 >>"$DATA_DIR.log" |
           tee -a "$DATA_DIR.log" | grep "^RESULT" || true)
    [ -n "$line" ] || { echo "mode $mode run $run failed (see $DATA_DIR.log)" >&2; exit 1; }
    results+=("$line")
  done
  lag=$(printf "%s\n" "${results[@]}" | awk '{print $3}' | median)
  floor=$(printf "%s\n" "${results[@]}" | awk '{print $4}' | median)
  ratio=$(printf "%s\n" "${results[@]}" | awk '{printf "%.2f\n", $3 / $4}' | median)
  peak=$(printf "%s\n" "${results[@]}" | awk '{print $5}' | median)
  cpu=$(printf "%s\n" "${results[@]}" | awk '{print $6}' | median)
  idle=$(printf "%s\n" "${results[@]}" | awk '{print $7}' | median)
  printf "%-5s %11s ms %7s ms %7s %9s %12s %8s s\n" "$mode" "$lag" "$floor" "$ratio" "$peak" "$cpu" "$idle"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
