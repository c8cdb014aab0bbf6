#!/usr/bin/env bash
# Builds the libraries zedevgrp.exe links, for one Windows target, from
# Debian's own source packages: libdeflate (to-png's deflate, the same
# release as the native build's) and libpng over Debian's mingw-w64 zlib.
# The sources are fetched once with `apt-get source` (setup.sh adds the
# deb-src entry) into build/win-deps/src/RELEASE; each target's static libraries
# and headers land in build/win-deps/ARCH and are built only once.
#   win_deps.sh x86_64|i686     prints the prefix it filled
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: win_deps.sh x86_64|i686}
root=$PWD/build/win-deps
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
# Sources and libraries are the running release's: a release upgrade
# fetches and builds them anew.
src=$root/src/$codename
prefix=$root/$arch
if [ -f "$prefix/.done" ] && [ "$(cat "$prefix/.done")" = "$codename" ]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$src" "$prefix/lib" "$prefix/include"

log=$root/build-$arch.log
# Runs a build step with its output in the log, shown (its end) when it fails.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    echo "win_deps.sh: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

fetch() {  # fetch PACKAGE: its unpacked source tree's path
  local package=$1 dir
  dir=$(find "$src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  if [ -z "$dir" ]; then
    # The security archive may no longer hold the sources of its newest
    # update; the release's own suite always holds some version.
    (cd "$src" && { apt-get source -qq "$package" >/dev/null 2>&1 ||
                    apt-get source -qq -t "$codename" "$package" >/dev/null; })
    dir=$(find "$src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  fi
  [ -n "$dir" ] || { echo "win_deps.sh: no source of $package" >&2; exit 1; }
  echo "$dir"
}

cc=$arch-w64-mingw32-gcc-posix
deflate=$(fetch libdeflate)
toolchain=$PWD/cmake/mingw-$([ "$arch" = x86_64 ] && echo x86_64 || echo i686).cmake
# libdeflate up to 1.14 builds with its Makefile, from 1.15 on with CMake only.
rm -rf "$root/build-$arch-deflate" "$root/build-$arch-png"
if [ -f "$deflate/CMakeLists.txt" ]; then
  quietly cmake -S "$deflate" -B "$root/build-$arch-deflate" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-O2" \
    -DCMAKE_INSTALL_PREFIX="$root/build-$arch-deflate/out" -DLIBDEFLATE_BUILD_SHARED_LIB=OFF \
    -DLIBDEFLATE_BUILD_STATIC_LIB=ON -DLIBDEFLATE_BUILD_GZIP=OFF
  quietly cmake --build "$root/build-$arch-deflate"
  quietly cmake --install "$root/build-$arch-deflate"
  cp "$(find "$root/build-$arch-deflate/out" -name 'libdeflate*.a' | head -n 1)" "$prefix/lib/libdeflate.a"
else
  cp -r "$deflate" "$root/build-$arch-deflate"
  quietly make -s -C "$root/build-$arch-deflate" CC="$cc" AR="$arch-w64-mingw32-ar" \
    CFLAGS="-O2" libdeflatestatic.lib
  cp "$root/build-$arch-deflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
fi
cp "$deflate/libdeflate.h" "$prefix/include/"

png=$(fetch libpng1.6)
quietly cmake -S "$png" -B "$root/build-$arch-png" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
  -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
  -DZLIB_LIBRARY=/usr/$arch-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$arch-w64-mingw32/include
quietly cmake --build "$root/build-$arch-png"
quietly cmake --install "$root/build-$arch-png"
echo "$codename" >"$prefix/.done"
echo "$prefix"
