#!/usr/bin/env bash
# Builds the browser viewer into build/web (the codec compiled to wasm with
# emscripten, the page, its worker and its npm libraries) and serves it at
# http://127.0.0.1:8000/ with a plain static server, local only.
#   bash scripts/web.sh              build, then serve (Ctrl-C stops)
#   bash scripts/web.sh --build-only build only
#   PORT=8080 bash scripts/web.sh    serve on another port
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/web
objects=$root/build/web-obj
serve=1
[ "${1:-}" = "--build-only" ] && serve=0
port=${PORT:-8000}

# A port another server holds is said before anything is built.
if [ "$serve" = 1 ] && ! /usr/bin/python3 -c '
import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except (OSError, ValueError, OverflowError):
    sys.exit(1)' "$port"; then
  echo "web: cannot serve on 127.0.0.1:$port (taken, or not a port); choose another: PORT=8001 bash scripts/web.sh" >&2
  exit 1
fi

if ! command -v em++ >/dev/null || ! command -v npm >/dev/null; then
  bash scripts/setup.sh web
fi

# The npm libraries, exactly as the lock file has them.
if [ ! -f web/node_modules/.package-lock.json ] ||
   [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi

# Debian's emscripten runs its JavaScript tools with the system node, which
# finds Debian's acorn only through NODE_PATH. Its cache is prebuilt and
# read-only, so EM_CACHE stays unset.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
# Two builds of the codec: every file compiled with the sse2 form's flags
# (codec/instruction_sets.txt), which emscripten maps onto WebAssembly SIMD,
# as grp_codec_simd.js; and without them, the plain form alone, as
# grp_codec.js, for engines without SIMD. The page takes the first where
# the engine runs it (web/site/codec_module.js).
read -r -a sse2_flags < <(sed -n 's/^sse2 = //p' "$root/codec/instruction_sets.txt")
[ ${#sse2_flags[@]} -gt 0 ] || { echo "web: no sse2 flags in codec/instruction_sets.txt" >&2; exit 1; }
common_flags=(-std=c++20 -O2 -I"$root/codec" -I"$root/codec/tools" -Wall -Wextra)
mkdir -p "$out"
sources=()
# The codec's sources as codec/sources.txt lists them; the page writes no
# files, so the pair writer and the platform layer stay out.
while read -r library file _; do
  case $library in '' | '#'* | grp_pair_writer | grp_platform) continue ;; esac
  sources+=("$root/codec/$file")
done <"$root/codec/sources.txt"
[ ${#sources[@]} -gt 0 ] || { echo "web: no sources in codec/sources.txt" >&2; exit 1; }
sources+=("$root"/web/src/*.cpp)
# Each source compiles on its own, a few at a time; the headers are few, so
# any newer header rebuilds everything.
newest_header=$(ls -t "$root"/codec/*.h "$root"/codec/tools/*.h "$root"/codec/instruction_sets.txt "$root"/codec/sources.txt | head -n 1)
for build in simd plain; do
  if [ "$build" = simd ]; then
    flags=("${common_flags[@]}" -msimd128 "${sse2_flags[@]}")
    module=grp_codec_simd.js
  else
    flags=("${common_flags[@]}")
    module=grp_codec.js
  fi
  build_objects=$objects/$build
  mkdir -p "$build_objects"
  stale=()
  for src in "${sources[@]}"; do
    obj=$build_objects/$(basename "${src%.cpp}").o
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
      stale+=("$src")
    fi
  done
  if [ ${#stale[@]} -gt 0 ]; then
    printf '%s\n' "${stale[@]}" |
      xargs -P 4 -I{} sh -c 'em++ "$@" -c "{}" -o "'"$build_objects"'/$(basename "{}" .cpp).o"' _ "${flags[@]}"
  fi
  objs=()
  for src in "${sources[@]}"; do objs+=("$build_objects/$(basename "${src%.cpp}").o"); done
  # The module's memory grows as pictures need it, up to 2 GiB, and an
  # allocation that does not fit answers null (the codec's "not enough memory")
  # instead of aborting the module: the worker keeps each picture's pixel block
  # to half of that (DECODE_LIMIT in worker.js), checked from its scanned
  # size before the block is allocated.
  em++ "${flags[@]}" "${objs[@]}" -lembind -lworkerfs.js -o "$out/$module" \
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createGrpCodec -sENVIRONMENT=web,worker \
    -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sABORTING_MALLOC=0 \
    -sEXPORTED_RUNTIME_METHODS=FS -sFILESYSTEM=1
done

node web/tools/vendor.mjs "$out/vendor"
cp web/site/* "$out/"
echo "web: built $out"

if [ "$serve" = 1 ]; then
  echo "web: serving http://127.0.0.1:$port/ (Ctrl-C stops)"
  exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out"
fi
