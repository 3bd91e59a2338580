#!/usr/bin/env bash
# File system calls made by the GUI thread while an arrow key is held in each
# browse mode, while the HOME flow scrolls and while favourites are toggled with
# the favourites channel shown (~2,000 favourites): each benchmark program runs once
# under strace and marks the held key (or the scroll) with two access(2) calls
# of its own (BenchSupport::markTrace). Counted between the marks, on the
# thread that made them: the calls of strace's %file class (open, stat,
# access, rename, unlink, ...) and getdents64, fsync and fdatasync. The goal is
# none. The busiest calls are listed under each count.
#   scripts/bench-gui-fs.sh                      # modes 1, 2, 3, 4, 11, the flow and the favourites
#   QEL_BENCH_GUI_FS="2 4 flow" scripts/bench-gui-fs.sh
# Data come from the other scripts' folders (made if missing, as they make them):
# $QEL_BENCH_MODES_DIR (bench-modes.sh), $QEL_BENCH_CAMERA_DIR (bench-mode1.sh's
# 24 MP case), $QEL_BENCH_FLOW_DIR (bench/flow/bench-flow.sh) and
# $QEL_BENCH_FAVOURITES_DIR (small pictures bench_favourites makes).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
MODES_DIR="${QEL_BENCH_MODES_DIR:-/tmp/qel-bench-modes-24mp}"
FLOW_DIR="${QEL_BENCH_FLOW_DIR:-${QEL_BENCH_DIR:-/tmp/qel-bench-flow}}"
FAVOURITES_DIR="${QEL_BENCH_FAVOURITES_DIR:-/tmp/qel-bench-favourites}"
SOURCES="${QEL_BENCH_PHOTOS:-/usr/share/doc/opencv-doc/examples/data}"
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_modes bench_mode1 bench_flow bench_favourites --parallel "${QEL_BUILD_JOBS:-$(nproc)}" |
  grep -E "error|FAILED" || true
export QT_QPA_PLATFORM=offscreen
TRACE_DIR=$(mktemp -d /tmp/qel-gui-fs-XXXXXX)
# QEL_BENCH_KEEP_TRACES=1 keeps the traces to look at (their folder is printed).
if [ -n "${QEL_BENCH_KEEP_TRACES:-}" ]; then echo "traces in $TRACE_DIR" >&2; else trap 'rm -rf "$TRACE_DIR"' EXIT; fi

# Counts the marked thread's calls between the marks of one trace.
count() {
  awk '
    /qel-bench-mark-begin/ { gui = $1; on = 1; next }
    /qel-bench-mark-end/   { on = 0; next }
    on && $1 == gui && !/resumed>/ {
      n++
      call = $2; sub(/\(.*/, "", call)
      path = ""; if (match($0, /"[^"]*"/)) path = substr($0, RSTART, RLENGTH)
      key[call " " path]++
    }
    END {
      if (gui == "") { print "no marks: the run never reached the held key"; exit }
      printf "%d\n", n
      for (k in key) printf "    %6d  %s\n", key[k], k | "sort -rn | head -8"
    }' "$1"
}

run() {  # name, program, arguments...
  local name=$1; shift
  strace -f -qq --seccomp-bpf -o "$TRACE_DIR/$name" -e trace=%file,getdents64,fsync,fdatasync "$@" >/dev/null 2>"$TRACE_DIR/$name.err" ||
    { echo "$name: the run failed (see $TRACE_DIR/$name.err)" >&2; tail -5 "$TRACE_DIR/$name.err" >&2; return 1; }
  printf "%-6s GUI-thread file system calls: %s\n" "$name" "$(count "$TRACE_DIR/$name")"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
MODES_ARGS=(--dir "$MODES_DIR" --count 200 --size 6000x4000 --camera "$SOURCES")
for what in ${QEL_BENCH_GUI_FS:-1 2 3 4 11 flow favourites}; do
  case $what in
    1)
      CAMERA_DIR="${QEL_BENCH_CAMERA_DIR:-/tmp/qel-bench-mode1-24mp}"
      mkdir -p "$CAMERA_DIR"
      "$BUILD_DIR/bench/bench_mode1" --dir "$CAMERA_DIR" --count 400 --size 6000x4000 --camera "$SOURCES" \
        --generate-only >/dev/null 2>&1
      run mode1 "$BUILD_DIR/bench/bench_mode1" --dir "$CAMERA_DIR" --count 400 --size 6000x4000 --camera "$SOURCES"
      ;;
    flow)
      mkdir -p "$FLOW_DIR"
      "$BUILD_DIR/bench/bench_flow" --dir "$FLOW_DIR" --generate-only >/dev/null 2>&1
      run flow "$BUILD_DIR/bench/bench_flow" --dir "$FLOW_DIR"
      ;;
    favourites)
      "$BUILD_DIR/bench/bench_favourites" --dir "$FAVOURITES_DIR" --generate-only >/dev/null 2>&1
      run favs "$BUILD_DIR/bench/bench_favourites" --dir "$FAVOURITES_DIR" --count 2000
      ;;
    *)
      mkdir -p "$MODES_DIR"
      "$BUILD_DIR/bench/bench_modes" "${MODES_ARGS[@]}" --generate-only >/dev/null 2>&1
      run "mode$what" "$BUILD_DIR/bench/bench_modes" --mode "$what" "${MODES_ARGS[@]}"
      ;;
  esac
done
