#!/bin/sh
# The 32-bit plug-in under Wine: builds zedevGRP.spi and win_bench.exe with
# the mingw-w64 i686 cross compiler as shipped (plain i686, the SSE2 scanner
# and the SSE2 and AVX-512 decoders, in 32-byte blocks, chosen by cpuid;
# preset win32-bench-plain),
# with the test flavour pinned to the byte-at-a-time codec beside it, and
# once more with the whole module compiled for SSE2 (win32-bench-sse2), and
# times GetPicture of each DLL against the floor measured in the same Windows
# process. Last, the 64-bit plug-in (zedevGRP.sph, preset win64) the same
# way, from a 64-bit build of the program.
#   bench/run_win_bench.sh [repetitions]
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for variant in plain sse2; do
  cmake --preset "win32-bench-$variant" >/dev/null
done
cmake --build build/win32-bench-plain --target zedevGRP zedevGRP_pinned_plain win_bench >/dev/null
cmake --build --preset win32-bench-sse2 >/dev/null
cmake --preset win64 >/dev/null
cmake --build build/win64 --target zedevGRP win_bench >/dev/null
# The program is plain C++ over Windows calls; the work it times is inside
# the DLL, so either build of it will do.
run() {
  echo "== $1"
  WINEDEBUG=-all wine "${4:-build/win32-bench-plain/bench/win/win_bench.exe}" "$2" "$3"
}
run "zedevGRP.spi as shipped (plain i686, SSE2 and AVX-512 forms chosen by cpuid)" \
  build/win32-bench-plain/plugin/zedevGRP.spi "${1:-15}"
run "zedevGRP.spi pinned to the byte-at-a-time codec (test flavour)" \
  build/win32-bench-plain/plugin/pinned_plain/zedevGRP.spi "${1:-15}"
run "zedevGRP.spi with the whole module compiled for SSE2" \
  build/win32-bench-sse2/plugin/zedevGRP.spi "${1:-15}"
run "zedevGRP.sph as shipped (x86-64, SSE2 and AVX-512 forms chosen by cpuid)" \
  build/win64/plugin/zedevGRP.sph "${1:-15}" build/win64/bench/win/win_bench.exe
