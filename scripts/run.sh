#!/usr/bin/env bash
# Installs what is needed, builds and starts qel. Extra arguments (for
# example a ".kelvra" bundle) are handed to qel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BIN="${QEL_BUILD_DIR:-build}/qel"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting qel under xvfb-run (a virtual screen you cannot see)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$BIN" "$@"
fi
exec "$BIN" "$@"
