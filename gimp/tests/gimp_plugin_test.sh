#!/usr/bin/env bash
# The GIMP plug-in (2.10's or 3's, as GIMP_CONSOLE is) in gimp-console's
# batch mode, with a private GIMP folder holding only it: loading and
# exporting a picture is held against zedevgrp's conversions of the same
# files.
# Usage: gimp_plugin_test.sh GIMP_CONSOLE FILE_GRP ZEDEVGRP SAMPLES_DIR
set -uo pipefail
gimp=$1 plugin=$2 zedevgrp=$3 samples=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export GIMP2_DIRECTORY=$work/gimp GIMP3_DIRECTORY=$work/gimp
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$GIMP2_DIRECTORY/plug-ins/file-grp" "$work/out" "$work/mirror" "$work/rgb"
cp "$plugin" "$GIMP2_DIRECTORY/plug-ins/file-grp/file-grp"
cd "$work"
names=(SCENE TILES RAMP)
for n in "${names[@]}"; do cp "$samples/$n.GRP" "$samples/$n.PAL" .; done
cp "$samples/SCENE.GRP" LONE.GRP

mkdir -p "$GIMP2_DIRECTORY"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets}
if [[ $(basename "$gimp") == gimp-console-3* ]]; then
  # GIMP 3's Script-Fu: the plug-in's procedures take named arguments, and
  # the first failing batch command ends the batch, so each refusal is
  # caught and the batch goes on.
  "$gimp" -i -d -f --quit --batch-interpreter=plug-in-script-fu-eval -b '
(define (grp-export image file)
  (file-grp-export #:run-mode RUN-NONINTERACTIVE #:image image #:file file #:options -1))
(define (round-trip name)
  (let* ((image (car (file-grp-load #:run-mode RUN-NONINTERACTIVE #:file (string-append name ".GRP"))))
         (drawable (vector-ref (car (gimp-image-get-layers image)) 0)))
    (gimp-file-save RUN-NONINTERACTIVE image (string-append name "-gimp.png") -1)
    (grp-export image (string-append "out/" name ".GRP"))
    (gimp-item-transform-flip-simple drawable ORIENTATION-HORIZONTAL TRUE 0)
    (grp-export image (string-append "mirror/" name ".GRP"))
    (gimp-image-convert-rgb image)
    (grp-export image (string-append "rgb/" name ".GRP"))
    (gimp-image-delete image)))
(define (new-rgb width height)
  (let* ((image (car (gimp-image-new width height RGB)))
         (layer (car (gimp-layer-new image "x" width height RGB-IMAGE 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (list image layer)))
(round-trip "SCENE")
(round-trip "TILES")
(round-trip "RAMP")
(catch #t (file-grp-load #:run-mode RUN-NONINTERACTIVE #:file "LONE.GRP"))
(let* ((made (new-rgb 129 1)) (layer (cadr made)) (x 0))
  (while (< x 129)
    (gimp-drawable-set-pixel layer x 0 (list (* 8 (modulo x 32)) (* 8 (quotient x 32)) 0))
    (set! x (+ x 1)))
  (catch #t (grp-export (car made) "many.GRP")))
(let ((made (new-rgb 65536 32768)))
  (catch #t (grp-export (car made) "huge.GRP")))' >gimp.log 2>&1
else
# Each -b runs alone, so that a refusal does not stop the rest.
round_trip='
(define (round-trip name)
  (let* ((image (car (file-grp-load RUN-NONINTERACTIVE (string-append name ".GRP") name)))
         (drawable (car (gimp-image-get-active-drawable image))))
    (file-png-save2 RUN-NONINTERACTIVE image drawable (string-append name "-gimp.png") name
                    0 9 0 0 0 0 0 0 0)
    (file-grp-save RUN-NONINTERACTIVE image drawable (string-append "out/" name ".GRP") name)
    (gimp-item-transform-flip-simple drawable ORIENTATION-HORIZONTAL TRUE 0)
    (file-grp-save RUN-NONINTERACTIVE image drawable (string-append "mirror/" name ".GRP") name)
    (gimp-image-convert-rgb image)
    (file-grp-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                   (string-append "rgb/" name ".GRP") name)
    (gimp-image-delete image)))'
new_rgb='
(define (new-rgb width height)
  (let* ((image (car (gimp-image-new width height RGB)))
         (layer (car (gimp-layer-new image width height RGB-IMAGE "x" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (list image layer)))'
many='(let* ((made (new-rgb 129 1)) (layer (cadr made)) (x 0))
  (while (< x 129)
    (gimp-drawable-set-pixel layer x 0 3 (vector (* 8 (modulo x 32)) (* 8 (quotient x 32)) 0))
    (set! x (+ x 1)))
  (file-grp-save RUN-NONINTERACTIVE (car made) layer "many.GRP" "many.GRP"))'
huge='(let ((made (new-rgb 65536 32768)))
  (file-grp-save RUN-NONINTERACTIVE (car made) (cadr made) "huge.GRP" "huge.GRP"))'

# The definitions go with each command: a batch command sees only its own.
"$gimp" -i -d -f \
  -b "$round_trip (round-trip \"SCENE\")" -b "$round_trip (round-trip \"TILES\")" \
  -b "$round_trip (round-trip \"RAMP\")" \
  -b '(file-grp-load RUN-NONINTERACTIVE "LONE.GRP" "LONE.GRP")' \
  -b "$new_rgb $many" -b "$new_rgb $huge" -b '(gimp-quit 0)' >gimp.log 2>&1
fi

for n in "${names[@]}"; do
  "$zedevgrp" to-png --quiet "$n.GRP" -o "$n-want.png"
  "$zedevgrp" to-png --quiet "mirror/$n.GRP" -o "$n-mirror.png" || true
  "$zedevgrp" to-png --quiet "rgb/$n.GRP" -o "$n-rgb.png" || true
done

/usr/bin/python3 - "${names[@]}" <<'PY'
import os, sys
from PIL import Image, ImageOps
log = open("gimp.log", encoding="utf-8", errors="replace").read()
failures = []
def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
def rgb(path):
    return Image.open(path).convert("RGB") if os.path.exists(path) else None
def same(a, b):
    return a is not None and b is not None and a.size == b.size and list(a.getdata()) == list(b.getdata())
def bytes_of(path):
    return open(path, "rb").read() if os.path.exists(path) else None
for n in sys.argv[1:]:
    want = rgb(f"{n}-want.png")
    check(same(rgb(f"{n}-gimp.png"), want), f"{n}: loaded and exported as PNG, the pixels of to-png")
    check(bytes_of(f"out/{n}.GRP") == bytes_of(f"{n}.GRP"), f"{n}: exported again, the original GRP bytes")
    check(bytes_of(f"out/{n}.PAL") == bytes_of(f"{n}.PAL"), f"{n}: exported again, the original PAL bytes")
    check(same(rgb(f"{n}-mirror.png"), ImageOps.mirror(want)), f"{n}: a mirror survives the export")
    check(same(rgb(f"{n}-rgb.png"), ImageOps.mirror(want)), f"{n}: the mirror made RGB and exported, the same colours")
check("LONE.GRP: no palette found" in log, "a load without a palette fails, saying why")
check("129 distinct colours after reduction to 5 bits per channel" in log and not os.path.exists("many.GRP"),
      "129 colours refused in zedevgrp's words, nothing written")
check("larger than the plug-in's pixel block" in log and not os.path.exists("huge.GRP"),
      "a picture too large refused in zedevgrp's words")
if failures:
    print(log)
sys.exit(1 if failures else 0)
PY
