#!/usr/bin/env bash
# What the linker cannot see about the layers of src/. The engine library
# links no Qt Widgets, so a widget used in it fails its tests' link; this
# script checks the rest, in three halves:
#  - includes (check-layers-includes.pl): our headers are included as
#    "folder/File.h"; the engine never includes a view nor a Qt Widgets
#    header; inside the engine, includes point down; the platform's private
#    headers stay in platform/; no two folders include each other through any
#    chain; and a view includes only what a view may (the lists in
#    CheckLayers.pm), through any chain of our headers;
#  - work (check-layers-work.pl), by text: nothing blocks on a queued call, a
#    view runs no nested event loop, and calls no engine function that runs
#    whatever body it is handed;
#  - symbols (check-layers-symbols.pl), given the build folder with its
#    libraries built: what a view's compiled code calls (no file by its path,
#    no other program, no network or bus, no thread, no wait), and that the
#    engine makes no thread of its own.
# Usage: check-layers.sh [SRC [BUILD]]. ctest runs it as the test "layers".
# Prints every offending line and exits 1 when there is one (2 when a half
# cannot run).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
src="${1:-$here/../src}"
build=""
[ -n "${2:-}" ] && { build="$(cd "$2" && pwd)" || exit 2; }
cd "$src" || exit 2
# Qt's headers as the build finds them (a class's module is the folder that
# holds its header); without a build, where qtpaths6 says.
if [ -n "$build" ] && [ -z "${QEL_QT_HEADERS:-}" ]; then
  QEL_QT_HEADERS=$(perl -ne 'print $1 and exit if m{-(?:isystem|I)\s*(\S+)/QtCore\b}' "$build/compile_commands.json" 2>/dev/null)
  export QEL_QT_HEADERS
fi

files=$(find . \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)
# The halves side by side, each saying its findings in turn.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck disable=SC2086 # one word a file
perl "$here/check-layers-includes.pl" . $files >"$out/includes" 2>&1 &
includes=$!
# shellcheck disable=SC2086
perl "$here/check-layers-work.pl" . $files >"$out/work" 2>&1 &
work=$!
symbols_bad=0
if [ -n "$build" ]; then
  perl "$here/check-layers-symbols.pl" . "$build" >"$out/symbols" 2>&1
  symbols_bad=$?
fi
wait "$includes"
include_bad=$?
wait "$work"
work_bad=$?
cat "$out/includes" "$out/work" "$out"/symbols 2>/dev/null
[ "$symbols_bad" -gt 1 ] && exit "$symbols_bad"
exit $((include_bad || work_bad || symbols_bad))
