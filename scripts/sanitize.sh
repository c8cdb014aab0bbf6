#!/usr/bin/env bash
# Builds the native configuration twice more with clang and runs every
# native test in each (the unit and acceptance tests, the mutation sweep,
# the fault injection, the concurrency test, the fuzz corpus and crasher
# replays, the tools' tests):
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer, LeakSanitizer on
#   tsan  ThreadSanitizer
# Each is the configure, build and test preset of that name in
# CMakePresets.json (build/asan, build/tsan).
# Any sanitizer report stops the test that caused it, so it fails. Exits
# non-zero when a build or a test fails; prints one ctest summary per build.
#   scripts/sanitize.sh [asan] [tsan]     (default: both)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

# shellcheck source=scripts/sanitizer_options.sh
source scripts/sanitizer_options.sh

for kind in "${kinds[@]}"; do
  case "$kind" in
    asan|tsan) ;;
    *) echo "sanitize: unknown build $kind" >&2; exit 2 ;;
  esac
  echo "== build/$kind"
  if ! cmake --preset "$kind" >/dev/null || ! cmake --build --preset "$kind" -j "$jobs"; then
    echo "sanitize: build $kind failed" >&2
    status=1
    continue
  fi
  ctest --preset "$kind" -j "$jobs" || status=1
done
exit $status
