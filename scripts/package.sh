#!/usr/bin/env bash
# Builds the Windows release: zedevGRP.spi and zedevGRP.sph, checked by the
# module-file tests under Wine, packed with zedevgrp.exe (64-bit), the
# read-me texts, the licence and their checksums into
# dist/zedevGRP-<version>-windows.zip (scripts/make_zip.sh, which makes it
# reproducible); and the per-user installer dist/zedevGRP-<version>-windows.msi
# and, for all users, dist/zedevGRP-<version>-windows-allusers.msi
# (scripts/make_msi.sh). Prints the installers' paths, then the zip's on the
# last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh native windows release
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

for kind in win32 win64; do
  bash scripts/build.sh "$kind" >/dev/null
  # One Wine start for the four tests (ctest would start one for each).
  if ! log=$(cd "build/$kind/tests/win" && wine win_tests.exe --gtest_filter='ModuleFile.*' 2>&1) \
      || ! grep -q '^\[  PASSED  \] [1-9]' <<<"$log"; then
    printf '%s\n' "$log" >&2
    echo "package: the module-file tests of build/$kind failed" >&2
    exit 1
  fi
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
[ -n "$version" ] || { echo "package: build/win32 is not configured" >&2; exit 1; }
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}
mkdir -p dist
SOURCE_DATE_EPOCH=$epoch bash scripts/make_msi.sh "$root/dist/zedevGRP-$version-windows.msi"
SOURCE_DATE_EPOCH=$epoch bash scripts/make_msi.sh --machine "$root/dist/zedevGRP-$version-windows-allusers.msi"
SOURCE_DATE_EPOCH=$epoch bash scripts/make_zip.sh "$root/dist/zedevGRP-$version-windows.zip"
