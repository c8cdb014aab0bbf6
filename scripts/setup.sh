#!/usr/bin/env bash
# Installs what building and testing zedevGRP needs, on Debian or Ubuntu,
# in parts, so that each quick start installs only what it uses:
#   bash scripts/setup.sh [PART...]   PART: native, windows, web, python,
#                                     release, desktop; none given: all of them
#   bash scripts/setup.sh --list [PART...]   the packages, one a line
# native is the toolchain and libraries of the native build (and ImageMagick,
# whose edits a round-trip test takes back), windows mingw-w64, Wine, Xvfb for
# the preview pane's tests, what zedevgrp.exe's libraries are built with from Debian's source
# packages (the deb-src entry of the running release is added with this part)
# and the MSI tools, web emscripten, npm and the browsers, python the compiler
# and Python's build and test modules, release the tools that make and check
# the packages, desktop the hosts the Linux plug-ins serve (Qt5, Qt6, KIO's
# thumbnailer on Frameworks 5 or 6, GIMP 2.10 or 3) and lintian.
# Works on Debian 12 and 13 alike: where releases name a package differently,
# the part lists the names as A|B and the first one the release has is taken.
# Installs only what is missing; safe to run again.
set -euo pipefail

# Each part's Debian packages. Add new ones to the part that needs them.
declare -A parts=(
  [native]="cmake ninja-build g++ g++-multilib clang libclang-rt-dev libgtest-dev libbenchmark-dev
            libpng-dev zlib1g-dev libstb-dev libdeflate-dev imagemagick"
  [windows]="cmake ninja-build gcc-mingw-w64-i686 g++-mingw-w64-i686 gcc-mingw-w64-x86-64
             g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev dpkg-dev make
             wine wine32:i386 wine64 wixl msitools faketime xvfb xauth"
  [web]="emscripten npm chromium firefox-esr"
  [python]="g++ python3-pybind11 pybind11-dev python3-numpy python3-pil python3-pytest
            python3-build python3-venv python3-setuptools python3-wheel python3-pip strace"
  [release]="zip unzip file shared-mime-info xdg-utils man-db dpkg-dev libglib2.0-bin bash-completion"
  [desktop]="qtbase5-dev qt6-base-dev libkf6kio-dev|libkf5kio-dev extra-cmake-modules kio-extras
             gimp libgimp-3.0-dev|libgimp2.0-dev pkg-config lintian"
)
all_parts=(native windows web python release desktop)

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${all_parts[@]}")
packages=()
for part in "${chosen[@]}"; do
  if [ -z "${parts[$part]+set}" ]; then
    echo "setup: unknown part $part (the parts: ${all_parts[*]})" >&2
    exit 2
  fi
  read -ra words <<<"$(echo ${parts[$part]})"
  packages+=("${words[@]}")
done
windows=0
for part in "${chosen[@]}"; do [ "$part" != windows ] || windows=1; done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

installed() {  # installed PACKAGE: whether dpkg has it
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
  # A package whose triggers another dpkg run has yet to process is installed.
  case "$status" in
    "install ok installed" | "install ok triggers-pending" | "install ok triggers-awaited") return 0 ;;
    *) return 1 ;;
  esac
}
offered() {  # offered PACKAGE: whether apt can install it
  local policy
  policy=$(apt-cache policy "$1" 2>/dev/null)
  grep -q '^ *Candidate: [^(]' <<<"$policy"
}

# A choice A|B is the first of its names already installed, else the first
# the release offers (after one apt-get update, when none is offered yet).
updated=0
choose() {  # choose A|B...: sets `choice`
  local name attempt
  local -a names
  IFS='|' read -ra names <<<"$1"
  for name in "${names[@]}"; do
    if installed "$name"; then choice=$name; return; fi
  done
  for attempt in 1 2; do
    for name in "${names[@]}"; do
      if offered "$name"; then choice=$name; return; fi
    done
    [ "$updated" = 0 ] || break
    "${sudo_cmd[@]}" apt-get update -qq >&2
    updated=1
  done
  echo "setup: this release offers none of ${names[*]}" >&2
  exit 1
}
resolved=()
for p in "${packages[@]}"; do
  # A Node.js from elsewhere brings its own npm, and conflicts with Debian's.
  [ "$p" != npm ] || ! command -v npm >/dev/null || continue
  choice=$p
  [[ $p != *"|"* ]] || choose "$p"
  resolved+=("$choice")
done
packages=("${resolved[@]}")
if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}" | sort -u
  exit 0
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$windows" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# Debian's source packages of the running release, for the libraries
# scripts/win_deps.sh builds for zedevgrp.exe (apt-get source needs a deb-src
# entry), so that zedevgrp.exe links the same versions as the native build.
if [ "$windows" = 1 ]; then
  . /etc/os-release
  codename=${VERSION_CODENAME:?setup: /etc/os-release names no release}
  source_lists=$(grep -rlsE '^Types:.*deb-src|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/ || true)
  if [ -z "$source_lists" ] ||
     ! grep -qsE "^deb-src .* $codename( |$)|^Suites:.*\b$codename\b" $source_lists; then
    echo "setup: adding the source packages of $ID $codename to apt"
    if [ "$ID" = ubuntu ]; then
      entries="Types: deb-src
URIs: http://archive.ubuntu.com/ubuntu
Suites: $codename $codename-updates $codename-security
Components: main universe
Signed-By: /usr/share/keyrings/ubuntu-archive-keyring.gpg"
    else
      entries="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    fi
    echo "$entries" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zedevgrp-src.sources >/dev/null
    "${sudo_cmd[@]}" apt-get update -qq
  fi
fi

# Create the Wine prefix once, before anything runs in parallel under it.
if [ "$windows" = 1 ]; then
  export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
    echo "setup: creating the Wine prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
fi
