#!/usr/bin/env bash
# The class size check on planted trees: each case writes a small app/ of generated classes
# and expects the check to pass, or to fail naming the class; the repository's own tree
# passes. Counted are the header and the .cpp files holding a class's members, and its
# public functions and fields by name, with those of the public nested types that hold it;
# a nested type anyone may make on the class that reaches its private members fails.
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

# A class at the limits, whose other members are private, overloads, special, or of a
# nested value type (a class of its own) or a private nested one.
{ echo "namespace korvel::app {"; echo "class Big {"; members 50 public
  echo "    Big(); ~Big(); Big& operator=(const Big&); int call0(int) const;"
  echo "    struct Inner {"; members 10 public; echo "    };"; members 30 private
  echo "    class Hidden {"; members 10 public; echo "        Big* big = nullptr;"; echo "    };"; echo "};"; echo "}"; } >"$h"
{ echo "namespace korvel::app {"; echo "int Big::call0() const {"; lines 1300; echo "    return 0;"; echo "}"; echo "}"; } >"$c"
case_ "a class at the limits" pass ""

{ echo "namespace korvel::app {"; echo "class Big {"; members 51 public; echo "};"; echo "}"; } >"$h"
case_ "51 public members" fail "Big (app/part/big.h) is too large: 56 lines (at most 1500), 51 public members (at most 50)"

# `face ACCESS BODY`: a nested class Face holding the Big around it, made by a constructor
# under ACCESS, its one call reading BODY of it.
face() {
    echo "    class Face {"; echo "    public:"; members 6 public
    echo "        int peek() const { return big_.$2; }"
    echo "    $1:"; echo "        friend class Big;"; echo "        explicit Face(Big& big) : big_(big) {}"
    echo "        Big& big_;"; echo "    };"
}
{ echo "namespace korvel::app {"; echo "class Big {"; echo "public:"; members 44 public | tail -n +2; face private open
  echo "    int open = 0;"; echo "};"; echo "}"; } >"$h"
case_ "a nested face's members count into its class" fail "Big (app/part/big.h) is too large: 65 lines (at most 1500), 52 public members"

{ echo "namespace korvel::app {"; echo "class Big {"; echo "public:"; face public secret_
  echo "private:"; echo "    int secret_ = 0;"; echo "};"; echo "}"; } >"$h"
case_ "a face anyone may construct" fail "Big::Face (app/part/big.h) is a face onto the private state of Big that anyone may construct"

{ echo "namespace korvel::app {"; echo "class Big {"; echo "public:"; face private secret_
  echo "private:"; echo "    int secret_ = 0;"; echo "};"; echo "}"; } >"$h"
case_ "a face its class alone makes" pass ""

{ echo "namespace korvel::app {"; echo "class Big {"; echo "public:"; face public open
  echo "    int open = 0;"; echo "};"; echo "}"; } >"$h"
case_ "a nested type that reaches only what is public" pass ""

{ echo "namespace korvel::app {"; echo "class Big {"; echo "public:"; echo "    struct Face {"; echo "        Big* big;"
  echo "        int peek() const;"; echo "    };"; echo "private:"; echo "    int secret_ = 0;"; echo "};"; echo "}"; } >"$h"
{ echo "namespace korvel::app {"; echo "int Big::Face::peek() const {"; echo "    return big->secret_;"; echo "}"; echo "}"; } >"$c"
case_ "an aggregate face, reaching in from its .cpp" fail "Big::Face (app/part/big.h) is a face onto the private state of Big"

{ echo "namespace korvel::app {"; echo "struct Big {"; members 51 public; echo "};"; echo "}"; } >"$h"
case_ "a struct's fields are public too" fail "51 public members"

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
