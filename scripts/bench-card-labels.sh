#!/usr/bin/env bash
# The name grouping ("文件名分组" → "直接分组") of FILES labelled pictures of KB
# each on an exFAT card image (mounted through FUSE on a loop device, as a
# card's exFAT reads on a desktop without the kernel driver), against the
# grouping's renames alone on the same card (and the same renames made to
# replace nothing: a look at each target first, all such a file system allows),
# and the grouping of the same pictures unlabelled. Goal: the labelled grouping within 2x of the plain
# renames. Medians of RUNS rounds, all alternating; each round puts the
# names back (the clean-up, or the renames back) before the next.
# Beside it, a browse mode's folder load of the labelled pictures (the listing
# and every file's tags) against the listing alone, and the tag copy of every
# picture (labels follow into the copies' folder) against the same copy of the
# unlabelled pictures; each round removes the copies.
# Needs root (a loop device), /dev/fuse, exfatprogs and exfat-fuse.
#   scripts/bench-card-labels.sh
#   FILES=2000 KB=20 RUNS=3 QEL_BUILD_DIR=build scripts/bench-card-labels.sh
# Work files live in $QEL_BUILD_DIR/bench-card-labels (removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
FILES="${FILES:-2000}"
KB="${KB:-20}"
RUNS="${RUNS:-3}"

cmake --build "$BUILD_DIR" --target bench_card_labels --parallel "${QEL_BUILD_JOBS:-2}" | grep -E "error|FAILED" || true
BENCH="$BUILD_DIR/bench/bench_card_labels"
WORK="$(realpath "$BUILD_DIR")/bench-card-labels"
CARD="$WORK/card"
mkdir -p "$CARD"
IMAGE="$WORK/card.img"
truncate -s "$(( (FILES * KB * 2 / 1024 + 64) ))M" "$IMAGE"
mkfs.exfat "$IMAGE" >/dev/null
DEVICE=$(losetup --find --show "$IMAGE")
mount.exfat-fuse "$DEVICE" "$CARD" >/dev/null
losetup -d "$DEVICE"  # let go once the card's file system closes it
cleanup() { umount "$CARD" 2>/dev/null || umount -l "$CARD"; rm -rf -- "$WORK"; }
trap cleanup EXIT

"$BENCH" generate "$CARD/labelled" --files "$FILES" --kb "$KB"
"$BENCH" generate "$CARD/unlabelled" --files "$FILES" --kb "$KB" --unlabelled
sync -f "$CARD"

seconds() { sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
expect="renamed=$FILES "
timed() {  # one run of the benchmark; its seconds, or the whole line when it did not do `expect`
  local line
  line=$("$BENCH" "$@" 2>&1 >/dev/null | grep RESULT) || true
  grep -q -- "$expect" <<<"$line" || { echo "bench_card_labels $*: $line" >&2; exit 1; }
  seconds <<<"$line"
}

plain=(); safe=(); labelled=(); unlabelled=(); cleanup_runs=()
listing=(); load=(); copy_plain=(); copy_labelled=()
for run in $(seq "$RUNS"); do
  expect="renamed=$FILES "
  plain+=("$(timed rename "$CARD/labelled")")
  timed unrename "$CARD/labelled" >/dev/null
  safe+=("$(timed safe "$CARD/labelled")")
  timed unrename "$CARD/labelled" >/dev/null
  labelled+=("$(timed group "$CARD/labelled")")
  cleanup_runs+=("$(timed clean "$CARD/labelled")")
  unlabelled+=("$(timed group "$CARD/unlabelled")")
  timed clean "$CARD/unlabelled" >/dev/null
  expect="listed=$FILES labelled=0 "
  listing+=("$(timed list "$CARD/labelled")")
  expect="listed=$FILES labelled=$FILES "
  load+=("$(timed load "$CARD/labelled")")
  expect="copied=$FILES "
  copy_plain+=("$(timed tagcopy "$CARD/unlabelled")")
  copy_labelled+=("$(timed tagcopy "$CARD/labelled")")
  rm -rf -- "$CARD/unlabelled_copy" "$CARD/labelled_copy"
done

p=$(printf "%s\n" "${plain[@]}" | median)
q=$(printf "%s\n" "${safe[@]}" | median)
l=$(printf "%s\n" "${labelled[@]}" | median)
u=$(printf "%s\n" "${unlabelled[@]}" | median)
c=$(printf "%s\n" "${cleanup_runs[@]}" | median)
ls_=$(printf "%s\n" "${listing[@]}" | median)
ld=$(printf "%s\n" "${load[@]}" | median)
cp_=$(printf "%s\n" "${copy_plain[@]}" | median)
cl=$(printf "%s\n" "${copy_labelled[@]}" | median)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $FILES files of $KB KB on exFAT through FUSE; $RUNS rounds" >&2
printf "%-34s %9s %8s\n" "" seconds "/ plain"
printf "%-34s %9.3f %8s\n" "renames alone (rename(2))" "$p" "1.00"
printf "%-34s %9.3f %8.2f\n" "renames replacing nothing" "$q" "$(awk -v a="$q" -v b="$p" 'BEGIN {print a / b}')"
printf "%-34s %9.3f %8.2f\n" "grouping, labelled" "$l" "$(awk -v a="$l" -v b="$p" 'BEGIN {print a / b}')"
printf "%-34s %9.3f %8.2f\n" "grouping, unlabelled" "$u" "$(awk -v a="$u" -v b="$p" 'BEGIN {print a / b}')"
printf "%-34s %9.3f %8.2f\n" "clean-up, labelled" "$c" "$(awk -v a="$c" -v b="$p" 'BEGIN {print a / b}')"
printf "%-34s %9s %8s\n" "" seconds "/ plain"
printf "%-34s %9.3f %8s\n" "folder listing" "$ls_" "1.00"
printf "%-34s %9.3f %8.2f\n" "folder load, labelled" "$ld" "$(awk -v a="$ld" -v b="$ls_" 'BEGIN {print a / b}')"
printf "%-34s %9s %8s\n" "" seconds "/ plain"
printf "%-34s %9.3f %8s\n" "tag copy, unlabelled" "$cp_" "1.00"
printf "%-34s %9.3f %8.2f\n" "tag copy, labelled" "$cl" "$(awk -v a="$cl" -v b="$cp_" 'BEGIN {print a / b}')"
awk -v a="$l" -v b="$p" 'BEGIN { r = a / b; printf "goal: labelled grouping within 2x of the renames: %.2fx, %s\n", r, (r <= 2 ? "met" : "NOT met") }'
