#!/usr/bin/env bash
# The order the real ctest starts cases in when some take more than one of its slots
# (korvel_test_processors): the widest first, then the narrower, then the one-slot cases,
# whatever their order of declaration. Left to ctest, a wide case declared among one-slot
# cases waits until no one-slot case is left to start.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(order NONE)
enable_testing()
include("$root/cmake/test_processors.cmake")
# The cases as gtest_discover_tests adds and lists them when ctest reads the tests.
set(list "")
foreach(name IN ITEMS one pair two triple three)
  string(APPEND list "add_test(toy.Cases.\${name} \${CMAKE_COMMAND} -E true)\n")
  string(APPEND list "list(APPEND toy_TESTS toy.Cases.\${name})\n")
endforeach()
file(WRITE "\${CMAKE_CURRENT_BINARY_DIR}/toy_list.cmake" "\${list}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "\${CMAKE_CURRENT_BINARY_DIR}/toy_list.cmake")
korvel_test_processors(toy "Cases.triple=3" "Cases.p*=2" "Cases.t*=1")
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null

failed=0
order() { ctest --test-dir "$work/build" -j3 | sed -n 's/^ *Start *[0-9]*: toy\.Cases\.//p' | tr '\n' ' ' | sed 's/ $//'; }
got=$(order)
if [[ "$got" == "triple pair one two three" ]]; then
  echo "ok: the widest case starts first, the one-slot cases in their order"
else
  echo "FAILED: started $got, not triple pair one two three"; failed=1
fi
# Once ctest has timed them the one-slot cases go by their times, still after the wide.
got=$(order)
if [[ "$got" =~ ^"triple pair "(one|two|three)" "(one|two|three)" "(one|two|three)$ ]]; then
  echo "ok: and again once ctest has timed them"
else
  echo "FAILED: the second run started $got, not triple and pair before the others"; failed=1
fi
exit $failed
