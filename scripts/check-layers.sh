#!/usr/bin/env bash
# What the linker cannot see about the layers of src/. The engine library
# links no Qt Widgets, so a widget used in it fails its tests' link; this
# script checks the rest:
#  - our headers are included as "folder/File.h": no <...> form, no "..",
#    no "./" (any of them would hide the real folder from the checks below);
#  - the engine never includes a view (browse/, ui/, the shell files of app/,
#    any views/ folder) nor a Qt Widgets header in any spelling;
#  - inside the engine, includes point down: platform, core, shared state
#    (state/), services, the subsystems;
#  - the views' kit (ui/) includes no other view, and only the shell
#    includes the shell;
#  - no two folders include each other, through any chain (a folder is a
#    top-level folder, its views/ folders apart; state/ on its own);
#  - work leaves the GUI thread only through Background (platform/), on a
#    named lane: outside platform/ nothing starts a pool's work, holds or
#    makes a pool or a thread, uses Qt's shared pool, a null pool or
#    QtConcurrent, or blocks on a queued call; only the files listed in
#    check-layers-work.pl include a thread header; views start no work at all,
#    neither through Background nor through an engine function that runs any
#    body it is handed (they ask their subsystem's engine for an operation).
# Given a build folder (its compile_commands.json), check-layers-types.pl also
# reads the AST of the files the spellings cannot settle: starts and threads
# by type, and views handing a body to an engine function that runs it on a
# worker.
# Usage: check-layers.sh [SRC [BUILD]]. ctest runs it as the test "layers".
# Prints every offending line and exits 1 when there is one.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
src="${1:-$here/../src}"
build=""
[ -n "${2:-}" ] && { build="$(cd "$2" && pwd)" || exit 2; }
cd "$src" || exit 2

# Every header of ours, for telling our includes from the system's.
find . -name '*.h' | sed 's|^\./||' | sort >"${TMPDIR:-/tmp}/qel-layers-headers.$$"
trap 'rm -f "${TMPDIR:-/tmp}/qel-layers-headers.$$"' EXIT

# How work leaves the GUI thread: read from whole files by its own script.
perl "$here/check-layers-work.pl" . $(find . \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)
work_bad=$?

grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' . |
  awk -v headers="${TMPDIR:-/tmp}/qel-layers-headers.$$" '
  function isView(path) {
    return path ~ /^(browse|ui)\// || path ~ /(^|\/)views\// || (path ~ /^app\/[^\/]+$/) || path == "main.cpp"
  }
  # The folder a file counts in for circles: its top-level folder, with a
  # subsystem\x27s views apart from its engine (the views stand above every
  # engine folder).
  function unit(path,   top) {
    if (path !~ /\//) return "."
    top = path
    sub(/\/.*/, "", top)
    return (path ~ /(^|\/)views\// && top != "browse" && top != "ui" && top != "app") ? top "/views" : top
  }
  BEGIN {
    while ((getline h < headers) > 0) ours[h] = 1
    allow["platform/"] = "platform/"
    allow["core/"] = "platform/ core/"
    allow["state/"] = "platform/ core/ state/"
    allow["services/"] = "platform/ core/ state/ services/"
    bad = 0
  }
  {
    line = $0
    split(line, parts, ":")
    file = substr(parts[1], 3)
    num = parts[2]
    inc = line
    sub(/^[^:]*:[^:]*:/, "", inc)
    angle = (inc ~ /include[[:space:]]*</)
    sub(/^[^<"]*[<"]/, "", inc)
    sub(/[>"].*$/, "", inc)
    where = "src/" file ":" num ": "
    if (inc ~ /(^|\/)\.\.?\//) { print where "\"" inc "\": write our headers from src/, without . or .."; bad = 1; next }
    if (angle && (inc in ours)) { print where "<" inc ">: our headers are included with quotes"; bad = 1; next }
    if (!isView(file) && (inc ~ /^QtWidgets(\/|$)/ || inc ~ /^Q(Widget|Application|MessageBox|Dialog|FileDialog|Label|PushButton|AbstractScrollArea|ScrollArea|LineEdit|[HV]?BoxLayout|GridLayout|Menu|Style)$/)) {
      print where "<" inc ">: a widget header in the engine"; bad = 1; next
    }
    if (!(inc in ours)) next
    if (!isView(file) && isView(inc)) { print where "includes the view \"" inc "\" from the engine"; bad = 1; next }
    rule = ""
    for (p in allow) if (index(file, p) == 1) rule = allow[p]
    if (rule != "") {
      ok = 0
      n = split(rule, prefixes, " ")
      for (i = 1; i <= n; i++) if (index(inc, prefixes[i]) == 1) ok = 1
      if (!ok) { print where "includes \"" inc "\" (a higher layer)"; bad = 1; next }
    }
    if (file ~ /^ui\// && isView(inc) && inc !~ /^ui\//) { print where "the views\x27 kit includes the view \"" inc "\""; bad = 1; next }
    if (inc ~ /^app\/[^\/]+$/ && file !~ /^app\/[^\/]+$/ && file != "main.cpp") { print where "includes the shell \"" inc "\""; bad = 1; next }
    a = unit(file); b = unit(inc)
    if (a != b && a != "." && !((a SUBSEP b) in edge)) { edge[a, b] = where "includes \"" inc "\""; units[a] = 1; units[b] = 1 }
  }
  END {
    # Which folders reach which (Warshall), then every edge that closes a circle.
    for (k in edge) reach[k] = 1
    for (m in units) for (i in units) if ((i, m) in reach) for (j in units) if ((m, j) in reach) reach[i, j] = 1
    for (k in edge) {
      split(k, ab, SUBSEP)
      if ((ab[2], ab[1]) in reach) {
        print edge[k] " — a circle: " ab[2] " leads back to " ab[1]
        bad = 1
      }
    }
    if (!bad) print "layers: every include points down"
    exit bad
  }'
include_bad=$?
types_bad=0
if [ -n "$build" ]; then
  perl "$here/check-layers-types.pl" . "$build"
  types_bad=$?
fi
[ "$work_bad" = 0 ] && [ "$types_bad" = 0 ] && echo "layers: no work started by hand"
exit $((include_bad || work_bad || types_bad))
