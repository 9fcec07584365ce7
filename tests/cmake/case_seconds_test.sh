#!/usr/bin/env bash
# The order the real ctest starts a project's cases in, with korvel_case_seconds' table:
# on a build it has never run, the long cases of the table first and the untimed last;
# once it has timed them, its own figures; and a case it has timed keeps its figure
# whatever the table says, beside the cases that failed last, which it starts first.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project/tests"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(order NONE)
enable_testing()
include("$root/cmake/case_seconds.cmake")
foreach(name IN ITEMS untimed short middle long)
  add_test(NAME \${name} COMMAND \${CMAKE_COMMAND} -E true)
endforeach()
korvel_case_seconds("\${PROJECT_SOURCE_DIR}/tests/case_seconds.txt")
CMAKE
cat > "$work/project/tests/case_seconds.txt" <<'TABLE'
# A comment, a case that no longer exists, and a line that is not "name seconds".
gone 50.0
long 9.5
middle 5
short 1.2
not a line 7
TABLE
cmake -S "$work/project" -B "$work/build" >/dev/null
costs="$work/build/Testing/Temporary/CTestCostData.txt"

failed=0
# The cases in the order ctest started them (more than one slot: ctest orders by cost only then).
order() { ctest --test-dir "$work/build" -j2 | sed -n 's/^ *Start *[0-9]*: //p' | tr '\n' ' ' | sed 's/ $//'; }
expect() {
  local what=$1 want=$2 got
  got=$(order)
  if [[ "$got" == "$want" ]]; then echo "ok: $what"; else echo "FAILED: $what: started $got, not $want"; failed=1; fi
}
has() {
  if grep -qx -- "$2" "$costs"; then echo "ok: $1"; else echo "FAILED: $1: no line \"$2\" in"; cat "$costs"; failed=1; fi
}

expect "a build never run starts the table's long cases first" "long middle short untimed"
# Every case ran once: its own time replaced the table's, in ctest's format.
if awk '$0 == "---" { exit } $1 != "gone" && !($2 == 1 && $3 < 5) { bad = 1 } END { exit bad }' "$costs"; then
  echo "ok: the first run's times replace the table's"
else
  echo "FAILED: the first run's times replace the table's:"; cat "$costs"; failed=1
fi
has "the line of a case gone stays as it was" "gone 0 50"

# ctest's own figures and its failed list are kept; the table fills only what it lacks.
printf 'short 4 30\n---\nuntimed\n' > "$costs"
expect "a timed case keeps its figure and the last failures come first" "untimed short long middle"
if awk '$0 == "---" { exit } ++seen[$1] > 1 { twice = 1 } END { exit twice }' "$costs"; then
  echo "ok: no case has two lines"
else
  echo "FAILED: no case has two lines:"; cat "$costs"; failed=1
fi
exit $failed
