# korvel_precompile(TARGET header...)
# Precompiles the standard headers most sources use, the JSON header and `header...` once
# for the target: its many sources then skip parsing them (about half of each one's time).
# Only for targets with many sources; a header listed here is seen by all of them.
function(korvel_precompile target)
  target_precompile_headers(${target} PRIVATE
    <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <thread> <utility> <vector>
    "${PROJECT_SOURCE_DIR}/base/json.h" ${ARGN})
endfunction()

# korvel_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [TIMEOUT seconds]
#             [RESOURCE_LOCK name])
# One GoogleTest binary; ctest runs each of its cases as a test of its own, named
# "NAME.Suite.Case", so that `ctest -j` spreads them. The cases are listed by running
# the binary just before ctest runs them, never during the build.
include(GoogleTest)
function(korvel_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Test sources are mostly fixtures and assertions: light optimisation halves their compile
  # time, while the code under test keeps its own (libraries are built with their flags).
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    # g++ 12 at -O1 warns falsely of bounds and overflows inside std::string's inlined copies.
    target_compile_options(${name} PRIVATE -O1 -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  target_compile_definitions(${name} PRIVATE KORVEL_TEST_FIXTURES="${KORVEL_TEST_FIXTURES}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    string(REPLACE ";" "\\;" labels "${T_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  # Cases that share something outside the process (one audio server, say) run one at a time.
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# korvel_bench(NAME SOURCES file... [LIBS lib...])
# Built with everything else; run by hand (./build/bench/...), never timed by ctest.
function(korvel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
