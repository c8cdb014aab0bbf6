#!/bin/sh
# Builds the benchmark (the "bench" preset: Release, build/bench) and runs
# it: first the request and the decoder in every form of the codec this
# processor runs (AVX-512, AVX2, SSE2, plain), rounds interleaved in one
# process with their order rotated, as ratios to the floor of the same
# round with their range; then the scanner, the decoder and the whole
# request on generated pictures, against the floor and against libpng and
# stb_image, as tables of median ns per pixel and ratios. Extra arguments go
# to the benchmark, for example
#   bench/run.sh --benchmark_repetitions=9
#   bench/run.sh --form_rounds=21     (more rounds of the forms table)
#   bench/run.sh --forms_only         (the forms table alone)
#   bench/run.sh --reuse_memory       (large blocks reused: a warm floor)
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh native
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
exec build/bench/bench/grp_bench --benchmark_repetitions=5 --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true "$@"
