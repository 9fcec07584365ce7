# Run by ctest as it reads the tests, before it orders them (case_seconds.cmake): gives
# ctest's cost file "CTestCostData.txt" the seconds of the table for every case the file
# has not timed yet. A seeded line carries 0 earlier runs, so the case's first timed run
# replaces the seconds with its own. The file stays ctest's: a case it has timed keeps
# ctest's figure, and a line for a case that no longer exists is skipped by ctest. A wrong
# or stale line can only cost order.
#
# Set by the caller: KORVEL_CASE_SECONDS (the table) and KORVEL_COST_DATA (ctest's file).
if(NOT EXISTS "${KORVEL_CASE_SECONDS}")
  return()
endif()
file(STRINGS "${KORVEL_CASE_SECONDS}" seeds REGEX "^[^# ]+ [0-9]+(\\.[0-9]+)?$")
set(timed "")
set(failed "---\n")
if(EXISTS "${KORVEL_COST_DATA}")
  file(READ "${KORVEL_COST_DATA}" data)
  # ctest's lines "name runs seconds", then "---" and the cases that failed last.
  string(FIND "${data}" "---\n" end)
  if(end EQUAL -1)
    set(timed "${data}")
  else()
    string(SUBSTRING "${data}" 0 ${end} timed)
    string(SUBSTRING "${data}" ${end} -1 failed)
  endif()
endif()
set(added "")
foreach(seed IN LISTS seeds)
  string(FIND "${seed}" " " space)
  string(SUBSTRING "${seed}" 0 ${space} name)
  string(FIND "\n${timed}" "\n${name} " at)
  if(at EQUAL -1)
    math(EXPR space "${space} + 1")
    string(SUBSTRING "${seed}" ${space} -1 seconds)
    string(APPEND added "${name} 0 ${seconds}\n")
  endif()
endforeach()
if(added STREQUAL "")
  return()
endif()
if(NOT timed STREQUAL "" AND NOT timed MATCHES "\n$")
  string(APPEND timed "\n")
endif()
# Written whole beside the file and moved over it, as ctest writes it.
file(WRITE "${KORVEL_COST_DATA}.seeding" "${timed}${added}${failed}")
file(RENAME "${KORVEL_COST_DATA}.seeding" "${KORVEL_COST_DATA}")
