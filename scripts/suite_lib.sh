# What the scripts/test_*.sh suites share; sourced, not run. Set `suite` (the
# word their summary line starts with) and `only` (a case filter, may be
# empty) first. Gives `work`, a scratch folder removed on exit, and:
#   check NAME FUNCTION   runs one case with errexit in a subshell, its output
#                         shown only when it fails
#   fail WORDS...         says why a case fails, and fails it
#   dpkg_retrying ARGS... dpkg as root, waiting for another apt or dpkg's lock
passed=0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {
  local name=$1
  shift
  [[ -z $only || $1 == *"$only"* ]] || return 0
  (set -e; "$@") >"$work/case.log" 2>&1
  if [ $? -eq 0 ]; then
    echo "$suite: ok    $name"
    passed=$((passed + 1))
  else
    echo "$suite: FAIL  $name"
    sed 's/^/    /' "$work/case.log"
    failed=$((failed + 1))
  fi
}
fail() { echo "$*" >&2; return 1; }

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi; }
dpkg_retrying() {
  local i
  for i in $(seq 30); do
    if as_root dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}
