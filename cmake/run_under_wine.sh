#!/bin/sh
# Runs a Windows program under Wine: the Windows builds' test emulator, and
# the release check's way to start the host. On a machine with few cores
# Wine itself now and then fails to start a program ("ShellExecuteEx
# failed", after its server went away between two programs; or "wine client
# error" when that happens mid-start). The program never ran then, so it is
# started once more, up to twice. Any other outcome, pass or fail, is the
# program's own and is returned as it is.
#   run_under_wine.sh PROGRAM.exe [ARGUMENTS...]
# Wine 10's Wayland driver complains on stderr without a runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=/tmp/zedevgrp-runtime-$(id -u)
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" && export XDG_RUNTIME_DIR
fi
# Wine's own words on such a failure come on either stream (start.exe's
# "Application could not be started ... ShellExecuteEx failed" on stdout),
# so both are held until the outcome is known, then passed on as they came.
output=$(mktemp) || exit 1
errors=$(mktemp) || { rm -f "$output"; exit 1; }
trap 'rm -f "$output" "$errors"' EXIT
attempt=1
while :; do
  WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=} \
    wine "$@" >"$output" 2>"$errors"
  status=$?
  if [ "$status" -eq 0 ] || [ "$attempt" -eq 3 ] ||
     ! grep -q -e 'ShellExecuteEx failed' -e 'wine client error' "$output" "$errors"; then
    cat "$output"
    cat "$errors" >&2
    exit "$status"
  fi
  echo "run_under_wine.sh: Wine did not start $1 (attempt $attempt of 3):" >&2
  cat "$output" "$errors" >&2
  attempt=$((attempt + 1))
  sleep 1
done
