# korvel_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [TIMEOUT seconds])
# One GoogleTest binary, run by ctest as one test.
function(korvel_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KORVEL_TEST_FIXTURES="${KORVEL_TEST_FIXTURES}"
    KORVEL_SHARED_FIXTURES="${KORVEL_SHARED_FIXTURES}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# korvel_bench(NAME SOURCES file... [LIBS lib...])
# Built with everything else; run by hand (./build/bench/...), never timed by ctest.
function(korvel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
