#!/bin/sh
# Regenerates the sample pictures in this directory: draw_samples draws them
# as PNG, and zedevgrp from-png encodes each as NAME.GRP with NAME.PAL.
# Usage: samples/make_samples.sh   (builds the native preset, build/native)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/native"
(cd "$root" && cmake --preset native >/dev/null)
cmake --build "$build" --target zedevgrp draw_samples >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/draw_samples/draw_samples" "$work"
for name in SCENE TILES RAMP THIN; do
  "$build/tools/zedevgrp/zedevgrp" from-png --quiet "$work/$name.png" -o "$root/samples/$name.GRP"
done
"$build/tools/zedevgrp/zedevgrp" info --quiet "$root/samples"/*.GRP
