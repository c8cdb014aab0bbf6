#!/usr/bin/env bash
# Builds the Windows installer from build/win64 and build/win32 (built
# before): packaging/zedevgrp.wxs through wixl, a per-user MSI holding the
# shell handlers, zedevgrp.exe, the two plug-ins and the read-mes; with
# --machine, packaging/zedevgrp-machine.wxs, the all-users MSI of the same
# files, which also registers the imaging component decoder.
#   make_msi.sh [--machine] OUT.msi [VERSION]
#       VERSION (three numbers) in place of the build's own, for upgrade tests
# The product code is derived from the version, the package code from the
# packed files, and the summary's times are fixed. wixl still orders the
# string pool of its sequence tables differently from run to run, so two
# builds of the same files differ in those bytes: the MSI is not
# reproducible byte for byte (the zip is).
set -euo pipefail
cd "$(dirname "$0")/.."
scope=user
if [ "${1:-}" = --machine ]; then
  scope=machine
  shift
fi
out=$(realpath -m "${1:?usage: make_msi.sh [--machine] OUT.msi [VERSION]}")
wxs=$PWD/packaging/zedevgrp.wxs
[ "$scope" = user ] || wxs=$PWD/packaging/zedevgrp-machine.wxs
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)
[ -n "$version" ] || { echo "make_msi.sh: build/win64 is not configured" >&2; exit 1; }
version=${2:-$version}
# An MSI version has three numbers.
msi_version=$(echo "$version.0.0" | cut -d. -f1-3)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/b64" "$stage/b32" "$stage/texts"
cp build/win64/shell/zedevGRPthumb.dll build/win64/tools/zedevgrp/zedevgrp.exe \
   build/win64/plugin/zedevGRP.sph "$stage/b64/"
cp build/win32/shell/zedevGRPthumb.dll build/win32/plugin/zedevGRP.spi "$stage/b32/"
for t in readme_en readme_ja LICENSE; do
  src=packaging/$t.txt
  { if [ "$t" = readme_ja ]; then printf '\xEF\xBB\xBF'; fi
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$src"; } >"$stage/texts/$t.txt"
done
guid() {  # guid TEXT: a name-based GUID
  /usr/bin/python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1])).upper())' "$1"
}
name_scope=""
[ "$scope" = user ] || name_scope=" for all users"
product=$(guid "zedevGRP product$name_scope $version")
package=$(guid "zedevGRP package$name_scope $(cd "$stage" && sha256sum b64/* b32/* texts/* | sha256sum)")
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}
fixed_time=()
if command -v faketime >/dev/null; then
  fixed_time=(faketime "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')")
fi
rm -f "$out"
# wixl takes the files' paths relative to where it runs.
(cd "$stage" && "${fixed_time[@]}" wixl -a x64 -D Version="$msi_version" -D ProductCode="$product" \
  -D PackageCode="$package" -D Bin64=b64 -D Bin32=b32 -D Texts=texts -o "$out" "$wxs" 2>&1 |
  grep -v -e '^$' -e 'has no property named' >&2 || true)
[ -f "$out" ] || { echo "make_msi.sh: wixl made no installer" >&2; exit 1; }
# An older product is removed before this one installs: wixl schedules its
# removal last, after InstallFinalize, where the older one's unregistering
# would undo this one's registration of the handlers at the same paths.
"${fixed_time[@]}" msibuild "$out" \
  -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"
# The PATH, with ADDTOPATH=1: the user's (the system's for all users), the
# folder put in front on install ("[~]" after it), taken out on uninstall
# ("-"; "*" names the system's). In front, because taking out an appended
# folder leaves its ';' behind under Wine, and the Path is to be given back
# exactly as it was.
if [ "$scope" = user ]; then
  path_row='UserPath	-PATH	[INSTALLDIR];[~]	UserPath'
else
  path_row='SystemPath	-*PATH	[INSTALLDIR];[~]	SystemPath'
fi
cat >"$stage/Environment.idt" <<IDT
Environment	Name	Value	Component_
s72	l255	L255	s72
Environment	Environment
$path_row
IDT
# The PATH feature's condition, which wixl has no element for either.
cat >"$stage/Condition.idt" <<'IDT'
Feature_	Level	Condition
s38	i2	S255
Condition	Feature_	Level
OnPath	1	ADDTOPATH = "1" OR ADDTOPATH = "#1"
IDT
"${fixed_time[@]}" msibuild "$out" -i "$stage/Environment.idt" -i "$stage/Condition.idt" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
"${fixed_time[@]}" msibuild "$out" -s "zedevGRP $version" "zedevGRP developers" "x64;1033" "{$package}"
echo "$out"
