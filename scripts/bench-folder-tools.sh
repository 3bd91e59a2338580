#!/usr/bin/env bash
# Split and merge of camera-like folders against the shell's own tools on
# the same files. The source set is PAIRS JPEG + RAW pairs (.JPG of JPEG_KB,
# .CR3 of RAW_KB, cut from the 24 MP JPEGs in $QEL_BENCH_PHOTOS, which are
# only read) in FOLDERS sub-folders.
#   split: the engine's split of one flat folder of all files (hard links of
#          the set) vs `mv -n -t JPG *.JPG; mv -n -t CR3 *.CR3` on that folder;
#   merge: the engine's merge of the set vs `cp --preserve=all` per
#          sub-folder, both followed by a sync of the output's file system.
# Goal: each throughput at least 0.9x the shell's. Medians of RUNS rounds,
# the two sides alternating; the page cache is warm (the set is read first).
#   scripts/bench-folder-tools.sh
#   PAIRS=1000 JPEG_KB=1024 RAW_KB=2048 RUNS=3 QEL_BUILD_DIR=build-x scripts/bench-folder-tools.sh
# Work files live in $QEL_BUILD_DIR/bench-folder-tools (KEEP=1 keeps them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
PHOTOS="${QEL_BENCH_PHOTOS:-/tmp/qel-bench-modes-24mp}"
PAIRS="${PAIRS:-1000}"
FOLDERS="${FOLDERS:-10}"
JPEG_KB="${JPEG_KB:-1024}"
RAW_KB="${RAW_KB:-2048}"
RUNS="${RUNS:-3}"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_tools_folder --parallel "${QEL_BUILD_JOBS:-$(nproc)}" | grep -E "error|FAILED" || true
BENCH="$BUILD_DIR/bench/bench_tools_folder"
WORK="$BUILD_DIR/bench-folder-tools"
SET="$WORK/set-$PAIRS-$JPEG_KB-$RAW_KB"
FLAT="$WORK/flat"
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf -- "$WORK"; }
trap cleanup EXIT

mkdir -p "$WORK"
"$BENCH" generate "$SET" --from "$PHOTOS" --pairs "$PAIRS" --folders "$FOLDERS" --jpeg-kb "$JPEG_KB" --raw-kb "$RAW_KB"
FILES=$(find "$SET" -type f | wc -l)
BYTES=$(du -sb "$SET" | cut -f1)
cat "$SET"/*/* >/dev/null
sync -f "$WORK"

now() { date +%s.%N; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }  # their time / our time = our throughput / theirs

# Split: a flat folder of hard links, put back after each round.
rm -rf -- "$FLAT"; mkdir -p "$FLAT"
for d in "$SET"/*/; do ln "$d"* "$FLAT"/; done
unsplit() {
  for sub in JPG CR3; do
    [ -d "$FLAT/$sub" ] || continue
    find "$FLAT/$sub" -maxdepth 1 -type f -exec mv -n -t "$FLAT" {} +
    rmdir "$FLAT/$sub"
  done
  [ "$(find "$FLAT" -maxdepth 1 -type f | wc -l)" = "$FILES" ] || { echo "split fixture lost files" >&2; exit 1; }
}
ours_split=(); mv_split=()
for run in $(seq "$RUNS"); do
  line=$("$BENCH" split "$FLAT")
  ours_split+=("$(sed 's/.*seconds=//' <<<"$line")")
  unsplit
  t0=$(now)
  (cd "$FLAT" && mkdir JPG CR3 && mv -n -t JPG -- *.JPG && mv -n -t CR3 -- *.CR3)
  t1=$(now)
  mv_split+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  unsplit
done

# Merge: fresh output folders each round, removed and synced before the next.
ours_merge=(); cp_merge=()
for run in $(seq "$RUNS"); do
  out="$WORK/out-ours"
  line=$("$BENCH" merge "$SET" "$out")
  grep -q "copied=$FILES failed=0" <<<"$line" || { echo "merge: $line" >&2; exit 1; }
  ours_merge+=("$(sed 's/.*seconds=//' <<<"$line")")
  rm -rf -- "$out"; sync -f "$WORK"
  out="$WORK/out-cp"
  t0=$(now)
  mkdir -p "$out"
  for d in "$SET"/*/; do
    name=$(basename "$d"); mkdir "$out/$name"
    cp --preserve=all -t "$out/$name" -- "$d"*
  done
  sync -f "$out"
  t1=$(now)
  cp_merge+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  rm -rf -- "$out"; sync -f "$WORK"
done

os=$(printf "%s\n" "${ours_split[@]}" | median); ms=$(printf "%s\n" "${mv_split[@]}" | median)
om=$(printf "%s\n" "${ours_merge[@]}" | median); cm=$(printf "%s\n" "${cp_merge[@]}" | median)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $FILES files, $((BYTES / 1048576)) MB, $RUNS rounds" >&2
printf "%-6s %10s %10s %12s %8s\n" tool "ours s" "shell s" "ours files/s" ratio
printf "%-6s %10.3f %10.3f %12.0f %8s\n" split "$os" "$ms" "$(awk -v n="$FILES" -v t="$os" 'BEGIN {print n / t}')" "$(ratio "$os" "$ms")"
printf "%-6s %10.3f %10.3f %12.0f %8s\n" merge "$om" "$cm" "$(awk -v n="$FILES" -v t="$om" 'BEGIN {print n / t}')" "$(ratio "$om" "$cm")"
