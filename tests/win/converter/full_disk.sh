#!/bin/sh
# Runs a command with ZEDEV_FULL_DISK naming, as Wine spells it, the folder of
# a tmpfs of 96 KiB mounted for it and unmounted after: a disk that fills in
# the middle of a write. Where this user may not mount, the command runs
# without it (the test that needs it is then skipped).
#   full_disk.sh COMMAND [ARGUMENTS...]
dir=$(mktemp -d) || exit 1
mounted=
trap '[ -z "$mounted" ] || umount "$dir"; rmdir "$dir"' EXIT
if mount -t tmpfs -o size=96k,mode=0700 zedevgrp-full "$dir" 2>/dev/null; then
  mounted=1
  ZEDEV_FULL_DISK="Z:$(printf '%s' "$dir" | tr / '\134')"
  export ZEDEV_FULL_DISK
fi
"$@"
