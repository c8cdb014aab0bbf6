#!/bin/sh
# The plug-in under Wine, in every form of its codec. Builds zedevGRP.spi and
# win_bench.exe with the mingw-w64 i686 cross compiler as shipped (plain
# i686, the wide forms chosen by cpuid; preset win32-bench-plain), and once
# more with the whole module compiled for SSE2 (win32-bench-sse2), and times
# GetPicture of the shipped module as it chooses and pinned to each form
# (AVX-512, AVX2, SSE2, plain: win_bench's module@form), and of the all-SSE2
# module pinned to SSE2, all loaded side by side into one Windows process,
# against the floor measured in the same rounds. Last, the 64-bit plug-in
# (zedevGRP.sph, preset win64) the same way, from a 64-bit build of the
# program. A form this processor cannot run shows the module's own choice.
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
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
forms="avx512 avx2 sse2 plain"
spi=build/win32-bench-plain/plugin/zedevGRP.spi
sph=build/win64/plugin/zedevGRP.sph
echo "== 32-bit: shipped = zedevGRP.spi choosing its form by cpuid; a form's column = the same"
echo "   module pinned to it; all SSE2 = the whole module compiled for SSE2, pinned to sse2"
# shellcheck disable=SC2046
wine build/win32-bench-plain/bench/win/win_bench.exe -r "${1:-15}" "shipped=$spi" \
  $(for f in $forms; do printf '%s ' "$f=$spi@$f"; done) \
  "all SSE2=build/win32-bench-sse2/plugin/zedevGRP.spi@sse2"
echo "== 64-bit: zedevGRP.sph choosing its form by cpuid, and pinned to each form"
# shellcheck disable=SC2046
wine build/win64/bench/win/win_bench.exe -r "${1:-15}" "shipped=$sph" \
  $(for f in $forms; do printf '%s ' "$f=$sph@$f"; done)
