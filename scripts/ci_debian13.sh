#!/usr/bin/env bash
# The README's two quick-start commands on current Debian (13, trixie), as a
# newcomer runs them: in a fresh minimal Debian 13 root entered with bwrap,
# a fresh clone of this repository's HEAD, then `bash scripts/demo.sh` and
# `bash scripts/test.sh`. Ends with one line, "debian13: N passed, M failed".
#   bash scripts/ci_debian13.sh
# Run as root (debootstrap and apt-get inside the root need it). Kept between
# runs under $ZEDEVGRP_DEBIAN13_CACHE (default /var/cache/zedevgrp-debian13):
# the bare root that debootstrap made (base/), and apt's downloaded packages
# (archives/), so a second run downloads nothing and each run still installs
# every package itself. The run's root (run/) and its log (run.log) are left
# there for a look afterwards, and replaced by the next run.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=${ZEDEVGRP_DEBIAN13_CACHE:-/var/cache/zedevgrp-debian13}
base=$cache/base
root=$cache/run
log=$cache/run.log
mirror=http://deb.debian.org/debian

finish() {  # finish PASSED FAILED
  echo "debian13: $1 passed, $2 failed"
  exit $(($2 > 0))
}
say() { echo "debian13: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "needs root, for debootstrap and apt-get inside the root"
  finish 0 1
fi
for tool in debootstrap bwrap; do
  if ! command -v "$tool" >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends debootstrap bubblewrap \
      >/dev/null || { say "cannot install debootstrap and bubblewrap"; finish 0 1; }
  fi
done
mkdir -p "$cache/archives/partial"

started=$SECONDS
if [ ! -f "$base/.done" ]; then
  say "making a minimal Debian 13 root (debootstrap, once; kept in $base)"
  rm -rf "$base"
  if ! debootstrap --variant=minbase --include=git,ca-certificates --cache-dir="$cache/archives" \
         trixie "$base" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log"
    say "debootstrap failed (its log: $cache/debootstrap.log)"
    finish 0 1
  fi
  # The sources a Debian 13 installation has: the release, its updates and
  # its security updates.
  rm -f "$base/etc/apt/sources.list"
  cat >"$base/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  rm -f "$base"/var/cache/apt/archives/*.deb
  touch "$base/.done"
fi

say "a fresh root from $base"
rm -rf "$root"
cp -a "$base" "$root" || { say "cannot copy the root"; finish 0 1; }
# This machine's certificate authorities, for npm.
if [ -d /usr/local/share/ca-certificates ]; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
git clone -q --no-hardlinks "$repo" "$root/root/zedevgrp" || { say "cannot clone $repo"; finish 0 1; }
say "root and clone ready after $((SECONDS - started)) s"

# Inside: root, the host's network, its own process tree, /sys read-only,
# apt's packages kept in the cache.
inside() {
  bwrap --bind "$root" / --bind "$cache/archives" /var/cache/apt/archives \
    --proc /proc --dev /dev --ro-bind /sys /sys --tmpfs /dev/shm --perms 1777 --tmpfs /tmp \
    --ro-bind /etc/resolv.conf /etc/resolv.conf --unshare-pid --die-with-parent \
    --chdir /root/zedevgrp --clearenv --setenv HOME /root --setenv LANG C.UTF-8 \
    --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --setenv CI "${CI:-}" --setenv TERM dumb "$@" </dev/null
}
inside update-ca-certificates >/dev/null 2>&1

status=0
: >"$log"
for command in "bash scripts/demo.sh" "bash scripts/test.sh"; do
  say "running $command (its output: $log)"
  step=$SECONDS
  inside bash -c "$command" >>"$log" 2>&1
  rc=$?
  say "$command exited $rc after $((SECONDS - step)) s"
  [ "$rc" -eq 0 ] || status=1
done
say "the whole run took $((SECONDS - started)) s"

# The suite's own summary; the demo counts as one more case.
line=$(grep -E '^tests: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
if [ -z "$line" ]; then
  tail -n 40 "$log"
  say "scripts/test.sh gave no summary"
  finish 0 1
fi
passed=$(sed -E 's/^tests: ([0-9]+) passed.*/\1/' <<<"$line")
failed=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")
if grep -q '^Decoded pictures: ' "$log"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
if [ "$status" -ne 0 ]; then
  grep -E 'FAIL|Failed|failed' "$log" | grep -v ' 0 failed' | head -n 40
  [ "$failed" -gt 0 ] || failed=1
fi
finish "$passed" "$failed"
