#!/usr/bin/env bash
# The C allocator's two settings (src/platform/Allocator.h: shared arenas, a
# fixed mmap threshold) against the app's own work. Every workload runs with
# both settings, with each alone and with neither (QEL_BENCH_MALLOC), the
# settings' order turned by one from run to run, so a drift of the machine
# falls on each alike; the medians of RUNS follow, and for each setting what
# turning it on changes (beside the other setting on, and beside it off).
#   scripts/bench-allocator.sh [--runs N] [--workloads held,peak11,flow,thumbnails,vision,import]
#   QEL_BUILD_DIR=build-x taskset -c 4-7 scripts/bench-allocator.sh
# Workloads (each the benchmark the README names, one round a run):
#   held        a held arrow in modes 1, 2 and 11 (scripts/bench-window.sh, 200 pictures, idle):
#               the last picture and the peak
#   peak11      mode 11 through 400 pictures: the peak
#   flow        the HOME flow (bench_flow): mean frame while scrolling, visible cards with their
#               picture at a reading pace, the peak
#   thumbnails  200 24 MP JPEGs without an EXIF thumbnail (bench_thumbnails): the loader's rate,
#               the first screen after a cold start, the peak
#   vision      the vision index run of 200 pictures (bench_visionindex --skip-cli): its rate, its peak
#   import      a card import of 300 files (bench_cards): its time
# This never builds: qel and the benchmarks must be built in $QEL_BUILD_DIR (default build).
# Raw outputs go to $QEL_BENCH_ALLOC_DIR (default /tmp/qel-bench-allocator).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
OUT="${QEL_BENCH_ALLOC_DIR:-/tmp/qel-bench-allocator}"
RUNS=3
WORKLOADS=held,peak11,flow,thumbnails,vision,import
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="${2:?--runs needs a number}"; shift ;;
    --workloads) WORKLOADS="${2:?--workloads needs a list}"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
SETTINGS=(arenas,threshold arenas threshold none)
mkdir -p "$OUT"
export QT_QPA_PLATFORM=offscreen
THUMBS="${XDG_CACHE_HOME:-$HOME/.cache}/QEL/bench-thumbnails-200-0-0"
VISION="$OUT/vision-pictures"
CARD="$OUT/card"

prepare() {
  case "$1" in
    thumbnails) "$BUILD_DIR/bench/bench_thumbnails" generate "$THUMBS" --jpegs 200 --heics 0 --dngs 0 >/dev/null ;;
    vision) [ -d "$VISION" ] || "$BUILD_DIR/bench/bench_visionindex" --keep "$VISION" --generate-only >/dev/null ;;
    # With no runs asked it only makes the pictures (and finds no figures to sum up).
    flow) QEL_BENCH_DIR="$OUT/flow" QEL_BENCH_RUNS=0 bench/flow/bench-flow.sh --busy-per-core 0 >/dev/null 2>&1 ||
            [ -d "$OUT/flow/sources" ] ;;
    *) ;;
  esac
}

# One round of a workload under QEL_BENCH_MALLOC=$2, its output to $3.
run_one() {
  local workload=$1 setting=$2 out=$3
  export QEL_BENCH_MALLOC=$setting
  case "$workload" in
    held) bash scripts/bench-window.sh --modes 1,2,11 --loads 0 ;;
    peak11) bash scripts/bench-window.sh --count 400 --modes 11 --loads 0 --presses 400 ;;
    flow) "$BUILD_DIR/bench/bench_flow" --dir "$OUT/flow" 2>&1 >/dev/null | grep -v "does not support" ;;
    thumbnails) "$BUILD_DIR/bench/bench_thumbnails" run "$THUMBS" --vips "" --exiv2 "" ;;
    vision) "$BUILD_DIR/bench/bench_visionindex" --keep "$VISION" --skip-cli ;;
    import) TMPDIR="$OUT" "$BUILD_DIR/bench/bench_cards" --files 300 ;;
  esac >"$out" 2>&1
  unset QEL_BENCH_MALLOC
}

# The figures of one output, a "name value" line each (lower is better unless the name says "rate").
figures() {
  local workload=$1 file=$2
  case "$workload" in
    held | peak11)
      awk '/^ *(1|2|3|4|11) +[0-9]+ ms/ { print "mode " $1 " last picture ms", $2; print "mode " $1 " peak MB", $NF }' "$file" ;;
    flow)
      sed -n 's/.*mean frame *\([0-9.]*\) ms.*/mean frame ms \1/p; s/.*visible cards with their picture .*(\([0-9.]*\) %).*/rate: visible cards with their picture % \1/p; s/.*peak memory: *\([0-9.]*\) MB.*/peak MB \1/p' "$file" ;;
    thumbnails)
      sed -n 's/^first screen of .*cold start: \([0-9.]*\) s.*/first screen s \1/p; s/^JPEG 24 MP, no thumbnail *[0-9]* *\([0-9.]*\).*/rate: loader thumbnails\/s \1/p; s/^peak memory: loader process \([0-9.]*\) MB.*/peak MB \1/p' "$file" ;;
    vision)
      awk '/^RESULT/ { print "rate: index pictures/s", $2; print "peak MB", $5 }' "$file" ;;
    import)
      sed -n 's/^card import *\([0-9.]*\) s.*/import s \1/p' "$file" ;;
  esac
}

IFS=, read -r -a LIST <<<"$WORKLOADS"
for w in "${LIST[@]}"; do prepare "$w"; done
rm -f "$OUT"/*.figures
for ((r = 0; r < RUNS; r++)); do
  for ((i = 0; i < ${#SETTINGS[@]}; i++)); do
    s=${SETTINGS[$(((i + r) % ${#SETTINGS[@]}))]}
    for w in "${LIST[@]}"; do
      file="$OUT/$w.$s.$r.txt"
      echo "run $((r + 1))/$RUNS: $w with ${s} (load average $(cut -d' ' -f1 /proc/loadavg))" >&2
      run_one "$w" "$s" "$file" || echo "  $w failed with $s: see $file" >&2
      figures "$w" "$file" | sed "s|^|$w\t$s\t|" >>"$OUT/all.figures"
    done
  done
done

# Medians (and ranges) a figure and setting, then each setting's effect.
python3 - "$OUT/all.figures" "${SETTINGS[@]}" <<'EOF'
import collections, statistics, sys
path, settings = sys.argv[1], sys.argv[2:]
values = collections.defaultdict(list)
for line in open(path, encoding="utf-8"):
    workload, setting, rest = line.rstrip("\n").split("\t", 2)
    name, _, value = rest.rpartition(" ")
    try:
        values[(workload, name, setting)].append(float(value))
    except ValueError:
        pass
figures = sorted({(w, n) for (w, n, _) in values}, key=lambda f: (f[0], f[1]))
def median(w, n, s):
    v = values.get((w, n, s))
    return statistics.median(v) if v else None
def cell(w, n, s):
    v = values.get((w, n, s))
    if not v: return "-"
    return f"{statistics.median(v):.1f} ({min(v):.1f}-{max(v):.1f})" if len(v) > 1 else f"{v[0]:.1f}"
print("| workload | figure | " + " | ".join(settings) + " |")
print("|---|---|" + "---|" * len(settings))
for w, n in figures:
    print(f"| {w} | {n.replace('rate: ', '')} | " + " | ".join(cell(w, n, s) for s in settings) + " |")
# A setting pays when turning it on lowers a peak or a time (raises a rate)
# and costs no other figure more than 5 %.
print()
for setting, other in (("arenas", "threshold"), ("threshold", "arenas")):
    pairs = ((f"{setting},{other}" if setting == "arenas" else f"{other},{setting}", other),
             (setting, "none"))
    for on, off in pairs:
        gains, costs = [], []
        for w, n in figures:
            a, b = median(w, n, on), median(w, n, off)
            if a is None or b is None or b == 0: continue
            change = (a - b) / b * 100
            better = change > 0 if n.startswith("rate:") else change < 0
            text = f"{w} {n.replace('rate: ', '')} {change:+.1f} %"
            if abs(change) < 1: continue
            (gains if better else costs).append(text)
        verdict = "pays" if gains and not any(abs(float(c.split()[-2])) > 5 for c in costs) else "does not pay"
        print(f"{setting} on ({on} against {off}): {verdict} (goal: a lower peak or time, no figure worse by over 5 %)")
        print("  better: " + ("; ".join(gains) or "none"))
        print("  worse:  " + ("; ".join(costs) or "none"))
EOF
