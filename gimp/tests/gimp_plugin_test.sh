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
mkdir -p "$GIMP2_DIRECTORY/plug-ins/file-grp" "$work/out" "$work/mirror" "$work/rgb" "$work/back" \
  "$work/missing" "$work/layers"
cp "$plugin" "$GIMP2_DIRECTORY/plug-ins/file-grp/file-grp"
cd "$work"
names=(SCENE TILES RAMP)
for n in "${names[@]}"; do cp "$samples/$n.GRP" "$samples/$n.PAL" .; done
cp "$samples/SCENE.GRP" LONE.GRP
# Pictures GIMP cannot hold: wider or taller than its largest image, and
# more pixels than GIMP's maximum new image size (16 MB below); and one it
# can, loaded in more than one strip of rows (2000 x 3000, its rows told
# apart by their colours).
/usr/bin/python3 - <<'PY'
import shutil
def wide_and_empty(name, width, height):
    row = bytearray()
    left = width
    while left > 0:
        n = min(left, 126)
        row += bytes([1, 0x80 + n])
        left -= n
    open(name + ".GRP", "wb").write(bytes(row) + b"\xff" * (height + 1))
    shutil.copy("SCENE.PAL", name + ".PAL")
wide_and_empty("WIDE", 600000, 1)
wide_and_empty("TALL", 1, 2000001)
wide_and_empty("MANY", 4096, 4608)
strips = bytearray()
for y in range(3000):
    for x in range(0, 2000, 100):
        strips += bytes([(y + x // 100) % 100, 0x80 + 100])
    strips.append(0xFF)
open("STRIPS.GRP", "wb").write(bytes(strips) + b"\xff")
shutil.copy("SCENE.PAL", "STRIPS.PAL")
PY

mkdir -p "$GIMP2_DIRECTORY"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets}
echo '(max-new-image-size 16M)' >"$GIMP2_DIRECTORY/gimprc"
if [[ $(basename "$gimp") == gimp-console-3* ]]; then
  # GIMP 3's Script-Fu: the plug-in's procedures take named arguments, and
  # the first failing batch command ends the batch, so each refusal is
  # caught and the batch goes on.
  "$gimp" -i -d -f --quit --batch-interpreter=plug-in-script-fu-eval -b '
(define (grp-export image file)
  (file-grp-export #:run-mode RUN-NONINTERACTIVE #:image image #:file file #:options -1))
(define (grp-load file)
  (file-grp-load #:run-mode RUN-NONINTERACTIVE #:file file))
(define (first-layer image) (vector-ref (car (gimp-image-get-layers image)) 0))
(define (round-trip name)
  (let* ((image (car (grp-load (string-append name ".GRP"))))
         (drawable (first-layer image)))
    (gimp-file-save RUN-NONINTERACTIVE image (string-append name "-gimp.png") -1)
    (grp-export image (string-append "out/" name ".GRP"))
    (gimp-item-transform-flip-simple drawable ORIENTATION-HORIZONTAL TRUE 0)
    (grp-export image (string-append "mirror/" name ".GRP"))
    (gimp-image-convert-rgb image)
    (grp-export image (string-append "rgb/" name ".GRP"))
    (let ((rgb (first-layer image)))
      (gimp-item-transform-flip-simple rgb ORIENTATION-HORIZONTAL TRUE 0)
      (grp-export image (string-append "back/" name ".GRP"))
      (gimp-drawable-set-pixel rgb 0 0 (list 8 247 74))
      (catch #t (grp-export image (string-append "missing/" name ".GRP"))))
    (gimp-image-delete image)))
(define (new-rgb width height)
  (let* ((image (car (gimp-image-new width height RGB)))
         (layer (car (gimp-layer-new image "x" width height RGB-IMAGE 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (list image layer)))
(define (ramp layer count)
  (let ((x 0))
    (while (< x count)
      (gimp-drawable-set-pixel layer x 0 (list (* 8 (modulo x 32)) (* 8 (quotient x 32)) 0))
      (set! x (+ x 1)))))
(round-trip "SCENE")
(round-trip "TILES")
(round-trip "RAMP")
(catch #t (grp-load "LONE.GRP"))
(let* ((made (new-rgb 129 1)))
  (ramp (cadr made) 129)
  (catch #t (grp-export (car made) "many.GRP"))
  (gimp-image-delete (car made)))
(let ((made (new-rgb 65536 32768)))
  (catch #t (grp-export (car made) "huge.GRP"))
  (gimp-image-delete (car made)))
(let* ((made (new-rgb 4 1)) (image (car made)) (layer (cadr made)))
  (gimp-drawable-set-pixel layer 0 0 (list 255 0 0))
  (gimp-drawable-set-pixel layer 1 0 (list 0 0 255))
  (gimp-drawable-set-pixel layer 2 0 (list 0 0 255))
  (gimp-drawable-set-pixel layer 3 0 (list 255 0 0))
  (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-WEB 0 FALSE FALSE "")
  (catch #t (grp-export image "web.GRP"))
  (gimp-image-delete image))
(let* ((made (new-rgb 200 1)) (image (car made)))
  (ramp (cadr made) 200)
  (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 256 FALSE FALSE "")
  (catch #t (grp-export image "200.GRP"))
  (gimp-image-delete image))
(catch #t (grp-load "WIDE.GRP"))
(catch #t (grp-load "TALL.GRP"))
(catch #t (grp-load "MANY.GRP"))
(let ((image (car (grp-load "TILES.GRP"))))
  (gimp-image-convert-rgb image)
  (gimp-image-insert-layer image (car (gimp-layer-copy (first-layer image))) 0 0)
  (grp-export image "layers/TILES.GRP")
  (gimp-image-delete image))
(let ((image (car (grp-load "STRIPS.GRP"))))
  (gimp-file-save RUN-NONINTERACTIVE image "STRIPS-gimp.png" -1)
  (gimp-image-delete image))' >gimp.log 2>&1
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
    (let ((rgb (car (gimp-image-get-active-drawable image))))
      (gimp-item-transform-flip-simple rgb ORIENTATION-HORIZONTAL TRUE 0)
      (file-grp-save RUN-NONINTERACTIVE image rgb (string-append "back/" name ".GRP") name)
      (gimp-drawable-set-pixel rgb 0 0 3 (vector 8 247 74))
      (file-grp-save RUN-NONINTERACTIVE image rgb (string-append "missing/" name ".GRP") name))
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
# Two colours, red and blue, in GIMP's web palette: indices past 127 that
# the export moves below 128.
web='(let* ((made (new-rgb 4 1)) (image (car made)) (layer (cadr made)))
  (gimp-drawable-set-pixel layer 0 0 3 (vector 255 0 0))
  (gimp-drawable-set-pixel layer 1 0 3 (vector 0 0 255))
  (gimp-drawable-set-pixel layer 2 0 3 (vector 0 0 255))
  (gimp-drawable-set-pixel layer 3 0 3 (vector 255 0 0))
  (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-WEB 0 FALSE FALSE "")
  (file-grp-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "web.GRP" "web.GRP"))'
# 200 colours in an indexed image: too many for a GRP palette.
two_hundred='(let* ((made (new-rgb 200 1)) (image (car made)) (layer (cadr made)) (x 0))
  (while (< x 200)
    (gimp-drawable-set-pixel layer x 0 3 (vector (* 8 (modulo x 32)) (* 8 (quotient x 32)) 0))
    (set! x (+ x 1)))
  (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 256 FALSE FALSE "")
  (file-grp-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "200.GRP" "200.GRP"))'

# The definitions go with each command: a batch command sees only its own.
"$gimp" -i -d -f \
  -b "$round_trip (round-trip \"SCENE\")" -b "$round_trip (round-trip \"TILES\")" \
  -b "$round_trip (round-trip \"RAMP\")" \
  -b '(file-grp-load RUN-NONINTERACTIVE "LONE.GRP" "LONE.GRP")' \
  -b "$new_rgb $many" -b "$new_rgb $huge" -b "$new_rgb $web" -b "$new_rgb $two_hundred" \
  -b '(file-grp-load RUN-NONINTERACTIVE "WIDE.GRP" "WIDE.GRP")' \
  -b '(file-grp-load RUN-NONINTERACTIVE "TALL.GRP" "TALL.GRP")' \
  -b '(file-grp-load RUN-NONINTERACTIVE "MANY.GRP" "MANY.GRP")' \
  -b '(let* ((i (car (file-grp-load RUN-NONINTERACTIVE "STRIPS.GRP" "STRIPS.GRP"))))
        (file-png-save2 RUN-NONINTERACTIVE i (car (gimp-image-get-active-drawable i)) "STRIPS-gimp.png"
                        "STRIPS-gimp.png" 0 9 0 0 0 0 0 0 0))' -b '(gimp-quit 0)' >gimp.log 2>&1
fi
"$zedevgrp" to-png --quiet web.GRP -o web.png || true
"$zedevgrp" to-png --quiet STRIPS.GRP -o STRIPS-want.png

for n in "${names[@]}"; do
  "$zedevgrp" to-png --quiet "$n.GRP" -o "$n-want.png"
  "$zedevgrp" to-png --quiet "mirror/$n.GRP" -o "$n-mirror.png" || true
  "$zedevgrp" to-png --quiet "rgb/$n.GRP" -o "$n-rgb.png" || true
done

gimp_major=2
[[ $(basename "$gimp") != gimp-console-3* ]] || gimp_major=3
GIMP_MAJOR=$gimp_major /usr/bin/python3 - "${names[@]}" <<'PY'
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
    return a is not None and b is not None and a.size == b.size and a.tobytes() == b.tobytes()
def bytes_of(path):
    return open(path, "rb").read() if os.path.exists(path) else None
for n in sys.argv[1:]:
    want = rgb(f"{n}-want.png")
    check(same(rgb(f"{n}-gimp.png"), want), f"{n}: loaded and exported as PNG, the pixels of to-png")
    check(bytes_of(f"out/{n}.GRP") == bytes_of(f"{n}.GRP"), f"{n}: exported again, the original GRP bytes")
    check(bytes_of(f"out/{n}.PAL") == bytes_of(f"{n}.PAL"), f"{n}: exported again, the original PAL bytes")
    check(same(rgb(f"{n}-mirror.png"), ImageOps.mirror(want)), f"{n}: a mirror survives the export")
    check(same(rgb(f"{n}-rgb.png"), ImageOps.mirror(want)), f"{n}: the mirror made RGB and exported, the same colours")
    check(bytes_of(f"rgb/{n}.PAL") == bytes_of(f"{n}.PAL"), f"{n}: the mirror made RGB, the original PAL bytes")
    check(bytes_of(f"back/{n}.GRP") == bytes_of(f"{n}.GRP") and bytes_of(f"back/{n}.PAL") == bytes_of(f"{n}.PAL"),
          f"{n}: in RGB mode mirrored back, the original GRP and PAL bytes")
    check(not os.path.exists(f"missing/{n}.GRP") and not os.path.exists(f"missing/{n}.PAL"),
          f"{n}: a colour the palette lacks, nothing written")
check(log.count("1 colour is not in the palette: #08F74A on 1 pixel, first at (0, 0)") >= 3,
      "a colour the palette lacks refused in zedevgrp's words")
check(same(rgb("STRIPS-gimp.png"), rgb("STRIPS-want.png")),
      "a picture loaded in strips of rows, the pixels of to-png")
check("LONE.GRP: no palette found" in log, "a load without a palette fails, saying why")
check("129 distinct colours after reduction to 5 bits per channel" in log and not os.path.exists("many.GRP"),
      "129 colours refused in zedevgrp's words, nothing written")
check("larger than the plug-in's pixel block" in log and not os.path.exists("huge.GRP"),
      "a picture too large refused in zedevgrp's words")
web = rgb("web.png")
check(web is not None and list(web.getdata()) == [(255, 0, 0), (0, 0, 255), (0, 0, 255), (255, 0, 0)],
      "two web-palette colours past index 127 exported below 128")
check("200.GRP: too many colours: the image uses 200 entries" in log and not os.path.exists("200.GRP"),
      "200 colours refused as too many, not as an index to move")
check("WIDE.GRP: 600000 x 1 pixels: GIMP's images are at most 524288 pixels a side" in log,
      "a picture wider than GIMP's largest refused with the reason")
check("TALL.GRP: 1 x 2000001 pixels: GIMP's images are at most 524288 pixels a side" in log,
      "a picture taller than GIMP's largest refused with the reason")
check("MANY.GRP: 4096 x 4608 pixels need 18 MB as an indexed image, more than GIMP's maximum new image size of 16 MB" in log,
      "a picture past GIMP's maximum new image size refused with the reason in batch use")
if os.environ.get("GIMP_MAJOR") == "3":
    # Two layers: GIMP 3 merges them in a copy of the image for the export.
    check(bytes_of("layers/TILES.GRP") == bytes_of("TILES.GRP") and bytes_of("layers/TILES.PAL") == bytes_of("TILES.PAL"),
          "TILES: two layers in RGB mode, merged for the export, the original GRP and PAL bytes")
    # GIMP 3.0.4's own process logs one unref CRITICAL as it quits, with an
    # empty GIMP folder and a batch of (+ 1 2) as well, no plug-in of ours
    # run; every other CRITICAL, and any in the plug-in, counts.
    at_exit = "GLib-GObject-CRITICAL **"
    unref = "g_object_unref: assertion 'G_IS_OBJECT (object)' failed"
    criticals = [l for l in log.splitlines() if "CRITICAL" in l
                 and not (l.startswith("(gimp:") and at_exit in l and l.endswith(unref))]
    check(not criticals and "out of range" not in log,
          "no GLib CRITICAL but GIMP's own at its exit, no PDB range error")
else:
    check("CRITICAL" not in log and "out of range" not in log, "no GLib CRITICAL, no PDB range error")
if failures:
    print(log)
sys.exit(1 if failures else 0)
PY
