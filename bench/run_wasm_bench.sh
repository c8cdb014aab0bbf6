#!/usr/bin/env bash
# The decoder alone on the same generated pictures natively (every form this
# processor runs) and compiled to WebAssembly as the page's two builds are
# (scripts/web.sh: the SSE2 forms on WebAssembly SIMD, and plain), run in
# node: bench/decode_forms_bench.cpp, each build's table in turn. The
# modules hold their wasm (SINGLE_FILE): this emscripten's loader fetches a
# separate one by a path, which node's fetch refuses.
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
node "$out/simd.js" "$@"
echo "== WebAssembly without SIMD, in node"
node "$out/plain.js" "$@"
