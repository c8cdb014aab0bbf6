#!/bin/sh
# The 32-bit plug-in under Wine: builds zedevGRP.spi and win_bench.exe twice
# with the mingw-w64 i686 cross compiler, without SSE2 (the plain codec,
# preset win32-bench-plain) and with it (win32-bench-sse2, as the toolchain
# file has it), and times GetPicture of each DLL against the floor measured
# in the same Windows process.
#   bench/run_win_bench.sh [repetitions]
set -eu
cd "$(dirname "$0")/.."
for variant in plain sse2; do
  cmake --preset "win32-bench-$variant" >/dev/null
  cmake --build --preset "win32-bench-$variant" >/dev/null
done
for variant in plain sse2; do
  echo "== zedevGRP.spi built $( [ "$variant" = sse2 ] && echo "with -msse2" || echo "without -msse2 (plain codec)" )"
  # The program is plain C++ over Windows calls; the work it times is inside
  # the DLL, so either build of it will do.
  WINEDEBUG=-all wine build/win32-bench-sse2/bench/win/win_bench.exe \
    "build/win32-bench-$variant/plugin/zedevGRP.spi" "${1:-15}"
done
