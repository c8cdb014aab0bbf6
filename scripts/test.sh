#!/usr/bin/env bash
# Runs every test: builds the native, Windows (run under Wine) and sanitizer
# configurations and the 32-bit x86 fuzzers, then one ctest run (tests/all,
# in build/all) over each build's tests and every scripts/test_*.sh suite
# (browser page, Python package, release packages, ...). Ends with ctest's
# summary and the line "tests: N passed, M failed", N and M counting builds
# and suites; each build's ctest output above names its own failures.
#   bash scripts/test.sh [CTEST ARGS...]   e.g. -L web, -L win32, -R suite.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# shellcheck source=scripts/sanitizer_options.sh
source scripts/sanitizer_options.sh
jobs=${ZEDEV_TEST_JOBS:-$(nproc)}
builds=(native win32 win64 asan tsan fuzz-i686)

# A build that fails is reported here and fails its build.NAME test below.
for build in "${builds[@]}"; do
  case $build in
    asan | tsan | fuzz-i686) cmake --preset "$build" >/dev/null && cmake --build --preset "$build" -j "$jobs" ;;
    *) bash scripts/build.sh "$build" ;;
  esac || echo "test: build $build failed" >&2
done

list=$(IFS=';'; echo "${builds[*]}")
cmake -S tests/all -B build/all -DZEDEV_BUILDS="$list" -DZEDEV_TEST_JOBS="$jobs" >/dev/null || exit 1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir build/all -j "$jobs" --output-on-failure --timeout 900 "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
# A failing test deep inside a build's run scrolls far above the summary:
# name each one again here with the lines where it says what went wrong.
for build in "${builds[@]}"; do
  grep -qE "^[[:space:]]*[0-9]+ - $build \(" "$log" || continue
  failed=build/$build/Testing/Temporary/LastTestsFailed.log
  [ -s "$failed" ] || continue
  while IFS=: read -r _ name; do
    echo "test: $build: $name failed"
    # The output's lines that say why, else its last lines (a crash says
    # nothing in gtest's words).
    awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == name { inside = 1; next }
      !inside { next }
      /^<end of output>/ { exit }
      /: Failure$|^\[  FAILED  \]|[Ee]rror:|[Aa]ssertion|terminate called|Segmentation/ { more = 6 }
      more > 0 && n < 40 { print "  " $0; n++; more-- }
      { tail[++lines % 15] = $0 }
      END { if (n == 0) for (i = lines - 14; i <= lines; i++) if (i > 0) print "  " tail[i % 15] }
    ' "build/$build/Testing/Temporary/LastTest.log"
  done <"$failed"
done
line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
  echo "tests: $((BASH_REMATCH[2] - BASH_REMATCH[1])) passed, ${BASH_REMATCH[1]} failed"
else
  echo "tests: 0 passed, 1 failed"
  status=1
fi
exit "$status"
