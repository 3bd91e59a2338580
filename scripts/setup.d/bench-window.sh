#!/usr/bin/env bash
# The Debian packages of the held-key benchmark on the real window
# (scripts/bench-window.sh): a virtual X server, the X client libraries its
# Python harness drives through ctypes (XTest for the keys, XShm for the
# grabs), the X tools to look at that screen, and djpeg for the floor.
# Run by scripts/setup.sh; QEL_SETUP_SKIP_PACKAGES=1 leaves them alone.
set -euo pipefail
[ "${QEL_SETUP_SKIP_PACKAGES:-0}" = 1 ] && exit 0
PACKAGES=(xvfb libx11-6 libxtst6 libxext6 x11-utils libjpeg-turbo-progs python3)
installed=" $(dpkg-query -W -f='${Package}=${db:Status-Status} ' "${PACKAGES[@]}" 2>/dev/null || true) "
missing=()
for pkg in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $pkg=installed "* ]] || missing+=("$pkg")
done
[ "${#missing[@]}" -eq 0 ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
