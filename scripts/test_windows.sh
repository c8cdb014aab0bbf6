#!/usr/bin/env bash
# zedevgrp.exe under Wine against the Linux converter: the same commands on
# the same files give the same bytes (outputs, standard output, messages) on
# the samples, on pictures drawn and encoded here, and on the fuzzers' seed
# pictures, broken ones included; and Windows paths (drive letter, '\',
# spaces, names no ANSI code page holds) reach the same files. Needs
# build/native and build/win64 (built here if missing); build/win32's
# zedevgrp.exe is checked too where it was built.
# Ends with the line "windows: N passed, M failed" that scripts/test.sh adds up.
#   bash scripts/test_windows.sh [WORD]   only the cases whose function
#                                         name holds WORD
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
only=${1:-}
suite=windows
# shellcheck source=scripts/suite_lib.sh
source scripts/suite_lib.sh

[ -x build/native/tools/zedevgrp/zedevgrp ] || bash scripts/build.sh native >/dev/null
[ -f build/win64/tools/zedevgrp/zedevgrp.exe ] || bash scripts/build.sh win64 >/dev/null
linux=$root/build/native/tools/zedevgrp/zedevgrp
exes=("$root/build/win64/tools/zedevgrp/zedevgrp.exe")
[ -f build/win32/tools/zedevgrp/zedevgrp.exe ] && exes+=("$root/build/win32/tools/zedevgrp/zedevgrp.exe")
under_wine() { sh "$root/cmake/run_under_wine.sh" "$@"; }

# The inputs every case starts from: the samples, pictures drawn and encoded
# here, and the fuzzers' seed pictures each with a palette.
inputs=$work/inputs
mkdir -p "$inputs/samples" "$inputs/drawn" "$inputs/seeds"
cp samples/*.GRP samples/*.PAL "$inputs/samples/"
build/native/tools/draw_samples/draw_samples "$work/png" >/dev/null 2>&1 ||
  { mkdir -p "$work/png" && build/native/tools/draw_samples/draw_samples "$work/png" >/dev/null; }
build/native/fuzz/fuzz_make_seeds "$work/seeds" >/dev/null
for f in "$work/seeds/decoder"/*; do
  cp "$f" "$inputs/seeds/$(basename "$f").GRP"
  cp samples/SCENE.PAL "$inputs/seeds/$(basename "$f").PAL"
done

# run_both DIR COMMAND...: runs the command with the Linux converter in
# DIR/linux and with each zedevgrp.exe in DIR/wineN, each a copy of the
# inputs, keeping standard output and error; then every tree must match.
run_both() {
  local dir=$1 i=0
  shift
  cp -r "$inputs" "$dir/linux"
  (cd "$dir/linux" && { "$linux" "$@" >stdout 2>stderr && echo 0 >status || echo $? >status; })
  for exe in "${exes[@]}"; do
    cp -r "$inputs" "$dir/wine$i"
    (cd "$dir/wine$i" && { under_wine "$exe" "$@" >stdout 2>stderr && echo 0 >status || echo $? >status; })
    # Paths the converter builds itself take the system's separator.
    sed -i 's#\\#/#g' "$dir/wine$i/stdout" "$dir/wine$i/stderr"
    diff -r "$dir/linux" "$dir/wine$i" || fail "$exe $* differs from the Linux converter"
    i=$((i + 1))
  done
}

to_png_everything() {
  mkdir "$work/a" && run_both "$work/a" to-png -q -j 4 samples seeds
  # The seeds hold pictures the converter refuses: some failed, with messages.
  [ "$(cat "$work/a/linux/status")" = 1 ] || fail "expected some refusals"
  ls "$work/a/linux/samples"/*.png >/dev/null
}
bmp_and_levels() {
  mkdir "$work/b" && run_both "$work/b" to-png samples --bmp -o bmp
  mkdir "$work/b2" && run_both "$work/b2" to-png samples --level 9 -o nine
  mkdir "$work/b3" && run_both "$work/b3" to-png samples --fast -o fast -v
}
info_everything() {
  mkdir "$work/c" && run_both "$work/c" info samples seeds
  grep -q "refused" "$work/c/linux/stdout"
}
thumbnails() {
  local size
  for size in 1 32 96 256 1024; do
    mkdir "$work/t$size" && run_both "$work/t$size" thumbnail samples/SCENE.GRP th.png $size
  done
  mkdir "$work/t-refused" && run_both "$work/t-refused" thumbnail samples/SCENE.PAL th.png 32
}
from_png_drawn() {
  rm -rf "$inputs/drawn" && mkdir -p "$inputs/drawn" && cp "$work/png"/*.png "$inputs/drawn/"
  mkdir "$work/d" && run_both "$work/d" from-png -q drawn -o encoded
  ls "$work/d/linux/encoded"/*.GRP "$work/d/linux/encoded"/*.PAL >/dev/null
  # Beside the inputs, one picture named on the command line.
  mkdir "$work/d2" && run_both "$work/d2" from-png drawn/SCENE.png
}
usage_and_messages() {
  mkdir "$work/u1" && run_both "$work/u1" --help
  mkdir "$work/u2" && run_both "$work/u2" to-png
  mkdir "$work/u3" && run_both "$work/u3" thumbnail a b c
  mkdir "$work/u4" && run_both "$work/u4" to-png samples/SCENE.GRP -o samples/SCENE.GRP
  mkdir "$work/u5" && run_both "$work/u5" info 'samples/*.GRP'
  mkdir "$work/u6" && run_both "$work/u6" info 'samples/NONE*.GRP'
}

# show and thumbnail-cache serve POSIX terminals and the Linux desktop: the
# Windows build names them and says it has none, as a usage error.
commands_left_out() {
  local exe command status
  for exe in "${exes[@]}"; do
    for command in show thumbnail-cache; do
      status=0
      under_wine "$exe" $command samples/SCENE.GRP >/dev/null 2>"$work/left-out.err" || status=$?
      [ "$status" = 2 ] || fail "$command: exit status $status"
      grep -q "^zedevgrp: $command .*; this build has no" "$work/left-out.err" ||
        fail "$command: $(cat "$work/left-out.err")"
    done
  done
}

# Windows paths: a drive letter, '\' and '/', spaces and a name no ANSI code
# page holds lead to the same bytes as the plain path on Linux.
windows_paths() {
  local dir="$work/p/日本 語 dir" exe
  mkdir -p "$dir" "$work/p/out"
  cp samples/SCENE.GRP "$dir/シーン 1.GRP"
  cp samples/SCENE.PAL "$dir/シーン 1.PAL"
  (cd "$work" && "$linux" to-png -q "$root/samples/SCENE.GRP" -o "$work/expected.png")
  (cd "$work" && "$linux" info "$root/samples/SCENE.GRP" >"$work/expected.info" 2>/dev/null) || true
  for exe in "${exes[@]}"; do
    local win_dir="Z:${dir//\//\\}"
    under_wine "$exe" to-png -q "$win_dir\\シーン 1.GRP" -o "Z:$work/p/out/"
    cmp "$work/p/out/シーン 1.png" "$work/expected.png"
    rm "$work/p/out/シーン 1.png"
    under_wine "$exe" to-png -q "$win_dir" -o "$(echo "Z:$work/p/out" | tr / '\\')"
    cmp "$work/p/out/シーン 1.png" "$work/expected.png"
    # A directory search finds the non-ASCII name, and info names it as found.
    under_wine "$exe" info "$win_dir" >"$work/p/info" 2>/dev/null
    grep -q "シーン 1.GRP" "$work/p/info"
    under_wine "$exe" from-png -q "$work/p/out/シーン 1.png" -o "Z:$work/p/out/back.GRP"
    cmp "$work/p/out/back.GRP" samples/SCENE.GRP
    cmp "$work/p/out/back.PAL" samples/SCENE.PAL
    rm -f "$work/p/out"/*
  done
}

# A temporary file that a killed run left in an output directory is removed
# by the next run there, and named; outputs appear whole.
leftovers() {
  local exe
  for exe in "${exes[@]}"; do
    rm -rf "$work/l" && mkdir -p "$work/l" && cp samples/*.GRP samples/*.PAL "$work/l/"
    : >"$work/l/.SCENE.png.zedevgrp-abc123"
    (cd "$work/l" && under_wine "$exe" to-png -q . 2>"$work/l.err")
    [ ! -e "$work/l/.SCENE.png.zedevgrp-abc123" ] || fail "the leftover stayed"
    grep -q "removed .*SCENE.png.zedevgrp-abc123, left by an earlier run that was stopped" \
      "$work/l.err"
    [ -z "$(find "$work/l" -name '*.zedevgrp-*')" ] || fail "temporary files remain"
  done
}

# Ctrl-C as a user presses it, on the console of a terminal, in the middle
# of a batch: the run ends as Ctrl-C ends a program, no temporary file
# remains, and every PNG written is whole.
cat >"$work/ctrl_c.py" <<'PY'
import glob, os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
def drain(timeout):
    try:
        r, _, _ = select.select([fd], [], [], timeout)
        return bool(r) and bool(os.read(fd, 4096))
    except OSError:
        return False
deadline = time.time() + 120
# Both workers mid-picture, after at least one picture was done. A batch
# that ends before that is a failure seen at once, not after the deadline.
while time.time() < deadline and (len(glob.glob('*.png')) < 1 or len(glob.glob('.*zedevgrp-*')) < 2):
    drain(0.01)
    ended, status = os.waitpid(pid, os.WNOHANG)
    if ended:
        print('the batch ended (exit', status >> 8, ') before both workers were seen at work;',
              len(glob.glob('*.png')), 'pngs')
        sys.exit(1)
done_before = len(glob.glob('*.png'))
os.write(fd, b'\x03')
while drain(60):
    pass
_, status = os.waitpid(pid, 0)
left = glob.glob('.*zedevgrp-*')
pngs = glob.glob('*.png')
print('exit', status >> 8, 'temporaries', len(left), 'pngs', done_before, '->', len(pngs))
whole = all(open(p, 'rb').read()[-12:] == bytes.fromhex('0000000049454e44ae426082') for p in pngs)
# 0xC000013A, as the exit status of a Wine program seen from Linux.
sys.exit(0 if status >> 8 == 0x3A and not left and whole and 0 < len(pngs) < int(os.environ['PICTURES']) else 1)
PY
ctrl_c() {
  local exe pictures=600
  for exe in "${exes[@]}"; do
    rm -rf "$work/k" && mkdir -p "$work/k"
    # Enough pictures that the batch runs for seconds, not a fraction of
    # one, on a fast machine: one picture under many names (hard links).
    (cd "$work/k" && PICTURES=$pictures /usr/bin/python3 - <<'PY'
import os, random
random.seed(1)
row = bytes(random.randrange(127) for _ in range(1000))
rows = b''.join(row[y % 997:] + row[:y % 997] + b'\xff' for y in range(1000))
open('S000.GRP', 'wb').write(rows + b'\xff')
open('S000.PAL', 'wb').write(bytes(range(256)))
for n in range(1, int(os.environ['PICTURES'])):
    os.link('S000.GRP', f'S{n:03d}.GRP')
    os.link('S000.PAL', f'S{n:03d}.PAL')
PY
    )
    (cd "$work/k" && PICTURES=$pictures /usr/bin/python3 "$work/ctrl_c.py" wine "$exe" to-png -q -j 2 --level 9 .)
  done
}

# The installer, silently, per user, in a Wine prefix of its own: the files
# land in the user's programs folder, the 64-bit handler is registered (the
# .grp entry leading to its class), zedevgrp.exe runs from there; uninstalling leaves no
# file and no key of the user's behind.
installer() {
  [ -f build/win32/shell/zedevGRPthumb.dll ] || bash scripts/build.sh win32 >/dev/null
  export WINEPREFIX=$work/msi-prefix
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  bash scripts/make_msi.sh "$work/zedevGRP.msi" >/dev/null
  local c=$WINEPREFIX/drive_c home
  home=$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')
  home=$(winepath -u "$home")/Programs/zedevGRP
  snapshot() {  # snapshot NAME: the user's registry and the prefix's files
    wine reg export HKCU "C:\\$1.reg" /y >/dev/null
    iconv -f utf-16 -t utf-8 "$c/$1.reg" | tr -d '\r' >"$work/$1.reg.txt"
    rm "$c/$1.reg"
    (cd "$c" && find . -path ./windows -prune -o -print | sort) >"$work/$1.files"
  }
  snapshot before
  wine msiexec /i "Z:${work//\//\\}\\zedevGRP.msi" /qn
  wineserver -w
  for f in zedevgrp.exe readme_en.txt readme_ja.txt LICENSE.txt "Susie plug-ins/zedevGRP.spi" \
           "Susie plug-ins/zedevGRP.sph" thumbnails/zedevGRPthumb.dll \
           thumbnails/32-bit/zedevGRPthumb.dll; do
    [ -f "$home/$f" ] || fail "not installed: $f"
  done
  [ "$(wine "$home/zedevgrp.exe" --version | tr -d '\r')" = "zedevgrp $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)" ]
  snapshot installed
  grep -q '^\[HKEY_CURRENT_USER\\Software\\Classes\\.grp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}\]' \
    "$work/installed.reg.txt" || fail "no thumbnail entry for .grp"
  grep -A1 -F '[HKEY_CURRENT_USER\Software\Classes\CLSID\{DD18456D-1765-42B2-B3B4-E66219F23F18}\InprocServer32]' \
    "$work/installed.reg.txt" | grep -q 'thumbnails\\\\zedevGRPthumb.dll' || fail "64-bit class not registered"
  ! grep -q 'Programs\\\\zedevGRP' <(grep -A3 -F '[HKEY_CURRENT_USER\Environment]' "$work/installed.reg.txt") ||
    fail "PATH changed without ADDTOPATH=1"
  wine msiexec /x "Z:${work//\//\\}\\zedevGRP.msi" /qn
  wineserver -w
  snapshot after
  diff "$work/before.files" "$work/after.files" || fail "files left behind"
  diff "$work/before.reg.txt" "$work/after.reg.txt" || fail "keys left behind"

  # Once more with the folder put on the user's PATH: a new command prompt
  # finds zedevgrp, and the uninstall takes the folder off again.
  wine msiexec /i "Z:${work//\//\\}\\zedevGRP.msi" ADDTOPATH=1 /qn
  wineserver -w
  [ "$(wine cmd /c zedevgrp --version | tr -d '\r')" = "$(wine "$home/zedevgrp.exe" --version | tr -d '\r')" ] ||
    fail "zedevgrp is not on the PATH"
  wine msiexec /x "Z:${work//\//\\}\\zedevGRP.msi" /qn
  wineserver -w
  snapshot after_path
  diff "$work/before.files" "$work/after_path.files" || fail "files left behind (PATH)"
  diff "$work/before.reg.txt" "$work/after_path.reg.txt" || fail "keys left behind (PATH)"
}

check "to-png of samples and seed pictures, -j 4" to_png_everything
check "to-png --bmp, --level 9, --fast -v" bmp_and_levels
check "info of samples and seed pictures" info_everything
check "thumbnail at 1, 32, 96, 256, 1024 and a refusal" thumbnails
check "from-png of drawn pictures" from_png_drawn
check "usage, refusals and patterns: the same messages" usage_and_messages
check "show and thumbnail-cache are named as left out" commands_left_out
check "drive letters, backslashes, spaces, non-ANSI names" windows_paths
check "leftover temporaries removed by the next run" leftovers
check "Ctrl-C in a batch leaves whole outputs and no temporary file" ctrl_c
check "the installer installs per user, silently, with or without PATH, and uninstalls cleanly" installer

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
