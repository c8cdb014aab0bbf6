#!/usr/bin/env bash
# The Linux desktop packages: libzedevgrp1, libzedevgrp-dev, the Qt5 and Qt6
# image-format plug-ins and the GIMP plug-in, as cpack makes them from
# build/native. Each holds its files in the standard folders; installed
# together on this system they work (a C program built with pkg-config, Qt
# programs and GIMP reading a picture through the installed plug-ins), and
# removed they leave nothing behind. The converter's own package is
# scripts/test_release.sh's. Installing takes /tmp/zedevgrp-dpkg.lock, so
# that no other suite's dpkg runs meanwhile.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# `work` (removed on exit) and dpkg_retrying from the suites' shared
# helpers; this suite keeps a check and fail of its own.
suite=desktop only=
# shellcheck source=scripts/suite_lib.sh
source scripts/suite_lib.sh
# A failure is noted in a file as well, since set -e does not reach into a
# function that runs on the left of ||.
fail() { echo "    $*" >&2; touch "$work/failed"; return 1; }
check() {  # check NAME FUNCTION
  rm -f "$work/failed"
  if ( set -e; "$2" ) && [ ! -e "$work/failed" ]; then
    passed=$((passed + 1)); echo "ok   $1"
  else
    failed=$((failed + 1)); echo "FAIL $1"
  fi
}
[ -f build/native/build.ninja ] || bash scripts/build.sh native >/dev/null || exit 1
cmake --build build/native >/dev/null || { echo "desktop: 0 passed, 1 failed"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if ! cpack --config build/native/CPackConfig.cmake -B "$work/deb" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "desktop: 0 passed, 1 failed"
  exit 1
fi
deb() { local d; for d in "$work/deb/$1_${version}_"{amd64,all}.deb; do [ -f "$d" ] && echo "$d" && return; done; echo "$work/deb/$1_${version}_amd64.deb"; }
packages=(zedevgrp-common libzedevgrp1 libzedevgrp-dev qt5-image-formats-plugin-zedevgrp
          qt6-image-formats-plugin-zedevgrp gimp-plugin-zedevgrp)

# The GIMP the build was made for: 3 where its plug-in was built, else 2.10.
gimp_plug_ins=/usr/lib/gimp/2.0/plug-ins
[ ! -x build/native/gimp/plug-ins-3/file-grp/file-grp ] || gimp_plug_ins=/usr/lib/$arch/gimp/3.0/plug-ins

# Every file of every package, by name.
declare -A want=(
  [zedevgrp-common]="/usr/share/mime/packages/zedevgrp.xml /usr/share/doc/zedevgrp-common/copyright /usr/share/doc/zedevgrp-common/changelog.gz"
  [libzedevgrp1]="/usr/lib/$arch/libzedevgrp.so.1 /usr/lib/$arch/libzedevgrp.so.1.0.0 /usr/share/doc/libzedevgrp1/copyright /usr/share/doc/libzedevgrp1/changelog.gz"
  [libzedevgrp-dev]="/usr/include/zedevgrp.h /usr/lib/$arch/libzedevgrp.so /usr/lib/$arch/pkgconfig/zedevgrp.pc /usr/share/doc/libzedevgrp-dev/copyright /usr/share/doc/libzedevgrp-dev/changelog.gz"
  [qt5-image-formats-plugin-zedevgrp]="/usr/lib/$arch/qt5/plugins/imageformats/zedevgrp.so /usr/share/doc/qt5-image-formats-plugin-zedevgrp/copyright /usr/share/doc/qt5-image-formats-plugin-zedevgrp/changelog.gz"
  [qt6-image-formats-plugin-zedevgrp]="/usr/lib/$arch/qt6/plugins/imageformats/zedevgrp.so /usr/share/doc/qt6-image-formats-plugin-zedevgrp/copyright /usr/share/doc/qt6-image-formats-plugin-zedevgrp/changelog.gz"
  [gimp-plugin-zedevgrp]="$gimp_plug_ins/file-grp/file-grp /usr/share/doc/gimp-plugin-zedevgrp/copyright /usr/share/doc/gimp-plugin-zedevgrp/changelog.gz"
)
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort | tr '\n' ' '; }

packages_hold_their_files() {
  local p got expected
  for p in "${packages[@]}"; do
    [ -f "$(deb "$p")" ] || fail "no package $p"
    got=$(files_of "$(deb "$p")")
    expected=$(tr ' ' '\n' <<<"${want[$p]}" | sort | tr '\n' ' ')
    [ "$got" = "$expected" ] || fail "$p holds: $got"
  done
}

library_declares_its_soname() {
  dpkg-deb -e "$(deb libzedevgrp1)" "$work/control"
  grep -qx "libzedevgrp 1 libzedevgrp1 (= $version)" "$work/control/shlibs" || fail "shlibs: $(cat "$work/control/shlibs")"
  grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "no ldconfig trigger"
  [ ! -e "$work/control/postinst" ] && [ ! -e "$work/control/postrm" ] || fail "maintainer scripts: $(ls "$work/control")"
  local p
  for p in libzedevgrp-dev qt5-image-formats-plugin-zedevgrp qt6-image-formats-plugin-zedevgrp gimp-plugin-zedevgrp; do
    dpkg-deb -f "$(deb "$p")" Depends | grep -q "libzedevgrp1 (= $version)" || fail "$p does not depend on libzedevgrp1"
  done
  # The file type comes with everything that needs it.
  for p in zedevgrp qt5-image-formats-plugin-zedevgrp qt6-image-formats-plugin-zedevgrp gimp-plugin-zedevgrp; do
    dpkg-deb -f "$(deb "$p")" Depends | grep -q "zedevgrp-common (= $version)" || fail "$p does not depend on zedevgrp-common"
  done
  local soname
  soname=$(dpkg-deb --fsys-tarfile "$(deb libzedevgrp1)" | tar -xO "./usr/lib/$arch/libzedevgrp.so.1.0.0" >"$work/lib.so" && readelf -d "$work/lib.so" | sed -n 's/.*soname: \[\(.*\)\]/\1/p')
  [ "$soname" = libzedevgrp.so.1 ] || fail "SONAME $soname"
}

# Debian's own check of packages, on all six: no error and no warning.
lintian_is_clean() {
  command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh desktop)"
  local p debs=("$(deb zedevgrp)")
  for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
  lintian -I --fail-on error,warning --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
  ! grep -E '^[EW]: ' "$work/lintian.log" || fail "lintian reports the above"
  # The hardening Debian builds with: lintian names a binary without
  # fortified functions or immediate binding at the information level only.
  ! grep -E '^I: .*hardening-' "$work/lintian.log" || fail "lintian finds the above unhardened"
  local f dynamic symbols
  for p in "${packages[@]}" zedevgrp; do dpkg-deb -x "$(deb "$p")" "$work/hardened"; done
  while IFS= read -r f; do
    dynamic=$(readelf -dlW "$f")
    symbols=$(readelf -sW --dyn-syms "$f")
    grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "$f: not bound now"
    grep -q GNU_RELRO <<<"$dynamic" || fail "$f: no RELRO"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$f: no stack protector"
  done < <(find "$work/hardened" -type f \( -name '*.so*' -o -perm -u+x \) -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
}

# What the installed packages do, each step on the files the packages put
# in place and nothing from the build tree but the tests' own programs.
installed_packages_work() {
  cp samples/SCENE.GRP samples/SCENE.PAL "$work/"
  # A C program built against the installed header and library.
  cat >"$work/open.c" <<'C'
#include <stdio.h>
#include <zedevgrp.h>
int main(int argc, char **argv) {
  zedevgrp_picture *p = NULL;
  zedevgrp_status s = zedevgrp_open(argv[1], &p);
  if (s != ZEDEVGRP_OK) { printf("%s\n", zedevgrp_status_text(s)); return 1; }
  printf("%s %d x %d\n", zedevgrp_version(), p->width, p->height);
  zedevgrp_free(p);
  return argc - 2;
}
C
  [ "$(pkg-config --modversion zedevgrp)" = "$version" ] || fail "pkg-config says $(pkg-config --modversion zedevgrp)"
  # shellcheck disable=SC2046
  cc -o "$work/open" "$work/open.c" $(pkg-config --cflags --libs zedevgrp) || fail "cannot build against the package"
  [ "$("$work/open" "$work/SCENE.GRP")" = "$version 160 x 120" ] || fail "the C program says: $("$work/open" "$work/SCENE.GRP")"
  ldd "$work/open" | grep -Eq "=> (/usr)?/lib/$arch/libzedevgrp.so.1 " || fail "not linked to the installed library"
  # Qt programs: the plug-in tests, with only the system's plug-in folders.
  local major
  for major in 5 6; do
    env -u QT_PLUGIN_PATH QT_QPA_PLATFORM=offscreen \
      "build/native/qt$major/tests/zedevgrp_qt${major}_test" --gtest_filter='QtPlugin.ReadsWhatToPngWrites' \
      >"$work/qt$major.log" 2>&1 || { cat "$work/qt$major.log" >&2; fail "Qt$major cannot read through the installed plug-in"; }
  done
  # GIMP: the installed plug-in loads a picture, with a fresh GIMP2_DIRECTORY.
  mkdir -p "$work/gimp" "$work/home"
  if [[ $gimp_plug_ins == */3.0/* ]]; then
    (cd "$work" && env -u DISPLAY HOME="$work/home" GIMP3_DIRECTORY="$work/gimp" gimp-console-3.0 -i -d -f \
       --quit --batch-interpreter=plug-in-script-fu-eval \
       -b '(gimp-file-save RUN-NONINTERACTIVE (car (file-grp-load #:run-mode RUN-NONINTERACTIVE #:file "SCENE.GRP")) "gimp.png" -1)' \
       >"$work/gimp.log" 2>&1)
  else
    (cd "$work" && env -u DISPLAY HOME="$work/home" GIMP2_DIRECTORY="$work/gimp" gimp-console-2.10 -i -d -f \
       -b '(let* ((i (car (file-grp-load RUN-NONINTERACTIVE "SCENE.GRP" "SCENE.GRP")))) (file-png-save2 RUN-NONINTERACTIVE i (car (gimp-image-get-active-drawable i)) "gimp.png" "gimp.png" 0 9 0 0 0 0 0 0 0))' \
       -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1)
  fi
  build/native/tools/zedevgrp/zedevgrp to-png --quiet "$work/SCENE.GRP" -o "$work/want.png"
  /usr/bin/python3 -c '
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:])
sys.exit(a.size != b.size or list(a.getdata()) != list(b.getdata()))' "$work/gimp.png" "$work/want.png" \
    || { cat "$work/gimp.log" >&2; fail "GIMP did not load the picture through the installed plug-in"; }
}

# `cmake --install --prefix` into a private folder: a C program builds there
# with pkg-config, and the plug-ins installed there find the library beside
# them, with nothing on the system's search path.
private_prefix_works() {
  local prefix=$work/private f major found
  cmake --install build/native --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
  cp samples/SCENE.GRP samples/SCENE.PAL "$work/"
  cat >"$work/private.c" <<'C'
#include <stdio.h>
#include <zedevgrp.h>
int main(int argc, char **argv) {
  zedevgrp_description d;
  if (argc < 2 || zedevgrp_describe(argv[1], &d) != ZEDEVGRP_OK) return 1;
  printf("%d x %d\n", d.width, d.height);
  return 0;
}
C
  local pc=$prefix/lib/$arch/pkgconfig
  [ "$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir zedevgrp)" = "$prefix/lib/$arch" ] || fail "libdir: $(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir zedevgrp)"
  [ "$(PKG_CONFIG_PATH=$pc pkg-config --variable=includedir zedevgrp)" = "$prefix/include" ] || fail "includedir: $(PKG_CONFIG_PATH=$pc pkg-config --variable=includedir zedevgrp)"
  # shellcheck disable=SC2046
  cc -o "$work/private-open" "$work/private.c" $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs zedevgrp) || fail "cannot build against $prefix"
  [ "$(LD_LIBRARY_PATH=$prefix/lib/$arch "$work/private-open" "$work/SCENE.GRP")" = "160 x 120" ] || fail "the program does not run"
  for f in "$prefix/lib/$arch/qt5/plugins/imageformats/zedevgrp.so" "$prefix/lib/$arch/qt6/plugins/imageformats/zedevgrp.so" \
           "$prefix/lib/gimp/2.0/plug-ins/file-grp/file-grp"; do
    found=$(env -u LD_LIBRARY_PATH ldd "$f" | sed -n 's/.*libzedevgrp.so.1 => \(.*\) (0x.*/\1/p')
    [ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$prefix/lib/$arch/libzedevgrp.so.1")" ] ||
      fail "$f finds the library at '$found'"
  done
  for major in 5 6; do
    env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$prefix/lib/$arch/qt$major/plugins" \
      "build/native/qt$major/tests/zedevgrp_qt${major}_test" --gtest_filter='QtPlugin.ReadsWhatToPngWrites' \
      >"$work/private-qt$major.log" 2>&1 || { cat "$work/private-qt$major.log"; fail "Qt$major cannot read through $prefix"; }
  done
}

# Under the lock from the first look to the last, so that another suite's
# packages are neither taken for ours nor removed by us.
install_use_remove() {
  local debs=() p
  for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
  (
    flock 9
    local f state rc=0
    for p in "${packages[@]}"; do
      if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
        fail "$p is installed on this system already; not replacing it"
        exit 1
      fi
      for f in ${want[$p]}; do [ ! -e "$f" ] || { fail "$f exists already; not replacing it"; exit 1; }; done
    done
    dpkg_retrying -i "${debs[@]}" || exit 1
    installed_packages_work || rc=1
    dpkg_retrying -r "${packages[@]}" || exit 1
    # Removed, a package with nothing to purge is gone from dpkg's list at
    # once; one in "config-files" state would wait for dpkg -P.
    for p in "${packages[@]}"; do
      state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) || state=
      [ -z "${state// /}" ] || [ "$state" = "un " ] || { fail "$p is '$state' after dpkg -r"; rc=1; }
    done
    dpkg_retrying -P "${packages[@]}" || exit 1
    for p in "${packages[@]}"; do
      state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) || state=
      [ -z "${state// /}" ] || [ "$state" = "un " ] || { fail "$p is '$state' after dpkg -P"; rc=1; }
      for f in ${want[$p]}; do [ ! -e "$f" ] || { fail "left behind: $f"; rc=1; }; done
    done
    for f in /usr/share/doc/libzedevgrp1 "$gimp_plug_ins/file-grp"; do
      [ ! -e "$f" ] || { fail "left behind: $f"; rc=1; }
    done
    ! ldconfig -p | grep -q libzedevgrp || { fail "the linker's cache still names libzedevgrp"; rc=1; }
    exit $rc
  ) 9>/tmp/zedevgrp-dpkg.lock
}

# The README's line that installs the Qt 5 plug-in, run as it is written
# (from the folder cpack wrote into): .grp files are then known by type,
# and Qt reads them through the plug-in.
readme_install_line_works() {
  local line
  line=$(cat README.md docs/*.md 2>/dev/null | awk '
    /^ *sudo dpkg -i build\/native\/package\/zedevgrp-common/ { taking = 1 }
    taking { sub(/#.*/, ""); print; if ($0 !~ /\\ *$/) exit }' | tr -d '\\\n' | sed 's/^ *sudo //')
  [ -n "$line" ] || fail "no install line for the Qt 5 plug-in in the README"
  grep -q 'qt5-image-formats-plugin-zedevgrp' <<<"$line" || fail "the line installs: $line"
  mkdir -p "$work/readme/build/native" "$work/readme/data" "$work/readme/typed"
  ln -s "$work/deb" "$work/readme/build/native/package"
  cp samples/SCENE.GRP samples/SCENE.PAL "$work/readme/typed/"
  (
    flock 9
    local p installed=() type rc=0
    for p in "${packages[@]}"; do
      ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || { fail "$p is installed already"; exit 1; }
    done
    (cd "$work/readme" && eval "as_root $line") >"$work/readme.log" 2>&1 || { cat "$work/readme.log"; fail "the README's line fails: $line"; exit 1; }
    for p in "${packages[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' && installed+=("$p")
    done
    type=$(XDG_DATA_HOME=$work/readme/data XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/readme/typed/SCENE.GRP")
    [ "$type" = image/x-zedev-grp ] || { fail "after the README's line, .GRP is $type"; rc=1; }
    env -u QT_PLUGIN_PATH QT_QPA_PLATFORM=offscreen build/native/qt5/tests/zedevgrp_qt5_test \
      --gtest_filter='QtPlugin.ReadsWhatToPngWrites' >"$work/readme-qt.log" 2>&1 || { cat "$work/readme-qt.log"; fail "Qt 5 cannot read"; rc=1; }
    dpkg_retrying -P "${installed[@]}" || rc=1
    exit $rc
  ) 9>/tmp/zedevgrp-dpkg.lock
}

check "each package holds its files in the standard folders" packages_hold_their_files
check "the library declares its SONAME; the plug-ins depend on it" library_declares_its_soname
check "lintian: no error, no warning; every binary hardened" lintian_is_clean
check "cmake --install --prefix: pkg-config and the plug-ins work from there" private_prefix_works
check "the README's install line for Qt 5 gives the file type and the plug-in" readme_install_line_works
check "dpkg -i: C, Qt5, Qt6 and GIMP use the packages; dpkg -r, then -P, leaves nothing" install_use_remove
echo "desktop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
