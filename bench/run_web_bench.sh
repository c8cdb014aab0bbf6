#!/usr/bin/env bash
# The browser page's gallery benchmark (web/bench/gallery_bench.mjs): builds
# the page, then times a folder of 1000 pictures of 640 x 400 in headless
# Chromium, in 9 rounds. COUNT, WIDTH, HEIGHT and ROUNDS change the folder
# and the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/web.sh --build-only >/dev/null
ROUNDS=${ROUNDS:-9} WEB_ROOT=$PWD/build/web BENCH_DIR=$PWD/build/web-bench node web/bench/gallery_bench.mjs
