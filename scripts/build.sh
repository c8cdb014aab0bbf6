#!/usr/bin/env bash
# Configures and builds one of the project's builds under build/:
#   native  the codec, the plug-in over stand-ins, tools, tests (Linux)
#   win32   zedevGRP.spi, zedevGRPthumb.dll, zedevgrp.exe, the host program
#           and the Windows tests
#   win64   zedevGRP.sph (64-bit, with the wide-path entry points),
#           zedevGRPthumb.dll, zedevgrp.exe, the host program and the
#           Windows tests
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: build.sh native|win32|win64 [cmake options...]}
shift
# The builds are the configure presets of CMakePresets.json. A Windows build
# first builds what zedevgrp.exe links (once; kept under build/win-deps).
case "$kind" in
  win32) bash scripts/win_deps.sh i686 >/dev/null ;;
  win64) bash scripts/win_deps.sh x86_64 >/dev/null ;;
esac
cmake --preset "$kind" "$@" >/dev/null
cmake --build --preset "$kind"
