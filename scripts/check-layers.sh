#!/usr/bin/env bash
# Checks that #include "..." lines in src/ never point to a higher layer.
# Layers, lowest first: platform, core, shared state (app/state, with the
# records of analysis/), services, shared widgets (ui), the subsystems' views,
# the shell (app/). Run from anywhere; ctest runs it as the test "layers".
# Prints every offending line and exits 1 when there is one.
set -u
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
cd "$src" || exit 2

{
  grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . |
    sed 's/^/Q /'
  # The lower layers hold no widgets (platform links no Qt Widgets at all).
  grep -rnE --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtWidgets/|Q(Widget|Application|MessageBox|Dialog|FileDialog|Label|PushButton|AbstractScrollArea|ScrollArea|LineEdit|[HV]?BoxLayout|GridLayout|Menu|Style)>)' \
    platform core app/state 2>/dev/null | sed 's/^/W .\//'
} | awk '
  BEGIN {
    # folder prefix -> folders its files may include from
    allow["platform/"] = "platform/"
    allow["core/"] = "platform/ core/"
    allow["app/state/"] = "platform/ core/ app/state/ analysis/"
    allow["services/"] = "platform/ core/ app/state/ analysis/ services/"
    allow["ui/"] = "platform/ core/ app/state/ services/ ui/"
    bad = 0
  }
  {
    kind = $1
    rest = substr($0, 3)
    split(rest, parts, ":")
    file = substr(parts[1], 3)
    num = parts[2]
    if (kind == "W") {
      print "src/" file ":" num ": a widget header below the views"
      bad = 1
      next
    }
    inc = rest
    sub(/^[^"]*"/, "", inc)
    sub(/".*$/, "", inc)
    if (index(inc, "/") == 0) next  # a header beside the file
    rule = ""
    for (p in allow) if (index(file, p) == 1) rule = allow[p]
    ok = 0
    if (rule != "") {
      n = split(rule, prefixes, " ")
      for (i = 1; i <= n; i++) if (index(inc, prefixes[i]) == 1) ok = 1
    } else {
      # Views and subsystems may use anything but the shell.
      ok = !(index(inc, "app/") == 1 && index(inc, "app/state/") != 1 && index(file, "app/") != 1 && file != "main.cpp")
    }
    if (!ok) {
      print "src/" file ":" num ": includes \"" inc "\" (a higher layer)"
      bad = 1
    }
  }
  END {
    if (!bad) print "layers: every include points down"
    exit bad
  }'
