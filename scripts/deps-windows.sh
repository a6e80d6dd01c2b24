#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its Wine tests need, when any of them
# is missing: the MinGW-w64 cross compilers (posix thread model), Wine, the tools that
# unpack Debian source packages, the header-only libraries' headers, and tinyproxy (the
# proxy of the self-update test under Wine). Safe to run again.
set -euo pipefail

PACKAGES=(
  cmake ninja-build make pkg-config ca-certificates
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 xvfb xauth tinyproxy
  dpkg-dev xz-utils patch autoconf automake libtool
  nlohmann-json3-dev libtomlplusplus-dev
  g++ libbrotli-dev file
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
