#!/usr/bin/env bash
# Another program's busy cards, for running the card tests beside them: exFAT
# images through FUSE on loop devices, written to without pause (files made,
# the card filled, emptied, again) until stopped. Needs root, exfatprogs and
# exfat-fuse. Everything lives in one temporary folder, unmounted and removed
# at the end.
#   bash scripts/busy-cards.sh [cards] [MB per card]     (default: 3 cards of 64 MB)
# Stop it with Ctrl+C or a TERM to its process.
set -euo pipefail
cards="${1:-3}"
size="${2:-64}"
work="$(mktemp -d "${TMPDIR:-/tmp}/qel-busy-cards.XXXXXX")"
pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for mnt in "$work"/mnt*; do
    [ -d "$mnt" ] && umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

for i in $(seq 1 "$cards"); do
  img="$work/card$i.img"
  mnt="$work/mnt$i"
  mkdir -p "$mnt"
  truncate -s "${size}M" "$img"
  mkfs.exfat -q "$img" >/dev/null 2>&1 || mkfs.exfat "$img" >/dev/null
  # As other programs do it: find a device, then use the name printed.
  dev="$(losetup --find --show "$img")"
  mount.exfat-fuse "$dev" "$mnt" >/dev/null
  losetup -d "$dev"  # goes with the mount
  (
    n=0
    while :; do
      # Unsynced writes: the cards keep dirty pages in flight all the time.
      if ! dd if=/dev/urandom of="$mnt/f$((n % 64))" bs=1M count=4 status=none 2>/dev/null; then
        rm -f "$mnt"/f*
      fi
      n=$((n + 1))
    done
  ) &
  pids+=("$!")
done
echo "busy cards: $cards × ${size} MB under $work (pid $$)"
wait
