#!/bin/sh
# The 32-bit plug-in under Wine: builds zedevGRP.spi and win_bench.exe with
# the mingw-w64 i686 cross compiler as shipped (plain i686, the SSE2 scanner
# and the SSE2 and AVX-512 decoders, in 32-byte blocks, chosen by cpuid;
# preset win32-bench-plain),
# and once more with the whole module compiled for SSE2 (win32-bench-sse2), and
# times GetPicture of the two DLLs, loaded side by side into one Windows
# process, against the floor measured in the same process. Last, the 64-bit
# plug-in (zedevGRP.sph, preset win64) the same way, from a 64-bit build of
# the program.
#   bench/run_win_bench.sh [repetitions]
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh native windows
for variant in plain sse2; do
  cmake --preset "win32-bench-$variant" >/dev/null
done
cmake --build build/win32-bench-plain --target zedevGRP win_bench >/dev/null
cmake --build --preset win32-bench-sse2 >/dev/null
cmake --preset win64 >/dev/null
cmake --build build/win64 --target zedevGRP win_bench >/dev/null
# The 32-bit modules are timed side by side in one process, so that their
# ratios come from the same state of the machine; the program is plain C++
# over Windows calls and the work it times is inside the DLLs.
echo "== 32-bit: shipped = zedevGRP.spi as shipped (plain i686, SSE2 and AVX-512 forms chosen"
echo "   by cpuid); all SSE2 = the whole module compiled for SSE2"
WINEDEBUG=-all wine build/win32-bench-plain/bench/win/win_bench.exe -r "${1:-15}" \
  "shipped=build/win32-bench-plain/plugin/zedevGRP.spi" \
  "all SSE2=build/win32-bench-sse2/plugin/zedevGRP.spi"
echo "== 64-bit: zedevGRP.sph as shipped (x86-64, SSE2 and AVX-512 forms chosen by cpuid)"
WINEDEBUG=-all wine build/win64/bench/win/win_bench.exe -r "${1:-15}" \
  "shipped=build/win64/plugin/zedevGRP.sph"
