#!/usr/bin/env bash
# The Vision index run of a folder against the `tesseract` command line on the
# same files (`-l chi_sim+eng --oem 1`, one thread each, as many processes at
# once as the run has workers, at the workers' nice value): 200 generated
# pictures, a third each photos with people, Chinese and English pages and
# phone screenshots, and plain scenes. Three rounds, each the index run (models
# loaded inside the timing) then the command line in one process; the medians
# of the pictures a second, their ratio (goal: at least 1.0) and the run's peak
# memory (VmHWM; goal: at most 1024 MB) and the time to the first result are
# printed. The page cache is warm:
# the files are read once before the rounds.
#   bench/visionindex/run.sh [--count N]
#   QEL_BUILD_JOBS=2 ...      # build with fewer jobs on a shared machine
# The pictures are kept in $QEL_BENCH_VISIONINDEX_DIR (default
# /tmp/qel-bench-visionindex/roll01; the index files go beside it); they are
# made from the opencv-doc samples that scripts/setup.sh installs, as is
# tesseract with its chi_sim and eng data.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
DATA_DIR="${QEL_BENCH_VISIONINDEX_DIR:-/tmp/qel-bench-visionindex/roll01}"
command -v tesseract >/dev/null || { echo "tesseract not found (apt-get install tesseract-ocr)" >&2; exit 1; }
cmake --build "$BUILD_DIR" --target bench_visionindex --parallel "${QEL_BUILD_JOBS:-$(nproc)}" | grep -E "error|FAILED" || true
BENCH="$BUILD_DIR/bench/bench_visionindex"
export QT_QPA_PLATFORM=offscreen
if ! ls "$DATA_DIR"/*.jpg >/dev/null 2>&1; then
  mkdir -p "$DATA_DIR"
  "$BENCH" --keep "$DATA_DIR" --generate-only "$@" >/dev/null
fi
du -sh "$DATA_DIR" >&2
cat "$DATA_DIR"/* >/dev/null

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
results=()
for run in 1 2 3; do
  line=$("$BENCH" "$DATA_DIR" 2>&1 | tee -a "$DATA_DIR.log" | grep "^RESULT" || true)
  [ -n "$line" ] || { echo "run $run failed (see $DATA_DIR.log)" >&2; exit 1; }
  echo "run $run: $line" >&2
  results+=("$line")
done
index=$(printf "%s\n" "${results[@]}" | awk '{print $2}' | median)
cli=$(printf "%s\n" "${results[@]}" | awk '{print $3}' | median)
ratio=$(printf "%s\n" "${results[@]}" | awk '{printf "%.2f\n", $2 / $3}' | median)
workers=$(printf "%s\n" "${results[@]}" | awk '{print $4}' | median)
peak=$(printf "%s\n" "${results[@]}" | awk '{print $5}' | median)
first=$(printf "%s\n" "${results[@]}" | awk '{print $6}' | median)
printf "%-8s %14s %14s %7s %9s %10s\n" workers "index pics/s" "CLI pics/s" ratio "peak MB" "first (s)"
printf "%-8s %14s %14s %7s %9s %10s\n" "$workers" "$index" "$cli" "$ratio" "$peak" "$first"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
