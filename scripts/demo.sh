#!/usr/bin/env bash
# The main job on the bundled samples: build zedevGRP.spi, let our own host
# program load it under Wine and decode every sample picture into a BMP, and
# convert the same pictures to PNG with zedevgrp. Prints where it all went.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh native windows
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# Wine 10's Wayland driver complains on stderr without a runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=/tmp/zedevgrp-runtime-$(id -u)
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
# A build that fails shows its error on stderr (scripts/build.sh).
for kind in win32 native; do
  bash scripts/build.sh "$kind" >/dev/null || { echo "demo: the $kind build failed" >&2; exit 1; }
done

out=out
mkdir -p "$out/bmp" "$out/png"
shopt -s nullglob
samples=(samples/*.GRP)
if [ ${#samples[@]} -eq 0 ]; then
  echo "no sample pictures in samples/" >&2
  exit 1
fi

echo "== zedevGRP.spi under Wine, through build/win32/hostapp/zedev_host.exe"
wine build/win32/hostapp/zedev_host.exe build/win32/plugin/zedevGRP.spi "$out/bmp" "${samples[@]}" \
  | tr -d '\r' | sed 's#\\#/#g'

if [ -x build/native/tools/zedevgrp/zedevgrp ]; then
  echo "== zedevgrp to-png"
  build/native/tools/zedevgrp/zedevgrp to-png "${samples[@]}" -o "$out/png"
fi

echo
echo "Decoded pictures: $(pwd)/$out/bmp (BMP, through the plug-in)"
[ -x build/native/tools/zedevgrp/zedevgrp ] && echo "                  $(pwd)/$out/png (PNG, through zedevgrp)"
exit 0
