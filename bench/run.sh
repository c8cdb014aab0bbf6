#!/bin/sh
# Builds the benchmark (the "bench" preset: Release, build/bench) and runs
# it: the scanner, the decoder and the whole request on generated pictures,
# against the floor and against libpng and stb_image, as tables of median
# ns per pixel and ratios. Extra arguments go to the benchmark, for example
#   bench/run.sh --benchmark_repetitions=9
#   bench/run.sh --reuse_memory      (large blocks reused: a warm floor)
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh native
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
exec build/bench/bench/grp_bench --benchmark_repetitions=5 --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true "$@"
