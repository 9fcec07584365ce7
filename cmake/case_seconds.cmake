# korvel_case_seconds(TABLE): the seconds each long case took on a warm run (TABLE, lines
# "name seconds", written by scripts/refresh-case-seconds) reach ctest's cost file for the
# cases it has not timed yet: seed_case_seconds.cmake beside this file runs as ctest reads
# the tests, before it orders them. ctest starts the cases it has timed longest first, and
# one it has never timed last, so without the table a fresh build's first run would start
# its long cases at the end, where they set the run's wall.
function(korvel_case_seconds table)
  set(file "${CMAKE_BINARY_DIR}/seed_case_seconds.cmake")
  file(WRITE "${file}"
    "set(KORVEL_CASE_SECONDS \"${table}\")\n"
    "set(KORVEL_COST_DATA \"${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt\")\n"
    "include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/seed_case_seconds.cmake\")\n")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
