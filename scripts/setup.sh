#!/usr/bin/env bash
# Installs what building and testing zedevGRP needs, on Debian or Ubuntu:
# the native toolchain and libraries, mingw-w64 for the Windows builds, Wine
# to run them, emscripten, Chromium and Firefox for the browser page,
# Python's build and test modules for the Python package, and the release
# tools. Installs only what is missing; safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev libpng-dev libstb-dev
  gcc-mingw-w64-i686 g++-mingw-w64-i686 gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64
  mingw-w64-tools libz-mingw-w64-dev wine wine32:i386 wine64 wixl msitools faketime
  emscripten chromium firefox-esr
  python3-pybind11 pybind11-dev python3-numpy python3-pil python3-pytest python3-build
  python3-venv python3-setuptools python3-wheel python3-pip
  libdeflate-dev zip unzip shared-mime-info xdg-utils man-db
  dpkg-dev libglib2.0-bin bash-completion
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  # A package whose triggers another dpkg run has yet to process is installed.
  case "$status" in
    "install ok installed" | "install ok triggers-pending" | "install ok triggers-awaited") ;;
    *) missing+=("$p") ;;
  esac
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# Debian's source packages, for the libraries scripts/win_deps.sh builds for
# zedevgrp.exe (apt-get source needs a deb-src entry).
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "setup: adding Debian's source packages to apt"
  "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zedevgrp-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${sudo_cmd[@]}" apt-get update -qq
fi

# Create the Wine prefix once, before anything runs in parallel under it.
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
  echo "setup: creating the Wine prefix"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
