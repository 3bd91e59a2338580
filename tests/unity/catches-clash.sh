#!/usr/bin/env bash
# The one-batch check on small planted libraries, one row each: two files
# that hold the same file-local name fail (a redefinition, and an ambiguity
# that a file-scope `using namespace` carries into a later file); files whose
# file-local names differ pass, and so does a file compiled alone for a
# definition of its own, which the check sets around that file only.
# Usage: catches-clash.sh CHECK-UNITY.PY COMPILER
set -u
check="$1"
cxx="${2:-c++}"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
bad=0

# plant NAME WANT A-TEXT B-TEXT [ALONE-TEXT]: a library of a batch holding
# a.cpp and b.cpp (and alone.cpp compiled by itself with -DALONE_ONLY=1);
# WANT is the check's exit status.
plant() {
  local dir="$root/$1" want="$2"
  mkdir -p "$dir/build/CMakeFiles/plant.dir/Unity"
  printf '%s\n' "$3" >"$dir/a.cpp"
  printf '%s\n' "$4" >"$dir/b.cpp"
  printf '#include "%s"\n' "$dir/a.cpp" "$dir/b.cpp" >"$dir/build/CMakeFiles/plant.dir/Unity/unity_0_cxx.cxx"
  local entries
  entries=$(printf '{"directory": "%s", "command": "%s -std=c++20 -o CMakeFiles/plant.dir/Unity/unity_0_cxx.cxx.o -c %s", "file": "%s"}' \
    "$dir/build" "$cxx" "$dir/build/CMakeFiles/plant.dir/Unity/unity_0_cxx.cxx" "$dir/build/CMakeFiles/plant.dir/Unity/unity_0_cxx.cxx")
  if [ -n "${5:-}" ]; then
    printf '%s\n' "$5" >"$dir/alone.cpp"
    entries="$entries, $(printf '{"directory": "%s", "command": "%s -std=c++20 -DALONE_ONLY=1 -o CMakeFiles/plant.dir/alone.cpp.o -c %s", "file": "%s"}' \
      "$dir/build" "$cxx" "$dir/alone.cpp" "$dir/alone.cpp")"
  fi
  printf '[%s]\n' "$entries" >"$dir/build/compile_commands.json"
  python3 "$check" "$dir/build" plant >"$dir/out" 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "row $1: the check answered $got, not $want:"
    cat "$dir/out"
    bad=1
  elif [ "$want" = 1 ] && ! grep -q "error:" "$dir/out"; then
    echo "row $1: failed without the compiler's messages:"
    cat "$dir/out"
    bad=1
  fi
}

plant same_helper 1 \
  'namespace { int fileIn(int x) { return x; } }  int a() { return fileIn(1); }' \
  'namespace { int fileIn(int x) { return x + 1; } }  int b() { return fileIn(2); }'
plant same_constant 1 \
  'static constexpr int kPadding = 4;  int a() { return kPadding; }' \
  'namespace { constexpr double kPadding = 8; }  double b() { return kPadding; }'
plant using_reaches_later_file 1 \
  'namespace Style { inline int blue() { return 1; } }  using namespace Style;  int a() { return blue(); }' \
  'namespace Other { inline int blue() { return 2; } }  using namespace Other;  int b() { return blue(); }'
plant distinct_names 0 \
  'namespace { int aFileIn(int x) { return x; } }  int a() { return aFileIn(1); }' \
  'namespace { int bFileIn(int x) { return x; } }  int b() { return bFileIn(2); }'
plant alone_keeps_its_definition 0 \
  'int a() { return 1; }' \
  'int b() {
#ifdef ALONE_ONLY
  return undeclared;
#endif
  return 2; }' \
  'static_assert(ALONE_ONLY == 1);  int c() { return 3; }'

[ "$bad" = 0 ] && echo "unity check: every planted clash caught, every clean library passed"
exit "$bad"
