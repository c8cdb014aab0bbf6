#!/bin/sh
# Builds the benchmark in Release (build-bench beside the sources) and runs
# it: the scanner, the decoder and the whole request on generated pictures,
# against the floor and against libpng and stb_image, as tables of median
# ns per pixel and ratios. Extra arguments go to the benchmark, for example
#   bench/run.sh --benchmark_repetitions=9
#   bench/run.sh --reuse_memory      (large blocks reused: a warm floor)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --target grp_bench >/dev/null
exec "$build/bench/grp_bench" --benchmark_repetitions=5 --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true "$@"
