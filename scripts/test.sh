#!/usr/bin/env bash
# Runs every test: the native build's tests (codec, plug-in over stand-ins,
# tools, fuzz corpus replay), the same under sanitizers, and the Windows
# tests against the real zedevGRP.spi and zedevGRP.sph under Wine, then every
# scripts/test_*.sh suite (browser page, Python package, release packages).
# Ends with one line that sums up every test run.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
jobs=$(nproc)
passed=0
failed=0
status=0

# Runs a command that runs ctest one or more times, shows its output, and
# adds every ctest summary in it to the totals.
counted() {
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local lines
  lines=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log")
  rm -f "$log"
  if [ -z "$lines" ]; then
    echo "test: no test summary from: $*" >&2
    failed=$((failed + 1))
    status=1
    return
  fi
  while read -r line; do
    local bad total
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  done <<<"$lines"
  [ "$rc" -eq 0 ] || status=1
}

# Runs one of the scripts/test_*.sh suites (the browser page, the Python
# package, the release packages): each prints "NAME: N passed, M failed" as
# its last summary line, which is added to the totals.
run_suite() {
  local log
  log=$(mktemp)
  bash "$1" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^[A-Za-z0-9_-]+: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "test: no summary from $1" >&2
    failed=$((failed + 1))
    status=1
    return
  fi
  passed=$((passed + $(sed -E 's/^[^:]+: ([0-9]+) passed.*/\1/' <<<"$line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  [ "$rc" -eq 0 ] || status=1
}

run_ctest() {
  counted ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 900
}

build() {
  if ! bash scripts/build.sh "$@"; then
    echo "test: build $1 failed" >&2
    failed=$((failed + 1))
    status=1
    return 1
  fi
}

build native && run_ctest build/native
build win32 && run_ctest build/win32
build win64 && run_ctest build/win64
counted bash scripts/sanitize.sh
for suite in scripts/test_*.sh; do
  [ -e "$suite" ] && run_suite "$suite"
done

echo "tests: $passed passed, $failed failed"
exit $status
