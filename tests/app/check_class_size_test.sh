#!/usr/bin/env bash
# The class size check on planted trees: each case writes a small app/ of generated classes
# and expects the check to pass, or to fail naming the class; the repository's own tree
# passes. Counted are the header and the .cpp files holding a class's members, and its
# public functions and fields by name.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# `members N ACCESS`: N declarations (fields and functions, half each) under ACCESS.
members() {
    echo "$2:"
    for ((i = 0; i < $1; i++)); do
        if ((i % 2)); then echo "    int field$i = 0;"; else echo "    int call$i() const;"; fi
    done
}
# `lines N`: N lines of a member's body.
lines() { for ((i = 0; i < $1; i++)); do echo "    // line $i"; done; }

# `case_ NAME EXPECTED MESSAGE [HELD]`: runs the check on the tree built in $work/tree by the
# commands before it, with HELD as its list of held classes when given.
case_() {
    local name=$1 expected=$2 message=$3 out rc=0
    out=$("$root/scripts/check-class-size" ${4:+--held "$4"} "$work/tree" 2>&1) || rc=$?
    if [[ $expected == pass && $rc -ne 0 ]] || [[ $expected == fail && $rc -eq 0 ]] ||
       [[ -n "$message" && $out != *"$message"* ]]; then
        echo "FAILED: $name (exit $rc): $out"
        failed=1
    fi
    rm -rf "$work/tree" && mkdir -p "$work/tree/app/part"
}
rm -rf "$work/tree" && mkdir -p "$work/tree/app/part"
h=$work/tree/app/part/big.h c=$work/tree/app/part/big.cpp

# A class at the limits, whose other members are private, nested, overloads or special.
{ echo "namespace korvel::app {"; echo "class Big {"; members 60 public
  echo "    Big(); ~Big(); Big& operator=(const Big&); int call0(int) const;"
  echo "    struct Inner {"; members 10 public; echo "    };"; members 30 private; echo "};"; echo "}"; } >"$h"
{ echo "namespace korvel::app {"; echo "int Big::call0() const {"; lines 1300; echo "    return 0;"; echo "}"; echo "}"; } >"$c"
case_ "a class at the limits" pass ""

{ echo "namespace korvel::app {"; echo "class Big {"; members 61 public; echo "};"; echo "}"; } >"$h"
case_ "61 public members" fail "Big (app/part/big.h) is too large: 66 lines (at most 1500), 61 public members"

{ echo "namespace korvel::app {"; echo "struct Big {"; members 61 public; echo "};"; echo "}"; } >"$h"
case_ "a struct's fields are public too" fail "61 public members"

{ echo "namespace korvel::app {"; echo "class Big {"; members 2 public; echo "};"; echo "}"; } >"$h"
{ echo "namespace korvel::app {"; echo "int Big::call0() const {"; lines 1500; echo "    return 0;"; echo "}"; echo "}"; } >"$c"
case_ "1,500 lines with the .cpp of its members" fail "Big (app/part/big.h) is too large: 1512 lines"

{ echo "namespace korvel::app {"; echo "class Big {"; members 2 public; echo "};"; echo "}"; } >"$h"
{ echo "namespace korvel::app {"; echo "int other() {"; lines 1500; echo "    return 0;"; echo "}"; echo "}"; } >"$c"
case_ "a .cpp without its members" pass ""

{ echo "namespace korvel::app {"; echo "namespace {"; echo "class Local {"; members 2 public
  echo "    int body() const {"; lines 1500; echo "        return 0;"; echo "    }"; echo "};"; echo "}"; echo "}"; } >"$c"
case_ "a class of a .cpp counts its own body" fail "Local (app/part/big.cpp) is too large: 1508 lines"

{ echo "namespace korvel::app {"; echo "class Big {"; members 70 public; echo "};"; echo "}"; } >"$h"
case_ "a held class within its figures" pass "" "Big 850 94"

{ echo "namespace korvel::app {"; echo "class Big {"; members 400 public; echo "};"; echo "}"; } >"$h"
case_ "a held class that grew" fail "Big grew past its held figures" "Big 850 94"

cp -r "$root/app" "$work/tree/"
case_ "the tree as it is" pass ""
exit $failed
