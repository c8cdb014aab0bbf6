#!/bin/sh
# Thumbnails of 256 px as the Explorer handler and `zedevgrp thumbnail` make
# them, against the ways they were made before and the floor of reading the
# file (bench/thumbnail_bench.cpp): natively from the bench preset, then the
# 64-bit Windows build under Wine.
#   bench/run_thumbnail_bench.sh [rounds]
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh native windows
cmake --preset bench >/dev/null
cmake --build --preset bench --target thumbnail_bench >/dev/null
echo "== native"
build/bench/bench/thumbnail_bench "${1:-31}"
bash scripts/build.sh win64 >/dev/null
echo "== 64-bit Windows, under Wine"
WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  wine build/win64/bench/win/thumbnail_bench_win.exe "${1:-31}"
