#!/usr/bin/env bash
# Installs the Debian packages the launcher needs to build, run and be tested, when any
# of them is missing. Safe to run again.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libsodium-dev
  libqrcodegencpp-dev libbrotli-dev libcpp-httplib-dev libssl-dev zlib1g-dev
  libgtest-dev libexpat1-dev
  xvfb xauth x11-utils imagemagick fonts-noto-cjk util-linux
  zbar-tools librsvg2-bin
  chromium tinyproxy curl jq
  xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm run the page's browser tests. A machine may carry them from another
# source (whose nodejs package bundles npm and conflicts with Debian's npm): only a machine
# without the commands gets Debian's packages.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
