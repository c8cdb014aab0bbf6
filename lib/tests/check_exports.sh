#!/usr/bin/env bash
# The shared library's face: its SONAME, and exactly the functions of
# zedevgrp.h exported, each under the version node ZEDEVGRP_1.
set -euo pipefail
lib=$1 header=$2 soname=$3
status=0
got=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$got" != "$soname" ]; then echo "SONAME is '$got', not '$soname'"; status=1; fi
declared=$(grep -oE 'zedevgrp_[a-z_]+\(' "$header" | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort -u)
expected=$(sed 's/$/@@ZEDEVGRP_1/' <<<"$declared")
if [ "$exported" != "$expected" ]; then
  echo "exports differ from the header:"
  diff <(echo "$expected") <(echo "$exported") || true
  status=1
fi
others=$(nm -D --defined-only "$lib" | awk '$2 != "T" && $2 != "A" { print $3 }')
if [ -n "$others" ]; then echo "other symbols exported: $others"; status=1; fi
exit $status
