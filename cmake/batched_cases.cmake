# Lists a GoogleTest binary's cases and writes the ctest file that runs them (korvel_test's
# BATCH): each case of 3 s or more in the seconds table, or that takes more than one slot
# (a SINGLE pattern), runs as a test of its own, named "PREFIX.Suite.Case" as
# gtest_discover_tests names it; the others run in one process, in the order the binary
# lists them, up to BATCH cases or 6 s of the table's seconds at a time (a case not in it,
# under a second, counts half of one), as a test named after the first of them and how
# many follow ("PREFIX.Suite.Case+7").
#
# A short window case spends most of its processor time on what every process of the
# program does before its case begins: the loader with Qt's libraries, an X server with
# its keymap compiled, the application object and its fonts (about 0.10 CPU-seconds of a
# control kit case's 0.11). A batch pays that once for all its cases. A batch fails when
# any of its cases does, and its output names which; the program's cases pass in any
# order in one process (--gtest_shuffle).
#
# Run as a script (cmake -P) once the program is built, or as ctest reads the tests, with:
#   EXECUTABLE, EXECUTOR (the emulator, if any), WORKING_DIR, PREFIX, FILTER (a
#   --gtest_filter, or empty), BATCH, SECONDS_TABLE, SINGLE (patterns as in
#   --gtest_filter on "Suite.Case", joined with ","), TIMEOUT, LABELS (joined with ","),
#   LIST_VARIABLE (the list of the tests' names it sets, for korvel_test_processors),
#   CTEST_FILE (written).
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${EXECUTABLE}")
  message(FATAL_ERROR "batched_cases: no test program at ${EXECUTABLE}")
endif()
set(filter_argument "")
if(FILTER)
  set(filter_argument "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND ${EXECUTOR} "${EXECUTABLE}" --gtest_list_tests ${filter_argument}
  WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60 OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "batched_cases: listing the cases of ${EXECUTABLE} ended with ${result}:\n${output}")
endif()

# The single cases: the long ones of the table, then the patterns.
set(timed "")
set(timed_seconds "")
if(EXISTS "${SECONDS_TABLE}")
  file(STRINGS "${SECONDS_TABLE}" rows REGEX "^${PREFIX}\\.[^ ]+ [0-9.]+$")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^${PREFIX}\\.([^ ]+) .*" "\\1" name "${row}")
    string(REGEX REPLACE ".* " "" seconds "${row}")
    list(APPEND timed "${name}")
    list(APPEND timed_seconds "${seconds}")
  endforeach()
endif()
# Tenths of a second, for CMake's whole-number arithmetic.
set(alone_tenths 30)
set(batch_tenths 60)
set(single_regexes "")
string(REPLACE "," ";" patterns "${SINGLE}")
foreach(pattern IN LISTS patterns)
  string(REPLACE "." "\\." regex "${pattern}")
  string(REPLACE "*" ".*" regex "${regex}")
  string(REPLACE "?" "." regex "${regex}")
  list(APPEND single_regexes "^${regex}$")
endforeach()

string(REPLACE "," ";" labels "${LABELS}")
set(common "WORKING_DIRECTORY [==[${WORKING_DIR}]==] TIMEOUT ${TIMEOUT}")
if(labels)
  string(APPEND common " LABELS \"${labels}\"")
endif()
set(executor "")
foreach(word IN LISTS EXECUTOR)
  string(APPEND executor "[==[${word}]==] ")
endforeach()

set(script "")
set(names "")
set(batch "")
set(batch_used 0)
# add_case(NAME FILTER COST): one ctest test running the cases of FILTER.
macro(add_case name cases cost)
  string(APPEND script "add_test([=[${name}]=] ${executor}[==[${EXECUTABLE}]==] [==[--gtest_filter=${cases}]==] "
                       "--gtest_also_run_disabled_tests)\n")
  set(properties "${common}")
  # A skipped case marks its own test skipped; a batch with one skipped case still passes
  # or fails on the others, which the skip expression would hide.
  if(NOT "${cases}" MATCHES ":")
    string(APPEND properties " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  if(NOT "${cost}" STREQUAL "")
    string(APPEND properties " COST ${cost}")
  endif()
  string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES ${properties})\n")
  list(APPEND names "${name}")
endmacro()
macro(flush_batch)
  list(LENGTH batch count)
  if(count EQUAL 1)
    add_case("${PREFIX}.${batch}" "${batch}" "")
  elseif(count GREATER 1)
    list(GET batch 0 first)
    math(EXPR more "${count} - 1")
    list(JOIN batch ":" cases)
    # Its seconds order it on a fresh build's first run, until ctest has timed it.
    math(EXPR whole "${batch_used} / 10")
    math(EXPR tenth "${batch_used} % 10")
    add_case("${PREFIX}.${first}+${more}" "${cases}" "${whole}.${tenth}")
  endif()
  set(batch "")
  set(batch_used 0)
endmacro()

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suite "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "gtest_main\\.cc")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    continue()
  endif()
  string(STRIP "${line}" test)
  string(REGEX REPLACE " +#.*" "" test "${test}")
  set(case "${suite}.${test}")
  set(tenths 5)
  list(FIND timed "${case}" at)
  if(at GREATER -1)
    list(GET timed_seconds ${at} seconds)
    if(seconds MATCHES "^([0-9]+)\\.([0-9])")
      set(tenths "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    elseif(seconds MATCHES "^([0-9]+)")
      set(tenths "${CMAKE_MATCH_1}0")
    endif()
  endif()
  set(alone FALSE)
  if(tenths GREATER_EQUAL alone_tenths)
    set(alone TRUE)
  endif()
  foreach(regex IN LISTS single_regexes)
    if(case MATCHES "${regex}")
      set(alone TRUE)
    endif()
  endforeach()
  if(alone)
    add_case("${PREFIX}.${case}" "${case}" "")
    continue()
  endif()
  math(EXPR used "${batch_used} + ${tenths}")
  if(used GREATER batch_tenths)
    flush_batch()
    set(used ${tenths})
  endif()
  list(APPEND batch "${case}")
  set(batch_used ${used})
  list(LENGTH batch count)
  if(count EQUAL BATCH)
    flush_batch()
  endif()
endforeach()
flush_batch()

list(JOIN names "]==] [==[" quoted)
string(APPEND script "set(${LIST_VARIABLE} [==[${quoted}]==])\n")
file(WRITE "${CTEST_FILE}.new" "${script}")
file(RENAME "${CTEST_FILE}.new" "${CTEST_FILE}")
