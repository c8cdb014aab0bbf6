#!/bin/sh
# Regenerates the sample pictures in this directory: draw_samples draws them
# as PNG, and grpconv from-png encodes each as NAME.GRP with NAME.PAL.
# Usage: samples/make_samples.sh [BUILD_DIR]   (default: build-tools)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-tools"}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target grpconv draw_samples >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/draw_samples/draw_samples" "$work"
for name in SCENE TILES RAMP THIN; do
  "$build/tools/grpconv/grpconv" from-png --quiet "$work/$name.png" -o "$root/samples/$name.GRP"
done
"$build/tools/grpconv/grpconv" info --quiet "$root/samples"/*.GRP
