#!/bin/sh
# The 32-bit plug-in under Wine: builds zedevGRP.spi twice with the
# mingw-w64 i686 cross compiler (as the toolchain file has it, and with
# -msse2, which turns on the SSE2 scanner and decoder), builds
# bench/win/win_bench.exe, and times GetPicture of each DLL against the
# floor measured in the same Windows process.
#   bench/run_win_bench.sh [repetitions]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-perf32"
for variant in default sse2; do
  flags=""
  [ "$variant" = sse2 ] && flags="-msse2"
  cmake -S "$root" -B "$build/$variant" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$build/$variant" --target zedevGRP >/dev/null
done
# The program itself is plain C++ over Windows calls; -msse2 or not does not
# matter for it, since the work it times is inside the DLL.
i686-w64-mingw32-g++ -std=c++20 -O2 -I"$root/codec" -I"$root/bench" \
  "$root/bench/win/win_bench.cpp" "$root/codec/grp_encoder.cpp" \
  -static -static-libgcc -static-libstdc++ -o "$build/win_bench.exe"
for variant in default sse2; do
  echo "== zedevGRP.spi built $( [ "$variant" = sse2 ] && echo "with -msse2" || echo "without -msse2 (plain codec)" )"
  WINEDEBUG=-all wine "$build/win_bench.exe" "$build/$variant/plugin/zedevGRP.spi" "${1:-15}"
done
