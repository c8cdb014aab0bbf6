#!/usr/bin/env bash
# Times `zedevgrp to-png` over many generated pictures (default: 1000 dense
# 640x400 ones, one job), at the default level, with --fast, and with
# --level 0, which stores the pixels uncompressed: everything but the
# compression, the floor the other two are measured against. Prints the
# best of three runs of each, with the total size of the PNGs.
#   bench/run_zedevgrp_bench.sh [KIND WIDTH HEIGHT COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh native
kind=${1:-dense} width=${2:-640} height=${3:-400} count=${4:-1000}
cmake --preset bench >/dev/null
cmake --build --preset bench --target zedevgrp make_pictures >/dev/null
zedevgrp=build/bench/tools/zedevgrp/zedevgrp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
build/bench/bench/make_pictures "$kind" "$width" "$height" "$count" "$work/in"
echo "zedevgrp to-png of $count $kind ${width}x${height} pictures, -j 1, best of 3"
printf '%-12s %10s %12s %10s\n' setting seconds "PNG bytes" "x floor"
floor=""
for setting in "--level 0" "" "--fast"; do
  best=""
  for _ in 1 2 3; do
    rm -f "$work/out"/*
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    "$zedevgrp" to-png -q -j 1 $setting "$work/in" -o "$work/out"
    t=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
    best=$(awk -v t="$t" -v b="$best" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  bytes=$(cat "$work/out"/*.png | wc -c)
  [ -n "$floor" ] || floor=$best
  printf '%-12s %10.3f %12d %9.2fx\n' "${setting:-default}" "$best" "$bytes" \
    "$(awk -v t="$best" -v f="$floor" 'BEGIN { print t / f }')"
done
