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
  # Backslashes that are text (\xHH in messages) read the same on both sides.
  sed -i 's#\\#/#g' "$dir/linux/stdout" "$dir/linux/stderr"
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
# An edit back onto its original's palette, and diff's answers and exit
# statuses (with its picture of the differences).
keeping_and_diff() {
  mkdir -p "$inputs/edits" && cp "$work/png/SCENE.png" "$work/png/TILES.png" "$inputs/edits/" &&
    cp samples/SCENE.GRP "$inputs/samples/COPY.GRP" && cp samples/TILES.PAL "$inputs/samples/COPY.PAL"
  mkdir "$work/k" && run_both "$work/k" from-png -v edits/SCENE.png --like samples/SCENE.GRP -o kept/SCENE.GRP
  mkdir "$work/k2" && run_both "$work/k2" from-png edits/TILES.png --palette samples/SCENE.PAL -o kept/TILES.GRP
  mkdir "$work/k3" && run_both "$work/k3" diff samples/SCENE.GRP samples/SCENE.GRP
  mkdir "$work/k4" && run_both "$work/k4" diff samples/SCENE.GRP samples/RAMP.GRP
  mkdir "$work/k5" && run_both "$work/k5" diff samples/SCENE.GRP samples/COPY.GRP -o changes.png
  rm -rf "$inputs/edits" "$inputs/samples/COPY."*
  [ "$(cat "$work/k/linux/status")" = 0 ] || fail "from-png --like refused the drawn SCENE"
  [ "$(cat "$work/k5/linux/status")" = 1 ] && [ -s "$work/k5/linux/changes.png" ] || fail "diff: no difference found"
}
usage_and_messages() {
  mkdir "$work/u1" && run_both "$work/u1" --help
  mkdir "$work/u2" && run_both "$work/u2" to-png
  mkdir "$work/u3" && run_both "$work/u3" thumbnail a b c
  mkdir "$work/u4" && run_both "$work/u4" to-png samples/SCENE.GRP -o samples/SCENE.GRP
  mkdir "$work/u5" && run_both "$work/u5" info 'samples/*.GRP'
  mkdir "$work/u6" && run_both "$work/u6" info 'samples/NONE*.GRP'
  # A palette that is a folder is named as one, not as a file it may not read.
  mkdir "$work/u7" && run_both "$work/u7" to-png samples/SCENE.GRP --palette samples -o u7.png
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

# The installer, silently, per user. Each case runs in a Wine prefix of its
# own, copied from one made once per run (copying takes about a second,
# making one eight), its server stopped when the case ends. Two MSIs are
# built from the same files: the build's own version and one numbered a
# patch higher, to upgrade to.
build_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)
older_version=$(echo "$build_version.0.0" | cut -d. -f1-3)
newer_version=${older_version%.*}.$((${older_version##*.} + 1))
msi_dir=$work/msi
thumb_entry='[HKEY_CURRENT_USER\Software\Classes\.grp\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}]'
class64='[HKEY_CURRENT_USER\Software\Classes\CLSID\{DD18456D-1765-42B2-B3B4-E66219F23F18}\InprocServer32]'
class32='[HKEY_CURRENT_USER\Software\Classes\Wow6432Node\CLSID\{DD18456D-1765-42B2-B3B4-E66219F23F18}\InprocServer32]'

installer_setup() {  # a prefix of the case's own, and the two MSIs
  [ -f build/win32/shell/zedevGRPthumb.dll ] || bash scripts/build.sh win32 >/dev/null
  mkdir -p "$msi_dir"
  [ -f "$msi_dir/older.msi" ] || bash scripts/make_msi.sh "$msi_dir/older.msi" "$older_version" >/dev/null
  [ -f "$msi_dir/newer.msi" ] || bash scripts/make_msi.sh "$msi_dir/newer.msi" "$newer_version" >/dev/null
  export WINEPREFIX=$work/prefix-$1
  wine_prefix "$WINEPREFIX"
  trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
  c=$WINEPREFIX/drive_c
  home=$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')
  home=$(winepath -u "$home")/Programs/zedevGRP
}
msi() {  # msi /i|/x NAME [PROPERTY=VALUE...]: msiexec's status
  local action=$1 name=$2 status=0
  shift 2
  wine msiexec "$action" "Z:${msi_dir//\//\\}\\$name.msi" "$@" /qn || status=$?
  wineserver -w
  return $status
}
snapshot() {  # snapshot NAME: the user's registry in the 64-bit view (the
              # 32-bit classes below Wow6432Node), the installed products,
              # the prefix's files
  wine reg export HKCU "C:\\$1.reg" /y /reg:64 >/dev/null
  iconv -f utf-16 -t utf-8 "$c/$1.reg" | tr -d '\r' >"$work/$1.reg.txt"
  rm "$c/$1.reg"
  # Of the installer's own records, the keys that hold values (Windows
  # Installer keeps its empty skeleton once made).
  if wine reg export 'HKLM\Software\Classes\Installer' "C:\\$1.reg" /y /reg:64 >/dev/null 2>&1; then
    iconv -f utf-16 -t utf-8 "$c/$1.reg" | tr -d '\r' |
      awk '/^\[/ { key = $0; next } NF && key { if (key != shown) print key; shown = key; print }' \
      >>"$work/$1.reg.txt"
    rm "$c/$1.reg"
  fi
  (cd "$c" && find . -path ./windows -prune -o -print | sort) >"$work/$1.files"
}
same_as() {  # same_as BEFORE AFTER: the registry and the files are as they were
  diff "$work/$1.files" "$work/$2.files" || fail "files differ: $1 -> $2"
  diff "$work/$1.reg.txt" "$work/$2.reg.txt" || fail "keys differ: $1 -> $2"
}
user_path() {  # the user's Path as the registry holds it, or "(none)"
  wine reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | grep . || echo "(none)"
}
# Both handlers registered from the installed files, .grp leading to them.
handlers_registered() {  # handlers_registered SNAPSHOT
  grep -q -F "$thumb_entry" "$work/$1.reg.txt" || fail "no thumbnail entry for .grp"
  grep -A1 -F "$class64" "$work/$1.reg.txt" | grep -q 'zedevGRP\\\\thumbnails\\\\zedevGRPthumb.dll' ||
    fail "64-bit class not registered"
  grep -A1 -F "$class32" "$work/$1.reg.txt" | grep -q 'thumbnails\\\\32-bit\\\\zedevGRPthumb.dll' ||
    fail "32-bit class not registered"
  [ -f "$home/thumbnails/zedevGRPthumb.dll" ] && [ -f "$home/thumbnails/32-bit/zedevGRPthumb.dll" ] ||
    fail "a registered handler's file is missing"
}
packed_guid() {  # packed_guid GUID: the form Windows Installer keys it under
  /usr/bin/python3 -c 'import sys; g = sys.argv[1].upper().split("-"); t = g[3] + g[4]
print(g[0][::-1] + g[1][::-1] + g[2][::-1] + "".join(t[i:i + 2][::-1] for i in range(0, 16, 2)))' "$1"
}
products() {  # products [UPGRADE_CODE]: how many products of the upgrade code are installed
  local code
  code=$(packed_guid "${1:-1272D3C6-4ED2-4ED7-B522-16CF313BAD54}")
  wine reg query "HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\$code" /reg:64 2>/dev/null |
    tr -d '\r' | grep -c '^ *[0-9A-F]\{32\} ' || true
}

# Installed and removed: the files land in the user's programs folder, both
# handlers are registered, zedevgrp.exe runs from there; uninstalling
# leaves no file and no key of the user's behind.
installer_installs_and_removes() {
  installer_setup plain
  snapshot before
  msi /i older
  for f in zedevgrp.exe readme_en.txt readme_ja.txt LICENSE.txt "Susie plug-ins/zedevGRP.spi" \
           "Susie plug-ins/zedevGRP.sph" thumbnails/zedevGRPthumb.dll \
           thumbnails/32-bit/zedevGRPthumb.dll; do
    [ -f "$home/$f" ] || fail "not installed: $f"
  done
  [ "$(wine "$home/zedevgrp.exe" --version | tr -d '\r')" = "zedevgrp $build_version" ]
  snapshot installed
  handlers_registered installed
  [ "$(user_path)" = "(none)" ] || fail "PATH changed without ADDTOPATH=1: $(user_path)"
  [ "$(products)" = 1 ] || fail "$(products) products installed"
  msi /x older
  snapshot after
  same_as before after
}

# A regsvr32 run by hand (as an earlier read-me told for 32-bit file
# managers) over the installer's registration: the uninstall still takes
# every key away.
installer_removes_a_registration_made_by_hand() {
  installer_setup by-hand
  snapshot before
  msi /i older
  wine "$c/windows/syswow64/regsvr32.exe" /s "$(winepath -w "$home/thumbnails/32-bit/zedevGRPthumb.dll")"
  wine "$c/windows/system32/regsvr32.exe" /s "$(winepath -w "$home/thumbnails/zedevGRPthumb.dll")"
  wineserver -w
  msi /x older
  snapshot after
  same_as before after
}

# ADDTOPATH=1, at the first install and in a later run over an install made
# without it: a new command prompt finds zedevgrp; the uninstall gives the
# user's Path back exactly, whether it had one or not, cycle after cycle.
installer_path() {
  installer_setup path
  local before
  for before in "(none)" 'C:\tools;C:\more tools'; do
    [ "$before" = "(none)" ] ||
      wine reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d "$before" /f >/dev/null
    snapshot "path-before"
    msi /i older
    [ "$(user_path)" = "$before" ] || fail "PATH changed without ADDTOPATH=1: $(user_path)"
    msi /i older ADDTOPATH=1 || fail "the maintenance run failed"
    [ "$(user_path | tr ';' '\n' | grep -c -F 'Programs\zedevGRP')" = 1 ] ||
      fail "the maintenance run did not put the folder on PATH: $(user_path)"
    [ "$(wine cmd /c zedevgrp --version | tr -d '\r')" = "zedevgrp $build_version" ] ||
      fail "zedevgrp is not on the PATH"
    msi /x older
    snapshot "path-after"
    same_as path-before path-after
    [ "$(user_path)" = "$before" ] || fail "Path is $(user_path), was $before"
    local cycle
    for cycle in 1 2; do
      msi /i older ADDTOPATH=1
      [ "$(wine cmd /c zedevgrp --version | tr -d '\r')" = "zedevgrp $build_version" ] ||
        fail "zedevgrp is not on the PATH"
      msi /x older
      [ "$(user_path)" = "$before" ] || fail "cycle $cycle: Path is $(user_path), was $before"
    done
  done
}

# The all-users MSI: the files in Program Files, the thumbnail and preview
# handlers of both widths and the imaging component decoder registered
# among the machine's classes; a newer build upgrades it; removing it gives
# the machine's classes, the shell's lists and the files back as they were.
machine_upgrade_code=5E0B4C43-6F2A-4E5B-9C1D-2F6A8B7C9D01
machine_snapshot() {  # machine_snapshot NAME: the machine's classes (the
                      # 32-bit ones below Wow6432Node), the shell's lists
  local key i=0
  : >"$work/$1.reg.txt"
  for key in 'HKLM\Software\Classes' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Shell Extensions' \
             'HKLM\Software\Microsoft\Windows\CurrentVersion\PreviewHandlers' \
             'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\PreviewHandlers'; do
    i=$((i + 1))
    wine reg export "$key" "C:\\$1-$i.reg" /y /reg:64 >/dev/null 2>&1 || continue
    # Without the empty skeleton Windows Installer keeps of its records once made.
    iconv -f utf-16 -t utf-8 "$c/$1-$i.reg" | tr -d '\r' |
      awk '/^\[HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer(\\[A-Za-z]+)?\]$/ { skip = 1; next }
           skip && $0 == "" { skip = 0; next } { skip = 0; print }' >>"$work/$1.reg.txt"
    rm "$c/$1-$i.reg"
  done
  (cd "$c" && find . -path ./windows -prune -o -print | sort) >"$work/$1.files"
}
machine_msis() {  # the all-users MSIs of both versions
  [ -f "$msi_dir/machine-older.msi" ] ||
    bash scripts/make_msi.sh --machine "$msi_dir/machine-older.msi" "$older_version" >/dev/null
  [ -f "$msi_dir/machine-newer.msi" ] ||
    bash scripts/make_msi.sh --machine "$msi_dir/machine-newer.msi" "$newer_version" >/dev/null
}
installer_for_all_users() {
  installer_setup machine
  machine_msis
  local dir=$c/Program\ Files/zedevGRP key
  machine_snapshot before
  msi /i machine-older
  for f in zedevgrp.exe readme_en.txt readme_ja.txt LICENSE.txt "Susie plug-ins/zedevGRP.spi" \
           "Susie plug-ins/zedevGRP.sph" thumbnails/zedevGRPthumb.dll \
           thumbnails/32-bit/zedevGRPthumb.dll; do
    [ -f "$dir/$f" ] || fail "not installed: $f"
  done
  for msi_name in machine-newer; do
    machine_snapshot installed
    for key in '{DD18456D-1765-42B2-B3B4-E66219F23F18}' '{51B23B30-19BE-4BDA-9EA0-B28265CD5DA2}' \
               '{F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639}'; do
      for node in '' 'Wow6432Node\'; do
        grep -q -F '[HKEY_LOCAL_MACHINE\Software\Classes\'"${node}CLSID\\$key"'\InprocServer32]' \
          "$work/installed.reg.txt" || fail "$key: not registered in the ${node:-64-bit }view"
      done
    done
    grep -A1 -F '\Wow6432Node\CLSID\{F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639}\InprocServer32]' "$work/installed.reg.txt" |
      grep -q -F 'Program Files\\zedevGRP\\thumbnails\\32-bit\\zedevGRPthumb.dll' || fail "32-bit decoder not registered"
    grep -q -F 'Instance\{F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639}]' "$work/installed.reg.txt" ||
      fail "the decoder is not among WIC's decoders"
    grep -q -F '[HKEY_LOCAL_MACHINE\Software\Classes\.grp\ShellEx\{8895b1c6-b41f-4c1c-a562-0d564250836f}]' \
      "$work/installed.reg.txt" || fail "no preview entry for .grp"
    [ "$(products $machine_upgrade_code)" = 1 ] || fail "$(products $machine_upgrade_code) products installed"
    msi /i "$msi_name" || fail "the upgrade failed"
  done
  machine_snapshot upgraded
  [ "$(products $machine_upgrade_code)" = 1 ] || fail "$(products $machine_upgrade_code) products after the upgrade"
  grep -q -F 'Instance\{F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639}]' "$work/upgraded.reg.txt" ||
    fail "the upgrade lost the decoder's registration"
  msi /x machine-newer
  machine_snapshot after
  same_as before after
}

# ADDTOPATH=1 with the all-users MSI: the folder on the system's Path, at
# the first install and in a later run over an install made without it; a
# newer build keeps it there once; the user's Path is not touched; removal
# gives the system's environment back byte for byte, cycle after cycle.
system_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_environment_export() {  # system_environment_export NAME: the key's .reg, as bytes
  wine reg export "$system_environment" "C:\\$1.reg" /y /reg:64 >/dev/null
  mv "$c/$1.reg" "$work/$1.environment.reg"
}
same_environment_as() {  # same_environment_as BEFORE AFTER
  cmp -s "$work/$1.environment.reg" "$work/$2.environment.reg" ||
    fail "the system's environment differs: $1 -> $2: $(diff <(iconv -f utf-16 -t utf-8 "$work/$1.environment.reg") \
                                                           <(iconv -f utf-16 -t utf-8 "$work/$2.environment.reg"))"
}
on_system_path() {  # how often the install folder is on the system's Path
  wine reg query "$system_environment" /v PATH /reg:64 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *PATH *REG_[A-Z_]* *//Ip' | tr ';' '\n' | grep -c -i -F 'Program Files\zedevGRP' || true
}
installer_machine_path() {
  installer_setup machine-path
  machine_msis
  local cycle
  system_environment_export before
  msi /i machine-older
  system_environment_export plain
  same_environment_as before plain
  msi /i machine-older ADDTOPATH=1 || fail "the maintenance run failed"
  [ "$(on_system_path)" = 1 ] || fail "the maintenance run did not put the folder on PATH"
  [ "$(wine cmd /c zedevgrp --version | tr -d '\r')" = "zedevgrp $build_version" ] ||
    fail "zedevgrp is not on the PATH"
  [ "$(user_path)" = "(none)" ] || fail "the user's Path changed: $(user_path)"
  msi /i machine-newer || fail "the upgrade failed"
  [ "$(on_system_path)" = 1 ] || fail "the folder is on PATH $(on_system_path) times after the upgrade"
  msi /x machine-newer
  system_environment_export after
  same_environment_as before after
  for cycle in 1 2; do
    msi /i machine-older ADDTOPATH=1
    [ "$(wine cmd /c zedevgrp --version | tr -d '\r')" = "zedevgrp $build_version" ] ||
      fail "cycle $cycle: zedevgrp is not on the PATH"
    msi /x machine-older
    system_environment_export "cycle-$cycle"
    same_environment_as before "cycle-$cycle"
  done
}

# A newer build over an older one: one product remains, both handlers stay
# registered from the installed files, the folder stays on PATH once; the
# older build will not go over the newer; removing the newer leaves the
# registry and the files as they were before either.
installer_upgrades() {
  installer_setup upgrade
  snapshot before
  msi /i older ADDTOPATH=1
  msi /i newer || fail "the upgrade failed"
  snapshot upgraded
  [ "$(products)" = 1 ] || fail "$(products) products installed after the upgrade"
  grep -q "\"ProductName\"=\"zedevGRP\"" "$work/upgraded.reg.txt"
  handlers_registered upgraded
  [ "$(user_path | tr ';' '\n' | grep -c -F 'Programs\zedevGRP')" = 1 ] ||
    fail "PATH after the upgrade: $(user_path)"
  ! msi /i older || fail "the older build went over the newer"
  snapshot refused
  same_as upgraded refused
  msi /x newer
  snapshot after
  same_as before after
}

# The emulator starts a program again when Wine itself failed to start it,
# whichever stream Wine said so on, and passes on any other outcome as the
# program's own: a stand-in wine on PATH fails to start twice (once on each
# stream), then runs; another exits 3 with words of its own.
wine_start_retried() {
  local bin=$work/fake-wine
  mkdir -p "$bin"
  cat >"$bin/wine" <<'FAKE'
#!/bin/sh
n=$(cat "$COUNT" 2>/dev/null || echo 0)
echo $((n + 1)) >"$COUNT"
case $MODE$n in
  start0) echo "ShellExecuteEx failed: Internal error."; exit 1 ;;
  start1) echo "wine client error:0: write: Bad file descriptor" >&2; exit 1 ;;
  start*) echo "ran $*"; exit 0 ;;
  own*) echo "program's own words"; echo "its error" >&2; exit 3 ;;
esac
FAKE
  chmod +x "$bin/wine"
  local out status=0
  out=$(PATH=$bin:$PATH COUNT=$work/count-start MODE=start sh cmake/run_under_wine.sh prog.exe a 2>/dev/null) ||
    status=$?
  [ "$status" -eq 0 ] || fail "a program Wine did not start twice: exit $status"
  [ "$out" = "ran prog.exe a" ] || fail "its output: $out"
  [ "$(cat "$work/count-start")" = 3 ] || fail "started $(cat "$work/count-start") times, not 3"
  status=0
  out=$(PATH=$bin:$PATH COUNT=$work/count-own MODE=own sh cmake/run_under_wine.sh prog.exe 2>&1) || status=$?
  [ "$status" -eq 3 ] || fail "a program's own failure: exit $status, not 3"
  [ "$(cat "$work/count-own")" = 1 ] || fail "a program's own failure was run again"
  [ "$out" = "program's own words
its error" ] || fail "its output: $out"
}

check "the emulator starts again a program Wine did not start, and only then" wine_start_retried
check "to-png of samples and seed pictures, -j 4" to_png_everything
check "to-png --bmp, --level 9, --fast -v" bmp_and_levels
check "info of samples and seed pictures" info_everything
check "thumbnail at 1, 32, 96, 256, 1024 and a refusal" thumbnails
check "from-png of drawn pictures" from_png_drawn
check "from-png --like and --palette, diff and its picture" keeping_and_diff
check "usage, refusals and patterns: the same messages" usage_and_messages
check "show and thumbnail-cache are named as left out" commands_left_out
check "drive letters, backslashes, spaces, non-ANSI names" windows_paths
check "leftover temporaries removed by the next run" leftovers
check "Ctrl-C in a batch leaves whole outputs and no temporary file" ctrl_c
check "the installer installs both handlers per user, silently, and uninstalls cleanly" installer_installs_and_removes
check "the all-users installer registers the handlers and the decoder for all users, upgrades, uninstalls cleanly" installer_for_all_users
check "uninstalling removes a regsvr32 registration made by hand" installer_removes_a_registration_made_by_hand
check "ADDTOPATH=1 at install or over an install; Path given back exactly" installer_path
check "ADDTOPATH=1 for all users: the system's Path, kept by an upgrade, given back byte for byte" installer_machine_path
check "a newer build upgrades an older one; no downgrade" installer_upgrades

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
