#!/usr/bin/env bash
# The layer check of zov/ on a copy of the tree: it passes on the tree as it is, and fails,
# naming the include, on each planted fault.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case NAME EXPECTED(pass|fail) MESSAGE FILE LINE: a fresh copy, LINE appended to FILE.
case_() {
    local name=$1 expected=$2 message=$3 file=$4 line=$5
    rm -rf "$work/tree" && mkdir -p "$work/tree/scripts"
    cp -r "$root/zov" "$work/tree/zov"
    cp "$root/scripts/check-zov-layers" "$work/tree/scripts/"
    if [[ -n "$file" ]]; then mkdir -p "$(dirname "$work/tree/$file")" && echo "$line" >>"$work/tree/$file"; fi
    local out rc=0
    out=$("$work/tree/scripts/check-zov-layers" "$work/tree" 2>&1) || rc=$?
    if [[ $expected == pass && $rc -ne 0 ]] || [[ $expected == fail && $rc -eq 0 ]] ||
       [[ -n "$message" && $out != *"$message"* ]]; then
        echo "FAILED: $name (exit $rc): $out"
        failed=1
    fi
}

case_ "the tree as it is" pass "" "" ""
case_ "support includes a service" fail "zov/support/log.h includes zov/services/daemon.h: support may not include services" \
    zov/support/log.h '#include "zov/services/daemon.h"'
case_ "the certificates include the routes" fail "https may not include routes" \
    zov/https/dns.cpp '#include "zov/routes/table.h"'
case_ "the store includes the engine" fail "store may not include engine" \
    zov/store/store.cpp '#include "zov/engine/status.h"'
case_ "a folder without a place" fail "zov/gadgets has no place" zov/gadgets/gadget.h '#pragma once'
case_ "the entry includes the routes" pass "" zov/main.cpp '#include "zov/routes/table.h"'
exit $failed
