#!/usr/bin/env bash
# Cold builds side by side: everything `scripts/build.sh` builds (src, tests,
# benchmarks, fuzzing programs), each from an empty build folder and without
# the compiler cache, once per build choice at each given job count.
#   bash scripts/bench-build.sh [jobs ...]                   (default: 2 8)
#   QEL_BENCH_CHOICES="default pch" bash scripts/bench-build.sh 4
# Choices (default: all three):
#   default  the application's targets file by file, each test, benchmark and
#            fuzzing program one batch
#   pch      the same with precompiled headers (QEL_PCH=ON)
#   plain    everything file by file (QEL_UNITY=OFF)
# QEL_BENCH_TARGETS="qel qel-localservice" builds only those targets (and what
# they need), e.g. the application without its tests.
# QEL_BENCH_SIDE_BY_SIDE=1 builds the choices of one job count at the same time,
# each pinned to its own cores, where the machine has choices × jobs cores
# (one after another otherwise).
# Prints a Markdown table: wall time, CPU summed over every process of the
# build (user + system), and the machine's load average (1 minute) before and
# after. Run it on a quiet machine: other work beside it changes every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=("$@")
[ "${#jobs[@]}" -gt 0 ] || jobs=(2 8)
read -r -a choices <<<"${QEL_BENCH_CHOICES:-default pch plain}"
work="$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT

flags_of() {
  case "$1" in
    default) echo "-DQEL_UNITY=ON -DQEL_PCH=OFF" ;;
    pch) echo "-DQEL_UNITY=ON -DQEL_PCH=ON" ;;
    plain) echo "-DQEL_UNITY=OFF -DQEL_PCH=OFF" ;;
    *) echo "unknown choice: $1" >&2; return 1 ;;
  esac
}
load() { cut -d' ' -f1 /proc/loadavg; }
for choice in "${choices[@]}"; do flags_of "$choice" >/dev/null || exit 2; done

# One cold build: prints its table row, or says why it failed.
build_one() { # choice jobs cpus(optional, for taskset)
  local choice="$1" j="$2" cpus="${3:-}" dir="$work/$1-$2" pin=() targets=() before flags wall user sys
  read -r -a flags <<<"$(flags_of "$choice")"
  [ -z "${QEL_BENCH_TARGETS:-}" ] || read -r -a targets <<<"--target $QEL_BENCH_TARGETS"
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  before="$(load)"
  TIMEFORMAT="%R %U %S"
  if ! { time (CCACHE_DISABLE=1 "${pin[@]}" cmake --build "$dir" --parallel "$j" "${targets[@]}" >"$dir.log" 2>&1); } 2>"$dir.time"; then
    echo "build failed: $choice -j$j" >&2
    tail -30 "$dir.log" >&2
    return 1
  fi
  read -r wall user sys <"$dir.time"
  awk -v c="$choice" -v j="$j" -v w="$wall" -v u="$user" -v s="$sys" -v b="$before" -v a="$(load)" \
    -v p="${cpus:+ (cores $cpus)}" 'BEGIN {
    printf "| %s | %s%s | %d s | %d s (%d + %d) | %s → %s |\n", c, j, p, w + 0.5, u + s + 0.5, u + 0.5, s + 0.5, b, a }'
  rm -rf "$dir"
}

echo "| choice | jobs | wall | CPU (user + system) | load before → after |"
echo "|---|---|---|---|---|"
for j in "${jobs[@]}"; do
  if [ "${QEL_BENCH_SIDE_BY_SIDE:-0}" = 1 ] && [ $((j * ${#choices[@]})) -le "$(nproc)" ]; then
    # Each choice on its own j cores at once, as on separate j-core machines
    # (they still share the memory bus and the last-level cache).
    pids=()
    first=0
    for choice in "${choices[@]}"; do
      build_one "$choice" "$j" "$first-$((first + j - 1))" >"$work/row-$choice-$j" &
      pids+=("$!")
      first=$((first + j))
    done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    for choice in "${choices[@]}"; do cat "$work/row-$choice-$j"; done
    [ "$failed" = 0 ] || exit 1
  else
    for choice in "${choices[@]}"; do build_one "$choice" "$j" || exit 1; done
  fi
done
