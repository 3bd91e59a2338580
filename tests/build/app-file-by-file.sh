#!/usr/bin/env bash
# The application's targets stay file by file when the command line asks for
# unity batches: a fresh configure with -DCMAKE_UNITY_BUILD=ON, then no object
# of theirs may come from a batch.
# Usage: app-file-by-file.sh SOURCE-FOLDER CXX-COMPILER
set -u
source="$(cd "$1" && pwd)"
build="$(mktemp -d "${TMPDIR:-/tmp}/qel-unity-check.XXXXXX")"
trap 'rm -rf "$build"' EXIT
if ! cmake -S "$source" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$2" -DCMAKE_UNITY_BUILD=ON \
    -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  exit 1
fi
app='CMakeFiles/(qelplatform|qelengine|qelviews|qel|qel_localservice|qel-localservice)\.dir/'
objects=$(grep -cE "^build $app[^ ]*\.o:" "$build/build.ninja")
batched=$(grep -E "^build $app[^ ]*\.o:" "$build/build.ninja" | grep -c '/Unity/')
echo "application objects: $objects, from unity batches: $batched"
if [ "$objects" -lt 100 ] || [ "$batched" -ne 0 ]; then
  grep -E "^build $app[^ ]*Unity[^ ]*\.o:" "$build/build.ninja" | cut -d: -f1 | head -20
  exit 1
fi
