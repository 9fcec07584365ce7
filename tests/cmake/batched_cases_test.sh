#!/usr/bin/env bash
# What cmake/batched_cases.cmake makes of a program's cases, run by the real ctest: every
# case the filter keeps runs once; the long cases of the seconds table and those of a
# single pattern alone, the others in batches of at most BATCH cases and 6 s of the table;
# a batch fails when any of its cases fails, even beside a skipped one, and a case alone
# that skips is reported skipped.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"

# A program that lists and runs cases as a GoogleTest binary does: a case whose name holds
# "Fails" fails, one holding "Skips" skips; every run's cases are written to runs.log.
cat > "$work/toy" <<'TOY'
#!/usr/bin/env bash
filter=
for argument in "$@"; do
  case "$argument" in --gtest_filter=*) filter=${argument#--gtest_filter=} ;; esac
done
if [[ " $* " == *" --gtest_list_tests "* ]]; then
  listing='Quick.
  One
  Two
  Three
  Four
  Five
  Long
  Six
  Fails
  Skips
Timed.
  Half
  Third
  Other
Wide.
  Case
Real.
  Time
Params/Sweep.
  Each/0  # GetParam() = 3
  Each/1  # GetParam() = 4
Lone.
  Skips'
  if [[ "$filter" == "-Real.*" ]]; then listing=$(printf '%s\n' "$listing" | sed '/^Real\./,+1d'); fi
  printf '%s\n' "$listing"
  exit 0
fi
status=0
IFS=: read -ra cases <<< "$filter"
for case in "${cases[@]}"; do
  echo "$case" >> "$(dirname "$0")/runs.log"
  [[ "$case" == *Fails* ]] && { echo "[  FAILED  ] $case"; status=1; }
  [[ "$case" == *Skips* ]] && echo "[  SKIPPED ] $case"
done
exit $status
TOY
chmod +x "$work/toy"
cat > "$work/seconds.txt" <<'TABLE'
# A comment, a case of another program, and the toy's timed cases.
other.Quick.One 9.0
toy.Quick.Long 3.0
toy.Timed.Half 2.5
toy.Timed.Third 2.5
toy.Timed.Other 2
TABLE
cmake -D EXECUTABLE="$work/toy" -D EXECUTOR= -D WORKING_DIR="$work" -D PREFIX=toy -D "FILTER=-Real.*" -D BATCH=4 \
  -D SECONDS_TABLE="$work/seconds.txt" -D "SINGLE=Wide.*,Lone.Skips" -D TIMEOUT=30 -D LABELS=window,slow \
  -D LIST_VARIABLE=toy_TESTS -D CTEST_FILE="$work/toy_tests.cmake" -P "$root/cmake/batched_cases.cmake"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(batches NONE)
enable_testing()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "$work/toy_tests.cmake" "$work/listed.cmake")
file(WRITE "$work/listed.cmake" "file(WRITE \"$work/list.txt\" \"\\\${toy_TESTS}\")\n")
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null

failed=0
check() {
  if [[ "$2" == "$3" ]]; then echo "ok: $1"; else printf 'FAILED: %s:\n  got      %s\n  expected %s\n' "$1" "$2" "$3"; failed=1; fi
}
tests=$(ctest --test-dir "$work/build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ' | sed 's/ $//')
check "the cases alone and in batches, in the program's order" "$tests" \
  "toy.Quick.One+3 toy.Quick.Long toy.Quick.Five+3 toy.Timed.Half+1 toy.Wide.Case toy.Lone.Skips toy.Timed.Other+2"
check "the list korvel_test_processors reads" "$(tr ';' ' ' < "$work/list.txt")" "$tests"
labels=$(ctest --test-dir "$work/build" -N -L '^slow$' | grep -c 'Test *#' || true)
check "every test carries the program's labels" "$labels" 7

ctest --test-dir "$work/build" -j4 >"$work/ctest.log" 2>&1 || :
check "every case the filter keeps ran once" "$(sort "$work/runs.log" | tr '\n' ' ')" \
  "Lone.Skips Params/Sweep.Each/0 Params/Sweep.Each/1 Quick.Fails Quick.Five Quick.Four Quick.Long Quick.One Quick.Six Quick.Skips Quick.Three Quick.Two Timed.Half Timed.Other Timed.Third Wide.Case "
result() { sed -n "s/^ *[0-9]*\/[0-9]* Test *#[0-9]*: $1 \.*[ *]*\([A-Za-z]*\).*/\1/p" "$work/ctest.log"; }
check "a batch with a failing case beside a skipped one fails" "$(result 'toy\.Quick\.Five+3')" "Failed"
check "a batch of passing cases passes" "$(result 'toy\.Quick\.One+3')" "Passed"
check "a case alone that skips is skipped" "$(result 'toy\.Lone\.Skips')" "Skipped"
exit $failed
