#!/usr/bin/env bash
# Installs what is needed, builds and starts qel. Extra arguments (for
# example a ".kelvra" bundle) are handed to qel.
#
# When no account service is configured (neither $QEL_ACCOUNT_SERVICE_URL nor
# the user default "QEL_AccountServiceURL"), the local service
# (build/qel-localservice, on 127.0.0.1) is started first, qel is pointed at
# it, and it is stopped when qel ends. Its console shows the sign-in codes.
#
# --strict (first): the GUI thread's rule as the tests hold it, below our own
# primitives too (tests/support/interpose/GuiThreadRule.h, preloaded): a
# blocking call on the GUI thread stops qel, naming the call.
set -euo pipefail
cd "$(dirname "$0")/.."
STRICT=0
if [ "${1:-}" = "--strict" ]; then
  STRICT=1
  shift
fi
bash scripts/setup.sh
# The application and the local service; the tests are scripts/test.sh's.
if [ "$STRICT" = 1 ]; then
  bash scripts/build.sh qel qel-localservice qel-strict
else
  bash scripts/build.sh qel qel-localservice
fi
BUILD_DIR="${QEL_BUILD_DIR:-build}"
BIN="$BUILD_DIR/qel"

DEFAULTS="${XDG_CONFIG_HOME:-$HOME/.config}/QEL/defaults.plist"
if [ -z "${QEL_ACCOUNT_SERVICE_URL:-}" ] && ! grep -qs "<key>QEL_AccountServiceURL</key>" "$DEFAULTS"; then
  RUN_DIR="$(mktemp -d "${TMPDIR:-/tmp}/qel-localservice.XXXXXX")"
  # Its state stays where it always was; a second service on it refuses to start.
  STATE_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/QEL/localservice"
  "$BUILD_DIR/qel-localservice" --port-file "$RUN_DIR/port" --state-dir "$STATE_DIR" &
  SERVICE_PID=$!
  trap 'kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true; rm -rf "$RUN_DIR"' EXIT
  for _ in $(seq 100); do
    [ -s "$RUN_DIR/port" ] && break
    kill -0 "$SERVICE_PID" 2>/dev/null || { echo "The local account service did not start." >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$RUN_DIR/port" ] || { echo "The local account service gave no port." >&2; exit 1; }
  export QEL_ACCOUNT_SERVICE_URL="http://127.0.0.1:$(cat "$RUN_DIR/port")"
  # The roll service follows the account service; the object store is the same program.
  export QEL_OBJECT_STORE_URL="${QEL_OBJECT_STORE_URL:-$QEL_ACCOUNT_SERVICE_URL}"
  echo "Local account service at $QEL_ACCOUNT_SERVICE_URL: sign in with any 11-digit number and the code printed here."
fi

RUN=("$BIN")
if [ "$STRICT" = 1 ]; then
  RUN=(env QEL_STRICT_THREADS=1 "LD_PRELOAD=$PWD/$BUILD_DIR/tests/libqel-strict.so${LD_PRELOAD:+:$LD_PRELOAD}" "$BIN")
fi

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting qel under xvfb-run (a virtual screen you cannot see)."
  xvfb-run -a -s "-screen 0 1600x1000x24" "${RUN[@]}" "$@" || status=$?
else
  "${RUN[@]}" "$@" || status=$?
fi
exit "$status"
