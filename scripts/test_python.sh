#!/usr/bin/env bash
# Tests the Python package: installs ./python into a fresh venv of Debian's
# Python as the README says (pip install --no-build-isolation), then runs its
# pytest suite, which compares it with zedevgrp (built here if missing) and
# builds a wheel from the sdist. Ends with "python: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
py=/usr/bin/python3
work=build/python-test
zedevgrp=build/native/tools/zedevgrp/zedevgrp

summary() {
  echo "python: $1 passed, $2 failed"
  [ "$2" -eq 0 ]
  exit
}

if [ ! -x "$zedevgrp" ]; then
  bash scripts/build.sh native || { echo "test_python: the native build failed" >&2; summary 0 1; }
fi

rm -rf "$work" python/build python/zedevgrp.egg-info
mkdir -p "$work"
"$py" -m venv --system-site-packages "$work/venv" || summary 0 1
if ! "$work/venv/bin/pip" install --quiet --no-build-isolation ./python; then
  echo "test_python: pip install ./python failed" >&2
  summary 0 1
fi

log="$work/pytest.log"
(cd "$work" && ZEDEVGRP_ZEDEVGRP="$root/$zedevgrp" venv/bin/python -m pytest -p no:cacheprovider \
  -q -rfE --basetemp="$root/$work/tmp" "$root/python/tests") 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
last=$(grep -E '[0-9]+ (passed|failed|error)' "$log" | tail -n 1)
count() { grep -oE "[0-9]+ $1" <<<"$last" | grep -oE '[0-9]+' || echo 0; }
passed=$(count passed)
failed=$(($(count failed) + $(count errors?) ))
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
summary "$passed" "$failed"
