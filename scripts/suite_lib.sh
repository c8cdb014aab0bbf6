# What the scripts/test_*.sh suites share; sourced, not run. Set `suite` (the
# word their summary line starts with) and `only` (a case filter, may be
# empty) first. Gives `work`, a scratch folder removed on exit, and:
#   check NAME FUNCTION   runs one case with errexit in a subshell, its output
#                         shown only when it fails
#   fail WORDS...         says why a case fails, and fails it
#   dpkg_retrying ARGS... dpkg as root, waiting for another apt or dpkg's lock
#   wine_prefix DIR       makes DIR a fresh Wine prefix: a copy of one made
#                         once under build/ (a copy takes a second, a new
#                         prefix several); its wineserver is ended on exit
passed=0
failed=0
work=$(mktemp -d)
# The prefixes are noted in a file, since cases run in subshells.
suite_exit() {
  local prefix
  if [ -f "$work/wine-prefixes" ]; then
    while read -r prefix; do WINEPREFIX=$prefix wineserver -k 2>/dev/null; done <"$work/wine-prefixes"
  fi
  rm -rf "$work"
}
trap suite_exit EXIT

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

wine_prefix() {
  local template=$PWD/build/wine-prefix-template
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template.new"
    mkdir -p "$template.new"
    WINEPREFIX=$template.new wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$template.new wineserver -w
    [ -f "$template.new/system.reg" ] || { echo "wine_prefix: wineboot made no prefix" >&2; return 1; }
    rm -rf "$template" && mv "$template.new" "$template"
  fi
  rm -rf "$1"
  echo "$1" >>"$work/wine-prefixes"
  cp -a "$template" "$1"
}
