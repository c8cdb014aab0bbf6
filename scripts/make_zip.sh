#!/usr/bin/env bash
# Packs the Windows zip from build/win32 and build/win64 (built before):
# zedevGRP.spi, zedevGRP.sph, zedevgrp.exe (64-bit), the read-me texts, the
# licence and their checksums. Prints the zip's path.
#   make_zip.sh OUT.zip
#
# The zip is reproducible: its files carry one fixed time (SOURCE_DATE_EPOCH,
# else the time of the last commit) and lie in a fixed order, without the
# extra fields that hold owners and access times, so the same DLLs and texts
# give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
zip_path=$(realpath -m "${1:?usage: make_zip.sh OUT.zip}")

version_of() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$1/CMakeCache.txt"; }
version=$(version_of win32)
if [ -z "$version" ] || [ "$version" != "$(version_of win64)" ]; then
  echo "make_zip.sh: cannot tell the version from build/win32 and build/win64" >&2
  exit 1
fi

epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Plain text as Windows users open it in Notepad: CRLF line ends; the
# Japanese text in UTF-8 with a byte-order mark, which Notepad on every
# Windows recognises whatever the system's code page (Shift_JIS would show
# correctly on Japanese systems only).
text() {  # text SOURCE DEST [bom]
  { if [ "${3:-}" = bom ]; then printf '\xEF\xBB\xBF'; fi
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$1"; } >"$stage/$2"
}
cp build/win32/plugin/zedevGRP.spi build/win64/plugin/zedevGRP.sph \
   build/win64/tools/zedevgrp/zedevgrp.exe "$stage/"
text packaging/readme_ja.txt readme_ja.txt bom
text packaging/readme_en.txt readme_en.txt
text packaging/LICENSE.txt LICENSE.txt
files=(zedevGRP.spi zedevGRP.sph zedevgrp.exe readme_ja.txt readme_en.txt LICENSE.txt)
(cd "$stage" && sha256sum "${files[@]}" | sed 's/$/\r/' >SHA256SUMS.txt)
files+=(SHA256SUMS.txt)

for f in "${files[@]}"; do
  chmod 0644 "$stage/$f"
  touch -d "@$epoch" "$stage/$f"
done
mkdir -p "$(dirname "$zip_path")"
rm -f "$zip_path"
(cd "$stage" && TZ=UTC zip -X -D -q -9 "$zip_path" "${files[@]}")
echo "$zip_path"
