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

# korvel_test_flags(TARGET): how test code compiles.
# Test sources are mostly fixtures and assertions, parsed and instantiated more than
# optimised: -Og compiles the heavy batches about a fifth faster than -O1 did, while the
# code under test keeps its own flags (libraries are built with theirs). Benchmarks keep
# -O2: their own loops are what they time.
function(korvel_test_flags target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    # g++ 12 below -O2 warns falsely of bounds and overflows inside std::string's inlined copies.
    target_compile_options(${target} PRIVATE -Og -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  target_compile_definitions(${target} PRIVATE KORVEL_TEST_FIXTURES="${KORVEL_TEST_FIXTURES}")
endfunction()

# korvel_test_library(NAME SOURCES file... [LIBS lib...])
# A fixture several test binaries share (a loopback server, say), compiled once with the
# tests' flags rather than once in each binary's batches. LIBS are public.
function(korvel_test_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_LIBS} Threads::Threads)
  korvel_test_flags(${name})
endfunction()

# korvel_test_precompile(NAME LIBS lib... HEADERS header... TESTS test...)
# One precompiled header for test binaries that compile alike: NAME builds it once from the
# standard, JSON and GoogleTest headers and `header...`, and every one of `test...` compiles
# with it instead of parsing them again in each of its batches. LIBS give NAME the tests'
# include folders and definitions: every definition NAME gets, each test must have too, and
# alike (the compiler refuses the header otherwise, and the strict build fails). A test may
# define more (the widgets', say) so long as no header of NAME reads it, so QtTest stays out:
# it reads the test folder Qt defines for each binary. The audio server's flags
# define _REENTRANT, which the C library no longer acts on: NAME and its tests all define it.
function(korvel_test_precompile name)
  cmake_parse_arguments(P "" "" "LIBS;HEADERS;TESTS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Only the precompiled header of ${name} is built here.\n")
  add_library(${name} OBJECT ${source})
  # Compiled as the test programs are, position-independent executable code: the compiler
  # refuses a header built for a library.
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  target_link_libraries(${name} PRIVATE ${P_LIBS} GTest::gtest Threads::Threads)
  korvel_test_flags(${name})
  korvel_precompile(${name} <cmath> <filesystem> <fstream> <set> <gtest/gtest.h> ${P_HEADERS})
  foreach(target IN ITEMS ${name} ${P_TESTS})
    target_compile_definitions(${target} PRIVATE _REENTRANT)
  endforeach()
  foreach(test IN LISTS P_TESTS)
    target_precompile_headers(${test} REUSE_FROM ${name})
  endforeach()
endfunction()

# korvel_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [TIMEOUT seconds]
#             [RESOURCE_LOCK name] [SERIAL] [REALTIME_CASES gtest-filter]
#             [PROCESSORS pattern=n...] [REALTIME_SHARE pattern=n...] [BATCH n])
# One GoogleTest binary; ctest runs each of its cases as a test of its own, named
# "NAME.Suite.Case", so that `ctest -j` spreads them. The cases are listed by running
# the binary as soon as it is linked, in the build, beside the other steps: listed by
# ctest as it reads the tests (PRE_TEST), every binary new since the last run is run
# one after another before any case starts, 12 s of a fresh build's ctest wall at a
# load of 30 (some binaries take 0.7-2 s to list their cases).
# KORVEL_TEST_DISCOVERY=PRE_TEST lists them as ctest reads the tests instead, for a
# tests' launcher set without a build (scripts/measure-test-cpu).
# A case of a parameterised suite is named as GoogleTest names it ("Suite.Case/name" or
# "Suite.Case/index"), without its parameter's value: where the suite names its cases,
# ctest would add "  # GetParam() = ..." to the name, and ctest's cost file, whose lines
# are "name runs seconds" split at spaces, never found such a case again, so ctest
# started those cases last on every run, however long they took.
# REALTIME_CASES names (as a --gtest_filter pattern, "*" for all) the cases that keep
# real-time deadlines on a private audio server: only they get the label "realtime"
# (which ./test lets run again after a miss), the RESOURCE_LOCK and SERIAL; the binary's
# other cases run beside everything else. Each real-time case starts a server of its own,
# so they need no lock among themselves.
#
# What a case reserves: ./test runs ctest with two slots per core, so one of ctest's
# processors is half a core, and a case takes one unless it is known to use more. Most
# cases use far less on average (their processes wait on each other, on sockets and on
# the audio clock); those of a second or more measured to use more, counting every
# process they start (korveld, the X server, the browser: scripts/measure-test-cpu prints
# it), take what they use, rounded up to whole slots (1.4 cores: three). PROCESSORS
# names them: each "pattern=n" (pattern as in --gtest_filter, on "Suite.Case", without
# ':' or '-') gives the cases it matches n slots, the first that matches deciding. On a
# machine with fewer slots than a case asks for, ctest lets it take them all.
#
# A real-time case also takes a share of a pool of real-time worlds, as many as ctest's
# slots (ctest's resource allocation: the pool is the build's resource file, which a plain
# ctest reads too, and a case's share its RESOURCE_GROUPS "realtime:n"): one, unless
# REALTIME_SHARE (pattern=n, as PROCESSORS) gives more, or SERIAL two (a whole room
# measurement: real-time deadlines end to end, 80 ms test-signal leases renewed every
# 10 ms). Each runs its private world (server, session manager, korveld and the test
# itself) ahead of the machine's other work (nice -10), so the ordinary tests beside it
# cost it little: what makes it miss a deadline is the other worlds at that niceness and
# the machine's load from outside, which no reservation governs (a thread at nice -10 woke
# 25-130 ms late at a load of 25-60 on 15 cores). The pool keeps as few worlds at once as
# when each held its share in slots, without holding processors it does not use: the room
# runs use 0.4 of a core (the output moves and the wakes take one slot beside their
# shares: tests/platform/pipewire). Run at once beside a busy loop per core on a machine
# others loaded to 8-48, the real-time cases missed in 5 of 100 with the room runs, the
# wakes and the fifty output moves (a quarter of a core, tests/platform/pipewire) on one
# slot and no pool; with their shares, in 0 of 100 as slots and in 1 and 4 of 100 as the
# pool, which runs them alike. Earlier, the room runs measured beside others' builds and
# tests: at loads of 17-23, one at a time, none of 20 runs missed; at 23-60, one at a
# time, 11 of 62, and six at once, 21 of 66 (12 of them in one stretch as the load rose
# past 40). Pool slots are never fewer than the widest share (six), which ctest would
# otherwise never start.
#
# A case of more than one slot, or of a share of more than one, is started before every
# case of one (its COST, read by ctest as seconds, is 1000 a slot, above any case's
# time), those of more slots first.
# ctest starts the next case of its order that fits the slots free; as each case ends
# it frees its own, so a one-slot case is always there to take a slot that has just
# come free, and a wider case waits until the one-slot cases run out, to end the run
# well after the others. Started first, the wide cases hand their slots on among
# themselves.
#
# BATCH n runs the short cases outside the real-time label n at a time in one process
# (cmake/batched_cases.cmake): those of a window's tests spend most of their processor time
# starting the process, its X server and Qt. A case of the seconds table
# (tests/case_seconds.txt), or of more than one slot, still runs alone. Only for programs
# whose cases pass in any order in one process (--gtest_shuffle --gtest_repeat=3).
# -DKORVEL_TEST_BATCHES=OFF runs every case alone.
include(GoogleTest)
set(KORVEL_TEST_DISCOVERY POST_BUILD CACHE STRING "When the test binaries' cases are listed: POST_BUILD or PRE_TEST")
set_property(CACHE KORVEL_TEST_DISCOVERY PROPERTY STRINGS POST_BUILD PRE_TEST)
include(${CMAKE_CURRENT_LIST_DIR}/test_processors.cmake)
# The real-time worlds' pool: as many as ctest's slots, two a core (korvel_test).
cmake_host_system_information(RESULT KORVEL_CORES QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR korvel_worlds "2 * ${KORVEL_CORES}")
if(korvel_worlds LESS 6)
  set(korvel_worlds 6)
endif()
string(JSON korvel_pool SET "{}" version "{\"major\": 1, \"minor\": 0}")
string(JSON korvel_pool SET "${korvel_pool}" local "[{\"realtime\": [{\"id\": \"worlds\", \"slots\": ${korvel_worlds}}]}]")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/realtime_pool.json CONTENT "${korvel_pool}\n")
set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_BINARY_DIR}/realtime_pool.json)
option(KORVEL_TEST_BATCHES "Run the short cases of the programs that say BATCH in batches" ON)
function(korvel_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT;RESOURCE_LOCK;REALTIME_CASES;BATCH" "SOURCES;LIBS;LABELS;PROCESSORS;REALTIME_SHARE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The application's own keep the sources that read a store domain in batches apart.
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/(tests|bench)/app(/|$)")
    korvel_unity_apart(${name} ${KORVEL_UNITY_BATCH})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  korvel_test_flags(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(common TIMEOUT ${T_TIMEOUT})
  set(shared ${common})
  if(T_LABELS)
    string(REPLACE ";" "\\;" labels "${T_LABELS}")
    list(APPEND shared LABELS "${labels}")
  endif()
  set(exclusive ${shared})
  if(T_REALTIME_CASES)
    set(exclusive ${common})
    string(REPLACE ";" "\\;" labels "${T_LABELS};realtime")
    list(APPEND exclusive LABELS "${labels}")
  endif()
  # Cases that share something outside the process (one audio server, say) run one at a time.
  if(T_RESOURCE_LOCK)
    list(APPEND exclusive RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_SERIAL AND NOT T_REALTIME_CASES)
    message(FATAL_ERROR "korvel_test(${name}): SERIAL is a share of the real-time pool: it needs REALTIME_CASES")
  endif()
  if(T_BATCH AND KORVEL_TEST_BATCHES AND NOT T_REALTIME_CASES STREQUAL "*")
    if(NOT T_REALTIME_CASES AND (T_RESOURCE_LOCK OR T_SERIAL))
      message(FATAL_ERROR "korvel_test(${name}): BATCH runs cases beside each other; a lock or SERIAL needs REALTIME_CASES")
    endif()
    set(list_variable ${name}_TESTS)
    set(filter "")
    if(T_REALTIME_CASES)
      gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE ${KORVEL_TEST_DISCOVERY} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        TEST_FILTER "${T_REALTIME_CASES}" TEST_LIST ${name}_TESTS PROPERTIES ${exclusive})
      set(list_variable ${name}_SHARED_TESTS)
      set(filter "-${T_REALTIME_CASES}")
    endif()
    korvel_batched_cases(${name} ${T_BATCH} "${filter}" ${list_variable} ${T_TIMEOUT} "${T_LABELS}" "${T_PROCESSORS}")
  elseif(NOT T_REALTIME_CASES OR T_REALTIME_CASES STREQUAL "*")
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE ${KORVEL_TEST_DISCOVERY} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      TEST_LIST ${name}_TESTS PROPERTIES ${exclusive})
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE ${KORVEL_TEST_DISCOVERY} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      TEST_FILTER "${T_REALTIME_CASES}" TEST_LIST ${name}_TESTS PROPERTIES ${exclusive})
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE ${KORVEL_TEST_DISCOVERY} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      TEST_FILTER "-${T_REALTIME_CASES}" TEST_LIST ${name}_SHARED_TESTS PROPERTIES ${shared})
  endif()
  if(T_PROCESSORS)
    korvel_test_processors(${name} ${T_PROCESSORS})
  endif()
  if(T_REALTIME_CASES)
    set(share 1)
    if(T_SERIAL)
      set(share 2)
    endif()
    korvel_test_realtime_shares(${name} ${share} ${T_REALTIME_SHARE})
  elseif(T_REALTIME_SHARE)
    message(FATAL_ERROR "korvel_test(${name}): REALTIME_SHARE is for the cases of REALTIME_CASES")
  endif()
endfunction()

# korvel_batched_cases(NAME BATCH FILTER LIST_VARIABLE TIMEOUT LABELS PROCESSORS): lists the
# cases of NAME (those FILTER keeps) in the build, or as ctest reads the tests under
# KORVEL_TEST_DISCOVERY=PRE_TEST, and adds them alone or BATCH at a time (korvel_test).
function(korvel_batched_cases name batch filter list_variable timeout labels processors)
  set(single "")
  foreach(entry IN LISTS processors)
    string(REGEX REPLACE "=[0-9]+$" "" pattern "${entry}")
    list(APPEND single "${pattern}")
  endforeach()
  list(JOIN single "," single)
  list(JOIN labels "," labels)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_batched_tests.cmake")
  set(arguments
    -D "EXECUTABLE=$<TARGET_FILE:${name}>" -D "EXECUTOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "PREFIX=${name}" -D "FILTER=${filter}" -D "BATCH=${batch}"
    -D "SECONDS_TABLE=${PROJECT_SOURCE_DIR}/tests/case_seconds.txt" -D "SINGLE=${single}" -D "TIMEOUT=${timeout}"
    -D "LABELS=${labels}" -D "LIST_VARIABLE=${list_variable}" -D "CTEST_FILE=${ctest_file}")
  set(script "${PROJECT_SOURCE_DIR}/cmake/batched_cases.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_batched_include.cmake")
  if(KORVEL_TEST_DISCOVERY STREQUAL "POST_BUILD")
    # Listed in the build, when the program, this script or the seconds table changes.
    add_custom_command(OUTPUT "${ctest_file}" COMMAND "${CMAKE_COMMAND}" ${arguments} -P "${script}"
      DEPENDS ${name} "${script}" "${PROJECT_SOURCE_DIR}/tests/case_seconds.txt" VERBATIM)
    add_custom_target(${name}_cases ALL DEPENDS "${ctest_file}")
  endif()
  # And as ctest reads the tests whenever the list is older than the program or the script
  # (a program built alone), or than this file (another emulator, say).
  set(run "execute_process(COMMAND \"${CMAKE_COMMAND}\"")
  foreach(argument IN LISTS arguments)
    string(APPEND run " [==[${argument}]==]")
  endforeach()
  string(APPEND run " -P \"${script}\" RESULT_VARIABLE listed)\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT
    "if(NOT EXISTS \"${ctest_file}\" OR \"$<TARGET_FILE:${name}>\" IS_NEWER_THAN \"${ctest_file}\" OR
   \"${script}\" IS_NEWER_THAN \"${ctest_file}\" OR NOT \"${ctest_file}\" IS_NEWER_THAN \"${include_file}\")
  ${run}endif()
if(EXISTS \"${ctest_file}\")
  include(\"${ctest_file}\")
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# korvel_bench(NAME SOURCES file... [LIBS lib...])
# Built with everything else; run by hand (./build/bench/...), never timed by ctest.
function(korvel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  # The application's own keep the sources that read a store domain in batches apart.
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/(tests|bench)/app(/|$)")
    korvel_unity_apart(${name} ${KORVEL_UNITY_BATCH})
  endif()
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# korvel_bundled_plugin(ID VERSION version SOURCES file... [LIBS lib...])
# A plugin library that comes with korvel: a module target named after the plugin id, built into
# ${KORVEL_BUNDLED_DIR} beside the list "bundled.json" that korvel_bundled_list writes.
# The daemon, started with --plugins on that folder, installs each of them into its
# plugin folder; a packaged install puts the folder under lib/korvel/plugins.
set(KORVEL_BUNDLED_DIR ${CMAKE_BINARY_DIR}/plugins/bundled)
function(korvel_bundled_plugin id)
  cmake_parse_arguments(P "" "VERSION" "SOURCES;LIBS" ${ARGN})
  if(NOT P_VERSION)
    message(FATAL_ERROR "korvel_bundled_plugin(${id}) needs a VERSION")
  endif()
  set(target ${id})
  add_library(${target} MODULE ${P_SOURCES})
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${id}
    LIBRARY_OUTPUT_DIRECTORY ${KORVEL_BUNDLED_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Only the table is exported: the static libraries' symbols stay inside the plugin.
  # Unresolved symbols fail the link here, not the daemon's load.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  set_property(GLOBAL APPEND PROPERTY KORVEL_BUNDLED_PLUGINS "${id}|${P_VERSION}|${target}")
endfunction()

# korvel_bundled_list(): once, after every module: writes "bundled.json" (one
# {"file","id","version"} per bundled plugin), makes the target korvel-plugins that
# builds them all, and installs them.
function(korvel_bundled_list)
  get_property(entries GLOBAL PROPERTY KORVEL_BUNDLED_PLUGINS)
  set(items)
  set(targets)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 id)
    list(GET parts 1 version)
    list(GET parts 2 target)
    list(APPEND items "{\"file\":\"${id}.so\",\"id\":\"${id}\",\"version\":\"${version}\"}")
    list(APPEND targets ${target})
  endforeach()
  list(JOIN items ",\n " body)
  file(GENERATE OUTPUT ${KORVEL_BUNDLED_DIR}/bundled.json CONTENT "[${body}]\n")
  add_custom_target(korvel-plugins ALL DEPENDS ${targets})
  # The application looks for them at ../lib/korvel/plugins from its own folder.
  install(TARGETS ${targets} LIBRARY DESTINATION lib/korvel/plugins)
  install(FILES ${KORVEL_BUNDLED_DIR}/bundled.json DESTINATION lib/korvel/plugins)
endfunction()

# A fresh build's first run starts the long cases first, as later runs do.
include(${CMAKE_CURRENT_LIST_DIR}/case_seconds.cmake)
korvel_case_seconds("${PROJECT_SOURCE_DIR}/tests/case_seconds.txt")
add_test(NAME case_seconds_order COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/case_seconds_test.sh ${PROJECT_SOURCE_DIR})
# Cases of more than one slot start before the others (korvel_test_processors), and each
# real-time case takes one share of the real-time worlds' pool, the larger first.
add_test(NAME processors_order COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/processors_order_test.sh ${PROJECT_SOURCE_DIR})
# The cases of a BATCH program alone and in batches, as ctest runs them (batched_cases.cmake).
add_test(NAME batched_cases COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/batched_cases_test.sh ${PROJECT_SOURCE_DIR})
# What an edit of a header recompiles, read from ninja's record and by a build after a touch
# (scripts/recompiled-by), on a small project of unity batches.
add_test(NAME recompiled_by COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/recompiled_by_test.sh ${PROJECT_SOURCE_DIR})
# No case's name holds a space, which ctest's cost file cannot keep (NO_PRETTY_VALUES).
add_test(NAME case_names COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/case_names_test.sh ${CMAKE_BINARY_DIR})

# No function of the sources grows past 100 lines (the longer ones held at their figures
# until they are split); the check is tested on planted functions.
add_test(NAME function_length COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-function-length)
add_test(NAME function_length_check COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/check_function_length_test.sh ${PROJECT_SOURCE_DIR})
