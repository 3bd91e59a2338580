#!/usr/bin/env bash
# Installs every Debian package that building, testing and running qel needs.
# Safe to run again: apt-get skips what is already installed.
# The extras in setup.d/ (the city list, the vision models) are optional: one
# that cannot finish says why and the set-up goes on without it.
# QEL_SETUP_SKIP_PACKAGES=1 leaves the Debian packages alone (the tests run the
# extras this way).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential clang cmake ninja-build pkg-config ccache git lld
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  qt6-charts-dev qt6-positioning-dev qtkeychain-qt6-dev libqt6svg6 qt6-translations-l10n
  # platform stand-ins
  libplist-dev libexiv2-dev libraw-dev libheif-dev libheif1 libde265-0
  libsqlite3-dev libqrencode-dev libudev-dev libicu-dev
  # vision
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  libopencv-core-dev libopencv-imgproc-dev libopencv-dnn-dev opencv-doc  # the modules the code links, not all of OpenCV
  python3 python3-onnx python3-numpy
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libtiff-dev libvips-tools libjpeg-turbo-progs dosfstools strace exiv2
  exfatprogs exfat-fuse  # a card's exFAT through FUSE: the label tests and the card benchmark (skipped without)
  libfuse3-dev  # a slow disk through FUSE: the local service's slow temporary folder test (skipped without)
  librapidcheck-dev sqlite3  # the stores' model-based random test: its sequences, and another program reading fav.db
  python3-lunardate
  # running without a desktop, fonts and icons
  xvfb xauth dbus fonts-noto-cjk fonts-noto-color-emoji adwaita-icon-theme hicolor-icon-theme
)

export DEBIAN_FRONTEND=noninteractive
if [ "${QEL_SETUP_SKIP_PACKAGES:-0}" != 1 ]; then
  # Only what is missing goes to the network: a machine that has every package
  # skips apt-get (its index update alone can take minutes).
  installed=" $(dpkg-query -W -f='${Package}=${db:Status-Status} ' "${PACKAGES[@]}" 2>/dev/null || true) "
  missing=()
  for pkg in "${PACKAGES[@]}"; do
    [[ "$installed" == *" $pkg=installed "* ]] || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  # npm ships with the machine's Node.js; Debian's npm conflicts with that one.
  # Only the optional downloads need it: without it they say so and are left out.
  if ! command -v npm >/dev/null 2>&1; then
    $SUDO apt-get install -y --no-install-recommends nodejs npm ||
      echo "setup: nodejs/npm could not be installed; the optional downloads will be left out" >&2
  fi
fi

# Optional extra installers (models etc.) live beside this script.
for extra in "$(dirname "$0")"/setup.d/*.sh; do
  [ -e "$extra" ] || continue
  status=0
  bash "$extra" || status=$?
  [ "$status" -eq 0 ] || echo "setup: ${extra##*/} did not finish (status $status); going on without it" >&2
done
echo "setup: done"
