#!/bin/sh
# Thumbnails of 256 px as the Explorer handler and `zedevgrp thumbnail` make
# them, against the ways they were made before and the floor of reading the
# file (bench/thumbnail_bench.cpp): natively from the bench preset, then the
# 64-bit Windows build under Wine.
#   bench/run_thumbnail_bench.sh [--before COMMIT] [rounds]
# --before COMMIT: natively only, with that commit's own thumbnail code
# timed in the same process (0ce056b is the tree before thumbnails were
# made from sampled rows).
set -eu
cd "$(dirname "$0")/.."
before=""
if [ "${1:-}" = "--before" ]; then
  before="$2"
  shift 2
fi
bash scripts/setup.sh native windows
tree=""
if [ -n "$before" ]; then
  tree="$PWD/build/before-tree"
  rm -rf "$tree"
  mkdir -p "$tree"
  git archive "$before" codec | tar -x -C "$tree"
fi
cmake --preset bench -DZEDEV_BEFORE_TREE="$tree" >/dev/null
cmake --build build/bench --target thumbnail_bench >/dev/null
echo "== native"
build/bench/bench/thumbnail_bench "${1:-31}"
[ -z "$before" ] || exit 0
bash scripts/build.sh win64 >/dev/null
echo "== 64-bit Windows, under Wine"
WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  wine build/win64/bench/win/thumbnail_bench_win.exe "${1:-31}"
