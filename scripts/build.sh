#!/usr/bin/env bash
# Configures and builds one of the project's builds under build/:
#   native  the codec, the plug-in over stand-ins, tools, tests (Linux)
#   win32   zedevGRP.spi, the host program and the Windows tests
#   win64   zedevGRP.sph (64-bit, with the wide-path entry points), the host
#           program and the Windows tests
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: build.sh native|win32|win64 [cmake options...]}
shift
case "$kind" in
  native) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  win32) args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release) ;;
  win64) args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "unknown build: $kind" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "build/$kind"
