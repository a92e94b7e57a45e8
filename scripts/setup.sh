#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Quiet when nothing is missing.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ pkg-config ccache clang libclang-rt-14-dev
  qt6-base-dev qt6-image-formats-plugins
  libgdcm-dev libjpeg62-turbo-dev libtiff-dev libpng-dev zlib1g-dev
  libsqlite3-dev libopenjp2-7-dev libcurl4-openssl-dev libzip-dev
  libisoburn-dev libburn-dev xorriso libsane-dev sane-utils
  dcmtk libdcmtk-dev dicom3tools orthanc python3-pydicom python3-numpy libxml2-utils
  python3-aiosmtpd python3-twisted zip unzip
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fonts-dejavu-core libxkbcommon-dev
  nettle-dev libopenjp2-tools libtiff-tools sqlite3 xvfb xauth x11-apps imagemagick
  libjpeg-turbo-progs desktop-file-utils libglib2.0-bin xdotool openbox fluxbox x11-utils
  systemd ffmpeg poppler-utils xdg-utils wamerican wngerman qt6-translations-l10n
  tesseract-ocr tesseract-ocr-tha tesseract-ocr-ell tesseract-ocr-rus
  # Thai letters have no glyphs in DejaVu or Liberation: without a Thai font the page printed,
  # the corner text and the forms draw a Thai name as boxes.
  fonts-tlwg-loma-ttf
  # Nor Chinese, Japanese or Korean letters: a small font with all three.
  fonts-wqy-microhei
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The test archive's package brings a system service: the tests start their own instances, so
# no service may start at install time.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
