#!/usr/bin/env bash
# The decoder alone on the same generated pictures natively (every form this
# processor runs) and compiled to WebAssembly as the page's two builds are
# (scripts/web.sh: the SSE2 forms on WebAssembly SIMD, and plain), run in
# node: bench/decode_forms_bench.cpp, each build's table in turn. The
# modules hold their wasm (SINGLE_FILE): this emscripten's loader fetches a
# separate one by a path, which node's fetch refuses.
# Then the goal's figure: the SIMD build's decode time over the native SSE2
# form's on each picture, from native and WebAssembly runs taken in turn
# (PAIRS of them, default 5, each of --rounds rounds), as median [min - max]
# of the pairs: the two cannot share a process, and a loaded machine moves
# both.
#   bench/run_wasm_bench.sh [--rounds=N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh native
command -v em++ >/dev/null || bash scripts/setup.sh web
cmake --preset bench >/dev/null
cmake --build --preset bench --target decode_forms_bench >/dev/null
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
read -r -a sse2_flags < <(sed -n 's/^sse2 = //p' codec/instruction_sets.txt)
out=$root/build/wasm-bench
mkdir -p "$out"
sources=("$root"/codec/*.cpp "$root/codec/tools/grp_encoder.cpp" "$root/bench/decode_forms_bench.cpp")
common=(-std=c++20 -O2 -I"$root/codec" -I"$root/codec/tools" -I"$root/tests/support"
        -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sSINGLE_FILE=1)
em++ "${common[@]}" -msimd128 "${sse2_flags[@]}" "${sources[@]}" -o "$out/simd.js"
em++ "${common[@]}" "${sources[@]}" -o "$out/plain.js"
echo "== native"
build/bench/bench/decode_forms_bench "$@"
echo "== WebAssembly with SIMD, in node $(node --version)"
node --no-liftoff "$out/simd.js" "$@"
echo "== WebAssembly without SIMD, in node"
node --no-liftoff "$out/plain.js" "$@"

pairs=${PAIRS:-5}
runs=$out/pairs
rm -rf "$runs"
mkdir -p "$runs"
for ((i = 0; i < pairs; ++i)); do
  build/bench/bench/decode_forms_bench "$@" >"$runs/native-$i"
  node --no-liftoff "$out/simd.js" "$@" >"$runs/simd-$i"
done
echo "== the SIMD build's time over the native SSE2 form's, $pairs pairs of runs taken in turn"
/usr/bin/python3 - "$runs" "$pairs" <<'PY'
import re, statistics, sys
runs, pairs = sys.argv[1], int(sys.argv[2])
def sse2_speeds(path):
    # The picture's name, then per form " | median [min - max]" and a ratio.
    lines = open(path).read().splitlines()
    header = next(l for l in lines if l.startswith('picture'))
    forms = [f.split()[0] for f in header.split('|')[1:]]
    column = forms.index('sse2')
    out = {}
    for line in lines:
        m = re.match(r'^(\S+ \S+)\s+\|', line)
        if not m or line.startswith('picture'):
            continue
        cells = line.split('|')[1:]
        out[m.group(1)] = float(cells[column].split()[0])
    return out
ratios = {}
for i in range(pairs):
    native, simd = sse2_speeds(f'{runs}/native-{i}'), sse2_speeds(f'{runs}/simd-{i}')
    for picture in native:
        ratios.setdefault(picture, []).append(native[picture] / simd[picture])
print(f'{"picture":<16} | WebAssembly SIMD time / native SSE2 time')
for picture, r in ratios.items():
    print(f'{picture:<16} | {statistics.median(r):.2f}x [{min(r):.2f} - {max(r):.2f}]')
PY
