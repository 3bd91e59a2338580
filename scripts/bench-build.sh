#!/usr/bin/env bash
# Cold builds side by side: everything `scripts/build.sh` builds, from an empty
# build folder and without the compiler cache, with the precompiled headers
# (QEL_PCH: src/pch.h, src/ui/pch_views.h) and without them (the default), at each given job count.
#   bash scripts/bench-build.sh [jobs ...]        (default: 2 4)
# Prints one line per build: headers, jobs, wall, user and system seconds.
# Run it on a quiet machine: other compiles beside it change every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=("$@")
[ "${#jobs[@]}" -gt 0 ] || jobs=(2 4)
work="$(mktemp -d "${TMPDIR:-/tmp}/qel-bench-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for j in "${jobs[@]}"; do
  for headers in pch none; do
    dir="$work/$headers-$j"
    flags=()
    [ "$headers" = pch ] && flags=(-DQEL_PCH=ON)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
    TIMEFORMAT="$(printf '%-5s -j%-2s' "$headers" "$j") wall %R s  user %U s  system %S s"
    time (CCACHE_DISABLE=1 cmake --build "$dir" --parallel "$j" >/dev/null)
    rm -rf "$dir"
  done
done
