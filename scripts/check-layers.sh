#!/usr/bin/env bash
# What the linker cannot see about the layers of src/. The engine library
# links no Qt Widgets, so a widget used in it fails its tests' link; this
# script checks the rest, in three halves:
#  - includes (check-layers-includes.pl): our headers are included as
#    "folder/File.h"; the engine never includes a view (browse/, ui/, the
#    shell files of app/, any views/ folder) nor a Qt Widgets header; inside
#    the engine, includes point down (platform, core, state/, services, the
#    subsystems); the platform's private headers (*Private.h) are included by
#    platform/ alone; the views' kit (ui/) includes no other view, only the
#    shell includes the shell, and no two folders include each other through
#    any chain;
#  - work (check-layers-work.pl), by spelling: work leaves the GUI thread only
#    through Background (platform/), on a named lane: outside platform/
#    nothing starts a pool's work, holds or makes a pool or a thread, uses
#    Qt's shared pool, a null pool or QtConcurrent, or blocks on a queued
#    call; only the files listed there include a thread header; views start
#    no work, neither through Background nor through an engine function that
#    runs any body it is handed;
#  - types (check-layers-types.pl), given a build folder (its
#    compile_commands.json): the same starts and threads by type, no body a
#    view writes runs on a worker by any way it follows there, views touch no
#    file (open, read, write, list, watch or ask the disk about one, also
#    through an engine function listed as reading the disk where it is
#    called): they ask the engine, which does it on its workers; and views
#    neither wait nor run a nested event loop.
# Usage: check-layers.sh [SRC [BUILD]]. ctest runs it as the test "layers".
# Prints every offending line and exits 1 when there is one (2 when a half
# cannot run).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
src="${1:-$here/../src}"
build=""
[ -n "${2:-}" ] && { build="$(cd "$2" && pwd)" || exit 2; }
cd "$src" || exit 2

files=$(find . \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)
# shellcheck disable=SC2086 # one word a file
perl "$here/check-layers-includes.pl" . $files
include_bad=$?
# shellcheck disable=SC2086
perl "$here/check-layers-work.pl" . $files
work_bad=$?
types_bad=0
if [ -n "$build" ]; then
  perl "$here/check-layers-types.pl" . "$build"
  types_bad=$?
fi
[ "$work_bad" = 0 ] && [ "$types_bad" = 0 ] && echo "layers: no work started by hand"
[ "$types_bad" -gt 1 ] && exit "$types_bad"
exit $((include_bad || work_bad || types_bad))
