#!/usr/bin/env bash
# The browser page's tests: builds zedevgrp and the page, then drives
# headless Chromium and Firefox against it from 127.0.0.1 (web/test/). Prints
# "web: N passed, M failed" last; exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
summary() {
  echo "web: $1 passed, $2 failed"
  exit "$3"
}
if ! command -v em++ >/dev/null || ! command -v chromium >/dev/null ||
   ! command -v firefox-esr >/dev/null || ! command -v npm >/dev/null; then
  bash scripts/setup.sh || summary 0 1 1
fi
# zedevgrp from the same codec sources as the page (a no-op when it is up to date).
tool=build/native/tools/zedevgrp/zedevgrp
{ { [ -f build/native/CMakeCache.txt ] || cmake --preset native >/dev/null; } &&
  cmake --build build/native --target zedevgrp >/dev/null; } ||
  { echo "web: zedevgrp does not build" >&2; summary 0 1 1; }
bash scripts/web.sh --build-only || { echo "web: the page does not build" >&2; summary 0 1 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
ZEDEVGRP=$PWD/$tool WEB_ROOT=$PWD/build/web WEB_TEST_DIR=$PWD/build/web-test \
  node --test --test-reporter=tap web/test/*.test.js 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -n 1)
fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -n 1)
if [ -z "$pass" ] || [ -z "$fail" ]; then
  echo "web: the test runner gave no summary" >&2
  summary "${pass:-0}" "$(( ${fail:-0} + 1 ))" 1
fi
[ "$rc" -eq 0 ] || [ "$fail" -gt 0 ] || fail=1
summary "$pass" "$fail" "$([ "$fail" -eq 0 ] && echo 0 || echo 1)"
