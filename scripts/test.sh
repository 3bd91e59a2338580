#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd "${QEL_BUILD_DIR:-build}"
# A blocking call on the GUI thread stops its test (platform/Blocking.h).
status=0
QEL_STRICT_THREADS=1 QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600 || status=$?
# ctest runs a few tests to a process (tests/support/TestShard.h): the tests
# that skipped are named by their programs' output.
skipped="$(sed -n 's/^\[  SKIPPED \] \([^ ]*\) ([0-9]* ms)$/\1/p' Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true)"
[ -z "$skipped" ] || printf 'Skipped (%d; each says why in Testing/Temporary/LastTest.log):\n%s\n' \
  "$(printf '%s\n' "$skipped" | wc -l)" "$(printf '%s\n' "$skipped" | sed 's/^/  /')"
exit "$status"
