#!/usr/bin/env bash
# Another program's busy cards, for running the card tests beside them: exFAT
# images through FUSE on loop devices, written to without pause until stopped.
# Needs root, exfatprogs and exfat-fuse. Everything lives in one temporary
# folder; at the end every card is unmounted, its loop device let go and the
# folder removed.
#   bash scripts/busy-cards.sh [cards] [MB per card]     (default: 3 cards of 64 MB)
# Stop it with Ctrl+C or a TERM to its process.
#
# A writer rewrites 1 MB files, never more of them than half its card holds,
# and stops when its card is no longer mounted: it can neither fill its card
# nor write a byte to the machine's own disk.
set -euo pipefail
cards="${1:-3}"
size="${2:-64}"
[ "$size" -ge 4 ] || { echo "a card needs at least 4 MB" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/qel-busy-cards.XXXXXX")"
pids=()
devices=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for mnt in "$work"/mnt*; do
    mountpoint -q "$mnt" 2>/dev/null || continue
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  done
  # A device whose mount failed, or one a lazy unmount has not let go yet.
  for dev in "${devices[@]}"; do
    losetup -j "$work/${dev##*:}" 2>/dev/null | grep -q "^${dev%%:*}:" && losetup -d "${dev%%:*}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

files=$((size / 2))
for i in $(seq 1 "$cards"); do
  img="card$i.img"
  mnt="$work/mnt$i"
  mkdir -p "$mnt"
  truncate -s "${size}M" "$work/$img"
  mkfs.exfat "$work/$img" >/dev/null
  # As other programs do it: find a device, then use the name printed.
  dev="$(losetup --find --show "$work/$img")"
  devices+=("$dev:$img")
  mount.exfat-fuse "$dev" "$mnt" >/dev/null
  losetup -d "$dev"  # autoclear: it goes with the mount
  (
    n=0
    while mountpoint -q "$mnt"; do
      # Unsynced writes: the card keeps dirty pages in flight all the time.
      dd if=/dev/urandom of="$mnt/f$((n % files))" bs=1M count=1 status=none 2>/dev/null || sleep 0.1
      n=$((n + 1))
    done
  ) &
  pids+=("$!")
done
echo "busy cards: $cards × ${size} MB under $work (pid $$)"
wait
