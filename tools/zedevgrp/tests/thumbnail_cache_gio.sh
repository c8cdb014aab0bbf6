#!/usr/bin/env bash
# GIO, as GNOME Files asks it, finds valid thumbnails for the pictures that
# zedevgrp thumbnail-cache has cached, in a private XDG environment; a
# picture changed since is stale to GIO until the next run; failure markers
# go. Usage: thumbnail_cache_gio.sh ZEDEVGRP SAMPLES_DIR
set -uo pipefail
zedevgrp=$1 samples=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
unset DBUS_SESSION_BUS_ADDRESS
export GIO_USE_VFS=local
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
valid() { gio info -a thumbnail::is-valid "$1" | sed -n 's/.*thumbnail::is-valid: //p'; }

pictures=$home/pictures
mkdir -p "$pictures/sub dir #1" "$XDG_CACHE_HOME/thumbnails/fail/gnome-thumbnail-factory"
cp "$samples/SCENE.GRP" "$samples/SCENE.PAL" "$pictures/"
cp "$samples/TILES.GRP" "$samples/TILES.PAL" "$pictures/sub dir #1/"
cp "$samples/RAMP.GRP" "$pictures/LONE.GRP"   # no palette beside it
scene=$pictures/SCENE.GRP tiles="$pictures/sub dir #1/TILES.GRP"

# A marker as the sandboxed thumbnailer leaves it, under the name GIO uses.
marker_of() {
  local uri
  uri=$(gio info -a standard::name "$1" | sed -n 's/^uri: //p')
  echo "$XDG_CACHE_HOME/thumbnails/fail/gnome-thumbnail-factory/$(printf %s "$uri" | md5sum | cut -d' ' -f1).png"
}
touch "$(marker_of "$scene")"
[ "$(valid "$scene")" != TRUE ] || fail "valid before any run"

"$zedevgrp" thumbnail-cache --quiet "$pictures"
[ $? -eq 1 ] || fail "a picture without its palette should fail the run"
for f in "$scene" "$tiles"; do
  [ "$(valid "$f")" = TRUE ] || fail "$f: not valid after the run"
done
[ ! -e "$(marker_of "$scene")" ] || fail "failure marker left"
for size in normal large x-large xx-large; do
  n=$(find "$XDG_CACHE_HOME/thumbnails/$size" -name '*.png' | wc -l)
  [ "$n" -eq 2 ] || fail "$size holds $n thumbnails, not 2"
done

# Changed pictures are stale until the next run, which writes only them.
touch -d '2001-02-03 04:05:06' "$scene"
[ "$(valid "$scene")" = FALSE ] || fail "a changed picture still valid"
out=$("$zedevgrp" thumbnail-cache "$scene" "$tiles" 2>&1)
[ "$(valid "$scene")" = TRUE ] || fail "not valid again after the second run"
case $out in
  *"4 thumbnails written, 4 up to date"*) ;;
  *) fail "second run: $out" ;;
esac
echo "thumbnail-cache with GIO: $failures failed"
[ "$failures" -eq 0 ]
