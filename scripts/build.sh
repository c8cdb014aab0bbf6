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
# first builds what zedevgrp.exe links (once; kept under build/win-deps),
# which says why on stderr when it fails.
case "$kind" in
  win32) bash scripts/win_deps.sh i686 >/dev/null ;;
  win64) bash scripts/win_deps.sh x86_64 >/dev/null ;;
esac
# Each step's output is kept in build/KIND.log; the configure step shows
# none of it unless it fails, the build all of it. When a step fails and its
# output went elsewhere than stderr (a caller may send it to /dev/null), the
# log's end is shown on stderr too, so that no failure goes unseen.
mkdir -p build
log=build/$kind.log
step() {  # step show|hide COMMAND...
  local show=$1 rc
  shift
  if [ "$show" = show ]; then
    "$@" 2>&1 | tee "$log" && rc=0 || rc=${PIPESTATUS[0]}
  else
    "$@" >"$log" 2>&1 && rc=0 || rc=$?
  fi
  [ "$rc" -ne 0 ] || return 0
  if [ "$show" = hide ] || [ "$(readlink /proc/$$/fd/1)" != "$(readlink /proc/$$/fd/2)" ]; then
    echo "build.sh: $kind: failed: $*; the end of its output:" >&2
    tail -n 40 "$log" >&2
  fi
  exit "$rc"
}
step hide cmake --preset "$kind" "$@"
step show cmake --build --preset "$kind"
