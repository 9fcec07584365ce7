#!/usr/bin/env bash
# The function length check on planted trees: each case writes a small app/ with functions
# of known lengths and expects the check to pass, or to fail naming the function; the
# repository's own tree passes.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# `body N`: a function body of N lines in all, its head and closing brace included.
body() {
    echo "int $1() {"
    for ((i = 0; i < $2 - 3; i++)); do echo "    step($i);"; done
    echo "    return 0;"
    echo "}"
}

# `case_ NAME EXPECTED MESSAGE [HELD]`: runs the check on $work/tree, with HELD as its list
# of held functions when given.
case_() {
    local name=$1 expected=$2 message=$3 out rc=0
    out=$("$root/scripts/check-function-length" --held "${4:-}" "$work/tree" 2>&1) || rc=$?
    if [[ $expected == pass && $rc -ne 0 ]] || [[ $expected == fail && $rc -eq 0 ]] ||
       [[ -n "$message" && $out != *"$message"* ]]; then
        echo "FAILED: $name (exit $rc): $out"
        failed=1
    fi
    rm -rf "$work/tree" && mkdir -p "$work/tree/app/part"
}
rm -rf "$work/tree" && mkdir -p "$work/tree/app/part"
c=$work/tree/app/part/long.cpp

{ echo "namespace korvel::app {"; body fits 100; echo "}"; } >"$c"
case_ "a function of 100 lines" pass ""

{ echo "namespace korvel::app {"; body over 101; echo "}"; } >"$c"
case_ "a function of 101 lines" fail "app/part/long.cpp:korvel::app::over (app/part/long.cpp:2) is too long: 101 lines (at most 100)"

{ echo "namespace korvel::app {"; echo "namespace {"; body hidden 130; echo "}"; echo "}"; } >"$c"
case_ "one in an anonymous namespace" fail "korvel::app::(anon)::hidden"

{ echo "namespace korvel::app {"; echo "struct Box { int run(); };"; echo "int Box::run() {"
  echo "    auto inner = [] {"; for ((i = 0; i < 100; i++)); do echo "        step($i);"; done; echo "    };"
  echo "    return 0;"; echo "}"; echo "}"; } >"$c"
case_ "a long lambda counts in the function that holds it" fail "korvel::app::Box::run (app/part/long.cpp:3) is too long: 105 lines"

{ echo "namespace korvel::app {"; body held 120; echo "}"; } >"$c"
case_ "a held function at its figure" pass "" "app/part/long.cpp:korvel::app::held 120"

{ echo "namespace korvel::app {"; body held 121; echo "}"; } >"$c"
case_ "a held function that grew" fail "app/part/long.cpp:korvel::app::held grew past its held 120 lines: 121 lines" \
    "app/part/long.cpp:korvel::app::held 120"

{ echo "namespace korvel::app {"; body held 90; echo "}"; } >"$c"
case_ "a held function split since" pass "may leave the held list" "app/part/long.cpp:korvel::app::held 120"

"$root/scripts/check-function-length" "$root" || { echo "FAILED: the repository's own tree"; failed=1; }
exit $failed
