#!/usr/bin/env bash
# Tests what a release is made of, as its users meet it: the Windows zip
# (contents, reproducibility, the plug-ins from it decoding under Wine),
# zedevgrp installed by `cmake --install` and by the .deb, its man page and
# shell completion, the file type and the thumbnailer on a desktop. Needs
# build/native (built here if missing); scripts/package.sh builds the rest.
# Ends with the line "release: N passed, M failed" that scripts/test.sh adds up.
#   bash scripts/test_release.sh [WORD]   only the cases whose function
#                                         name holds WORD
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
only=${1:-}
python=/usr/bin/python3
suite=release
# shellcheck source=scripts/suite_lib.sh
source scripts/suite_lib.sh

# PNG and BMP pixels, read independently of zedevgrp.
cat >"$work/pixels.py" <<'EOF'
import struct, sys, zlib

def png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path + ': not a PNG'
    pos, idat, plte = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b'IHDR':
            w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
            assert depth == 8, path + ': not 8 bits deep'
        elif kind == b'PLTE':
            plte = [tuple(body[i:i + 3]) for i in range(0, n, 3)]
        elif kind == b'IDAT':
            idat += body
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    raw, stride = zlib.decompress(idat), w * bpp
    prev, rows, at = bytearray(stride), [], 0
    for _ in range(h):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    if ctype == 3:
        return w, h, [[plte[i] for i in row] for row in rows]
    return w, h, [[tuple(row[x:x + 3]) for x in range(0, stride, bpp)] for row in rows]

def bmp(path):
    data = open(path, 'rb').read()
    offset, = struct.unpack('<I', data[10:14])
    return data[14 + 40:offset], data[offset:]  # colour table, pixel block

command, *args = sys.argv[1:]
if command == 'size':
    w, h, _ = png(args[0])
    print(w, h)
elif command == 'same-png':
    sys.exit(0 if png(args[0]) == png(args[1]) else 'pixels differ')
elif command == 'colours-within':
    _, _, small = png(args[0])
    _, _, big = png(args[1])
    extra = {c for row in small for c in row} - {c for row in big for c in row}
    sys.exit('colours not in the picture: %s' % sorted(extra) if extra else 0)
elif command == 'same-bmp':
    sys.exit(0 if bmp(args[0]) == bmp(args[1]) else 'colour table or pixels differ')
EOF
pixels() { "$python" "$work/pixels.py" "$@"; }

# --- What the cases share: the builds, the zip, the .deb, an install.
[ -f build/native/build.ninja ] || bash scripts/build.sh native >/dev/null || exit 1
cmake --build build/native --target zedevgrp >/dev/null || exit 1
zedevgrp=$root/build/native/tools/zedevgrp/zedevgrp
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
quietly() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; echo "release: failed: $*" >&2; exit 1; }; }
quietly bash scripts/package.sh
zip=$(tail -n 1 "$work/step.log")
prefix=$work/prefix
quietly cmake --install build/native --strip --prefix "$prefix"
quietly cpack --config build/native/CPackConfig.cmake -B "$work/deb"
deb=$(ls "$work"/deb/zedevgrp_*.deb)
file_type_deb=$(ls "$work"/deb/zedevgrp-common_*_all.deb)

zip_holds_the_release() {
  [ "$(basename "$zip")" = "zedevGRP-$version-windows.zip" ] || fail "zip named $(basename "$zip")"
  [ "$("$zedevgrp" --version)" = "zedevgrp $version" ] || fail "zedevgrp --version disagrees"
  local names
  names=$(unzip -Z1 "$zip" | tr '\n' ' ')
  [ "$names" = "zedevGRP.spi zedevGRP.sph zedevgrp.exe readme_ja.txt readme_en.txt LICENSE.txt SHA256SUMS.txt " ] ||
    fail "zip holds: $names"
  mkdir "$work/unzipped"
  (cd "$work/unzipped" && unzip -q "$zip" && sha256sum --quiet -c SHA256SUMS.txt)
  cd "$work/unzipped"
  for t in readme_ja.txt readme_en.txt LICENSE.txt SHA256SUMS.txt; do
    ! grep -q -e $'[^\r]$' -e '^$' "$t" || fail "$t has a line without CRLF"
    ! grep -q '@VERSION@' "$t" || fail "$t has an unfilled version"
  done
  [ "$(head -c 3 readme_ja.txt | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "readme_ja.txt has no BOM"
  iconv -f UTF-8 -t UTF-16 readme_ja.txt >/dev/null || fail "readme_ja.txt is not UTF-8"
  grep -q "パレット" readme_ja.txt || fail "readme_ja.txt holds no Japanese"
  ! LC_ALL=C grep -q $'[\x80-\xff]' readme_en.txt || fail "readme_en.txt is not ASCII"
  for t in readme_ja.txt readme_en.txt; do
    grep -q "zedevGRP $version " "$t" || fail "$t does not name version $version"
    grep -q 'NAMEA.PAL' "$t" || fail "$t does not name the palette"
  done
  grep -q 'MIT License' LICENSE.txt
}

zip_is_reproducible() {
  # Relinked plug-ins, another time zone, a later wall clock: the same bytes.
  rm -f build/win32/plugin/zedevGRP.spi build/win64/plugin/zedevGRP.sph
  cmake --build build/win32 --target zedevGRP >/dev/null
  cmake --build build/win64 --target zedevGRP >/dev/null
  sleep 2  # zip times count in steps of two seconds
  TZ=Asia/Tokyo bash scripts/make_zip.sh "$work/again.zip" >/dev/null
  cmp "$zip" "$work/again.zip"
}

# The plug-ins as shipped, through our host under Wine, against zedevgrp.
zip_plugins_decode() {
  local kind file dir out
  for kind in win32:zedevGRP.spi win64:zedevGRP.sph; do
    file=${kind#*:}
    kind=${kind%%:*}
    dir=$work/host-$kind
    mkdir -p "$dir/out"
    unzip -q -d "$dir" "$zip" "$file"
    cp samples/SCENE.GRP samples/SCENE.PAL "$dir/"
    out=$(cd "$dir" && sh "$root/cmake/run_under_wine.sh" "$root/build/$kind/hostapp/zedev_host.exe" "$file" out SCENE.GRP 2>&1)
    echo "$out"
    grep -q 'supported 1, info 0 (160 x 120, 8 bits), picture 0' <<<"$out" || fail "$file: $out"
    "$zedevgrp" to-png --quiet --bmp "$dir/SCENE.GRP" -o "$dir/expected.bmp"
    pixels same-bmp "$dir/out/SCENE.bmp" "$dir/expected.bmp"
  done
}

installed_zedevgrp_converts() {
  local f
  for f in bin/zedevgrp share/man/man1/zedevgrp.1.gz share/mime/packages/zedevgrp.xml \
           share/thumbnailers/zedevgrp.thumbnailer share/bash-completion/completions/zedevgrp \
           share/doc/zedevgrp/copyright; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
  done
  [ "$("$prefix/bin/zedevgrp" --version)" = "zedevgrp $version" ]
  ! readelf -S "$prefix/bin/zedevgrp" | grep -q '\.symtab' || fail "bin/zedevgrp is not stripped"
  [ ! -e "$prefix/share/man/man1/zedevgrp.1" ] || fail "the man page is installed uncompressed"
  [ -z "$(find "$prefix" -iname '*grpconv*')" ] || fail "installed a file named grpconv"
  cp samples/TILES.GRP samples/TILES.PAL "$work/"
  "$prefix/bin/zedevgrp" to-png --quiet "$work/TILES.GRP" -o "$work/installed.png"
  "$zedevgrp" to-png --quiet "$work/TILES.GRP" -o "$work/built.png"
  cmp "$work/installed.png" "$work/built.png"
}

man_page_reads() {
  local text
  gzip -t "$prefix/share/man/man1/zedevgrp.1.gz"
  text=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/zedevgrp.1.gz" 2>"$work/man.err")
  [ ! -s "$work/man.err" ] || fail "man warns: $(cat "$work/man.err")"
  grep -q '^NAME' <<<"$text"
  grep -q 'zedevgrp thumbnail PICTURE OUTPUT.png SIZE' <<<"$text" || fail "no thumbnail synopsis"
  grep -q -- '--version' <<<"$text"
}

bash_completion_completes() {
  local script='
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete_line() {
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      COMPREPLY=(); _zedevgrp zedevgrp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      echo "${COMPREPLY[*]}"
    }
    [ "$(complete_line zedevgrp th)" = "thumbnail thumbnail-cache" ] || exit 1
    [ "$(complete_line zedevgrp thumbnail-)" = thumbnail-cache ] || exit 14
    [ "$(complete_line zedevgrp to-png --pal)" = --palette ] || exit 2
    [ "$(complete_line zedevgrp thumbnail X.GRP out.png 2)" = 256 ] || exit 3
    [ "$(complete_line zedevgrp to-png "")" = "a.Grp" ] || exit 4
    [ "$(complete_line zedevgrp from-png "")" = "b.PNG" ] || exit 5
    [ "$(complete_line zedevgrp to-png --le)" = --level ] || exit 6
    [ "$(complete_line zedevgrp to-png --fa)" = --fast ] || exit 7
    [ "$(complete_line zedevgrp to-png a.Grp --level "")" = "0 1 2 3 4 5 6 7 8 9" ] || exit 8
    [ "$(complete_line zedevgrp from-png --le)" = "" ] || exit 9
    [ "$(complete_line zedevgrp from-png b.PNG --li)" = --like ] || exit 10
    [ "$(complete_line zedevgrp from-png b.PNG --like "")" = "a.Grp" ] || exit 11
    [ "$(complete_line zedevgrp di)" = diff ] || exit 12
    [ "$(complete_line zedevgrp diff "")" = "a.Grp" ] || exit 13'
  mkdir -p "$work/completing"
  cd "$work/completing"
  touch a.Grp b.PNG c.txt
  bash -c "$script" bash "$prefix/share/bash-completion/completions/zedevgrp"
}

# A private XDG data dir, as a user's own ~/.local/share would be.
file_type_is_known() {
  local data=$work/xdg f type
  mkdir -p "$data/mime/packages" "$work/typed"
  cp "$prefix/share/mime/packages/zedevgrp.xml" "$data/mime/packages/"
  update-mime-database "$data/mime" 2>/dev/null
  for f in SCENE.GRP scene.grp Scene.Grp; do cp samples/SCENE.GRP "$work/typed/$f"; done
  "$zedevgrp" to-png --quiet "$work/typed/SCENE.GRP" --palette samples/SCENE.PAL -o "$work/typed/other.png"
  for f in SCENE.GRP scene.grp Scene.Grp other.png; do
    type=$(XDG_DATA_HOME=$data XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME \
           xdg-mime query filetype "$work/typed/$f")
    case $f in
      *.png) [ "$type" = image/png ] || fail "$f: $type" ;;
      *) [ "$type" = image/x-zedev-grp ] || fail "$f: $type" ;;
    esac
  done
}

# Runs the installed thumbnailer's Exec line the way a thumbnail service
# does: split into words, %i %o %s replaced, the output file created first.
run_thumbnailer() {  # run_thumbnailer INPUT OUTPUT SIZE
  local entry=$prefix/share/thumbnailers/zedevgrp.thumbnailer exec word argv=()
  exec=$(sed -n 's/^Exec=//p' "$entry")
  read -ra words <<<"$exec"
  for word in "${words[@]}"; do
    word=${word//%i/$1}
    word=${word//%o/$2}
    argv+=("${word//%s/$3}")
  done
  # A PATH that finds another zedevgrp first: the absolute Exec path still
  # runs ours.
  mkdir -p "$work/decoy"
  printf '#!/bin/sh\nexit 3\n' >"$work/decoy/zedevgrp"
  chmod +x "$work/decoy/zedevgrp"
  PATH=$work/decoy:/usr/bin:/bin "${argv[@]}"
}

thumbnailer_makes_thumbnails() {
  local entry=$prefix/share/thumbnailers/zedevgrp.thumbnailer
  grep -qx 'MimeType=image/x-zedev-grp;' "$entry"
  grep -qx "TryExec=$prefix/bin/zedevgrp" "$entry"
  grep -qx "Exec=$prefix/bin/zedevgrp thumbnail %i %o %s" "$entry"
  grep -qE '^Priority=[0-9]+$' "$entry"
  local dir=$work/thumbs name size expected out
  mkdir -p "$dir"
  cp samples/*.GRP samples/*.PAL "$dir/"
  while read -r name size expected; do
    out=$(mktemp "$dir/thumb-XXXXXX.png")
    run_thumbnailer "$dir/$name.GRP" "$out" "$size"
    [ "$(pixels size "$out")" = "$expected" ] || fail "$name at $size: $(pixels size "$out")"
    "$zedevgrp" to-png --quiet "$dir/$name.GRP" -o "$dir/$name.png"
    pixels colours-within "$out" "$dir/$name.png"
    if [ "$size" -ge 320 ]; then pixels same-png "$out" "$dir/$name.png"; fi
  done <<'EOF'
SCENE 128 128 96
SCENE 320 160 120
RAMP 128 128 13
THIN 32 1 32
TILES 1024 128 96
EOF
}

thumbnailer_needs_the_palette() {
  local dir=$work/alone
  mkdir -p "$dir"
  cp samples/SCENE.GRP "$dir/"
  ! run_thumbnailer "$dir/SCENE.GRP" "$dir/new.png" 128 || fail "succeeded without a palette"
  [ ! -e "$dir/new.png" ] || fail "wrote new.png"
  : >"$dir/made.png"
  ! run_thumbnailer "$dir/SCENE.GRP" "$dir/made.png" 128 || fail "succeeded without a palette"
  [ ! -s "$dir/made.png" ] || fail "wrote into made.png"
}

# The .deb on this system: installed, used, removed without a trace. It
# refuses to touch a zedevgrp that is already installed.
deb_installs_and_removes() {
  if dpkg-query -W -f='${Status}' zedevgrp zedevgrp-common 2>/dev/null | grep -q 'ok installed' || [ -e /usr/bin/zedevgrp ]; then
    fail "zedevgrp is already installed on this system; not replacing it"
  fi
  [ "$(dpkg-deb -f "$deb" Depends | grep -o 'zedevgrp-common (= [^)]*)')" = "zedevgrp-common (= $version)" ] ||
    fail "zedevgrp does not depend on the file type's package"
  local files
  files=$(for d in "$deb" "$file_type_deb"; do dpkg-deb -c "$d"; done | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
  # shadow's grpconv is a system command; nothing of ours may take its name.
  ! grep -qi grpconv <<<"$files" || fail "the package installs a file named grpconv"
  grep -qx /usr/share/man/man1/zedevgrp.1.gz <<<"$files" || fail "no gzipped man page in the package"
  ! grep -qx /usr/share/man/man1/zedevgrp.1 <<<"$files" || fail "an uncompressed man page in the package"
  dpkg-deb -x "$deb" "$work/deb-tree"
  ! readelf -S "$work/deb-tree/usr/bin/zedevgrp" | grep -q '\.symtab' || fail "the package's zedevgrp is not stripped"
  dpkg_retrying -i "$deb" "$file_type_deb"
  local rc=0
  (
    set -e
    [ "$(/usr/bin/zedevgrp --version)" = "zedevgrp $version" ]
    [ "$(man -w zedevgrp)" = /usr/share/man/man1/zedevgrp.1.gz ]
    grep -qx 'Exec=/usr/bin/zedevgrp thumbnail %i %o %s' /usr/share/thumbnailers/zedevgrp.thumbnailer
    [ -f /usr/share/mime/image/x-zedev-grp.xml ] || fail "the MIME database was not updated"
    cp samples/THIN.GRP samples/THIN.PAL "$work/"
    /usr/bin/zedevgrp thumbnail "$work/THIN.GRP" "$work/deb-thumb.png" 16
    [ "$(pixels size "$work/deb-thumb.png")" = "1 16" ]
  ) || rc=$?
  dpkg_retrying -r zedevgrp zedevgrp-common
  [ "$rc" -eq 0 ] || fail "the installed package did not work"
  # Nothing to purge: removed is gone from dpkg's list.
  local p state
  for p in zedevgrp zedevgrp-common; do
    state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) || state=
    [ -z "${state// /}" ] || [ "$state" = "un " ] || fail "$p is '$state' after dpkg -r"
  done
  dpkg_retrying -P zedevgrp zedevgrp-common
  local f
  for f in $files; do [ ! -e "$f" ] || fail "left behind: $f"; done
  [ ! -e /usr/share/mime/image/x-zedev-grp.xml ] || fail "the MIME type outlived the package"
}

# Each quick start installs only its part: the Python package's needs no
# Wine, no cross compiler and no browser, but a compiler.
setup_installs_parts() {
  local python
  python=$(bash scripts/setup.sh --list python)
  grep -qx g++ <<<"$python" || fail "setup.sh python lacks g++"
  grep -qx python3-numpy <<<"$python" || fail "setup.sh python lacks numpy"
  ! grep -qE '^(wine.*|emscripten|chromium|firefox-esr|g\+\+-mingw.*)$' <<<"$python" ||
    fail "setup.sh python installs: $(tr '\n' ' ' <<<"$python")"
  local all part
  all=$(bash scripts/setup.sh --list)
  for part in native windows web python release; do
    [ -z "$(comm -23 <(bash scripts/setup.sh --list "$part") <(echo "$all"))" ] ||
      fail "the whole setup lacks part $part"
  done
  ! bash scripts/setup.sh --list nosuchpart 2>"$work/setup.err" || fail "an unknown part was taken"
  grep -q 'unknown part nosuchpart' "$work/setup.err"
}

# A port that another server holds: one line naming the way out, no traceback,
# before anything is built.
web_says_when_its_port_is_taken() {
  local port
  port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$python" -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(30)' "$port" &
  local holder=$!
  sleep 0.3
  local rc=0
  PORT=$port timeout 20 bash scripts/web.sh >"$work/web.out" 2>"$work/web.err" || rc=$?
  kill "$holder"
  [ "$rc" -eq 1 ] || fail "web.sh exited $rc"
  [ "$(wc -l <"$work/web.err")" -eq 1 ] || fail "web.sh said: $(cat "$work/web.err")"
  grep -q "127.0.0.1:$port" "$work/web.err"
  grep -q 'PORT=' "$work/web.err"
  ! grep -q Traceback "$work/web.err"
}

check "zip holds the plug-ins, read-mes, licence and checksums" zip_holds_the_release
check "zip is byte-identical when made again" zip_is_reproducible
check ".spi and .sph from the zip decode a sample under Wine" zip_plugins_decode
check "cmake --install: zedevgrp and its files, converting a sample" installed_zedevgrp_converts
check "man -l reads the man page without warnings" man_page_reads
check "bash completion completes commands, options, sizes" bash_completion_completes
check "xdg-mime names image/x-zedev-grp for .GRP in any case" file_type_is_known
check "thumbnailer Exec line: sizes and colours" thumbnailer_makes_thumbnails
check "thumbnailer Exec line: nothing written without a palette" thumbnailer_needs_the_palette
check ".deb installs, works and removes cleanly" deb_installs_and_removes
check "setup.sh installs in parts; Python's part has no Wine or browser" setup_installs_parts
check "web.sh says in one line when its port is taken" web_says_when_its_port_is_taken

echo "release: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
