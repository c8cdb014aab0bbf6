#!/usr/bin/env bash
# KIO's preview job gives a thumbnail of a GRP picture, in a private XDG
# environment that knows the picture's MIME type only from the project's
# own definition: on Frameworks 5 through the Qt5 plug-in and KDE's image
# thumbnailer, on Frameworks 6 through the project's own thumbnailer. The
# thumbnail's pixels are those of zedevgrp's own thumbnail of the same size,
# within the blur of KDE's smooth scaling (zedevgrp samples the nearest
# pixel), or exactly where the thumbnailer is the codec's (a mean
# difference of 0 allowed).
#   kio_preview_test.sh PREVIEW PLUGINS SAMPLES MIME_XML ZEDEVGRP [THUMBNAILER MEAN]
set -euo pipefail
preview=$1 plugins=$2 samples=$3 mime_xml=$4 zedevgrp=$5 thumbnailer=${6:-} allowed=${7:-12}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
       XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_DATA_HOME/mime/packages" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$mime_xml" "$XDG_DATA_HOME/mime/packages/zedevgrp.xml"
update-mime-database "$XDG_DATA_HOME/mime"
export QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$plugins KDE_FORK_SLAVES=1
unset DBUS_SESSION_BUS_ADDRESS
cp "$samples/SCENE.GRP" "$samples/SCENE.PAL" "$home/"
"$preview" "$home/SCENE.GRP" "$home/preview.png" 128 $thumbnailer
"$zedevgrp" thumbnail "$home/SCENE.GRP" "$home/want.png" 128
# Both as RGB, pixel by pixel (the preview job adds no frame to images).
/usr/bin/python3 - "$home/preview.png" "$home/want.png" "$allowed" <<'PY'
import sys
from PIL import Image
got, want = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
if got.size != want.size:
    sys.exit(f"preview is {got.size}, zedevgrp's thumbnail {want.size}")
pairs = list(zip(got.getdata(), want.getdata()))
mean = sum(abs(a - b) for p, q in pairs for a, b in zip(p, q)) / (3 * len(pairs))
print(f"preview {got.size[0]}x{got.size[1]}, mean difference {mean:.2f} a channel")
if mean > float(sys.argv[3]):
    sys.exit("the preview is not the picture")
PY
