#!/usr/bin/env bash
# The order the real ctest starts cases in when some take more than one of its slots
# (korvel_test_processors): the widest first, then the narrower, then the one-slot cases,
# whatever their order of declaration. Left to ctest, a wide case declared among one-slot
# cases waits until no one-slot case is left to start. Then the real-time worlds' pool
# (korvel_test_realtime_shares): each real-time case takes one share of the pool, or what
# its pattern gives, in one group (ctest adds every RESOURCE_GROUPS it is given to a
# case's groups), and a case of a larger share starts ahead of the others; read from the
# pool ctest gives each case (CTEST_RESOURCE_GROUP_*).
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

mkdir -p "$work/pool"
cat > "$work/pool/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(pool NONE)
enable_testing()
include("$root/cmake/test_processors.cmake")
file(WRITE "\${CMAKE_CURRENT_BINARY_DIR}/pool.json"
  [=[{"version": {"major": 1, "minor": 0}, "local": [{"realtime": [{"id": "worlds", "slots": 2}]}]}]=])
set(CTEST_RESOURCE_SPEC_FILE "\${CMAKE_CURRENT_BINARY_DIR}/pool.json")
# The cases as gtest_discover_tests adds and lists them when ctest reads the tests.
set(list "")
foreach(name IN ITEMS one wide two)
  string(APPEND list "add_test(toy.Cases.\${name} sh -c [[echo \"\\\$CTEST_RESOURCE_GROUP_COUNT group(s): \\\$CTEST_RESOURCE_GROUP_0_REALTIME\"]])\n")
  string(APPEND list "list(APPEND toy_TESTS toy.Cases.\${name})\n")
endforeach()
file(WRITE "\${CMAKE_CURRENT_BINARY_DIR}/toy_list.cmake" "\${list}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "\${CMAKE_CURRENT_BINARY_DIR}/toy_list.cmake")
korvel_test_realtime_shares(toy 1 "Cases.wide=2")
CMAKE
cmake -S "$work/pool" -B "$work/pool-build" >/dev/null

ctest --test-dir "$work/pool-build" -j3 -V >"$work/log" 2>&1 || { echo "FAILED: ctest did not run every case:"; cat "$work/log"; exit 1; }
got=$(sed -n 's/^ *Start *[0-9]*: toy\.Cases\.//p' "$work/log" | tr '\n' ' ' | sed 's/ $//')
if [[ "$got" == "wide one two" ]]; then
  echo "ok: the case of the larger share starts first"
else
  echo "FAILED: started $got, not wide one two"; failed=1
fi
for expected in "1 group(s): id:worlds,slots:2" "1 group(s): id:worlds,slots:1"; do
  if grep -q ": $expected\$" "$work/log"; then
    echo "ok: a case was given $expected"
  else
    echo "FAILED: no case was given $expected:"; grep "group(s)" "$work/log" || true; failed=1
  fi
done
exit $failed
