# korvel_test_processors(NAME pattern=n...): after the cases of NAME are listed (when ctest
# reads its tests), gives those each pattern matches its processors, and a case of more
# than one its place ahead of the one-slot cases (korvel_test).
function(korvel_test_processors name)
  korvel_test_case_counts(${name} processors "PROCESSORS @n@" "${name}_TESTS ${name}_SHARED_TESTS" 0 ${ARGN})
endfunction()

# korvel_test_realtime_shares(NAME DEFAULT pattern=n...): the same for the real-time
# worlds' pool (korvel_test's REALTIME_SHARE), over the real-time cases of NAME alone:
# those each pattern matches take n of the pool, the others DEFAULT, and a case of more
# than one starts ahead of the others. ctest adds each RESOURCE_GROUPS it is given to
# those it has, so a case gets its share here once.
function(korvel_test_realtime_shares name default)
  korvel_test_case_counts(${name} realtime_shares "RESOURCE_GROUPS realtime:@n@" "${name}_TESTS" ${default} ${ARGN})
endfunction()

# korvel_test_case_counts(NAME SUFFIX PROPERTIES LISTS DEFAULT pattern=n...): writes what
# ctest runs as it reads the tests of NAME (those of the lists named in LISTS): each case
# the first pattern matches gets PROPERTIES, @n@ in them being its n, and a COST of 1000
# for each of n above one; one no pattern matches gets DEFAULT as its n, unless it is 0.
function(korvel_test_case_counts name suffix template lists default)
  set(script "foreach(test IN LISTS ${lists})\n")
  string(APPEND script "  string(REPLACE \"${name}.\" \"\" case \"\${test}\")\n")
  set(keyword if)
  foreach(entry IN LISTS ARGN)
    if(NOT entry MATCHES "^([A-Za-z0-9_./*?]+)=([1-9][0-9]*)$")
      message(FATAL_ERROR "korvel_test(${name}): a count is given as pattern=n, not \"${entry}\"")
    endif()
    korvel_test_count_properties("${template}" ${CMAKE_MATCH_2} properties)
    string(REPLACE "." "\\\\." regex "${CMAKE_MATCH_1}")
    string(REPLACE "*" ".*" regex "${regex}")
    string(REPLACE "?" "." regex "${regex}")
    string(APPEND script "  ${keyword}(case MATCHES \"^${regex}$\")\n")
    string(APPEND script "    set_tests_properties(\"\${test}\" PROPERTIES ${properties})\n")
    set(keyword elseif)
  endforeach()
  set(otherwise "")
  if(default GREATER 0)
    korvel_test_count_properties("${template}" ${default} properties)
    set(otherwise "set_tests_properties(\"\${test}\" PROPERTIES ${properties})\n")
  endif()
  if(ARGN AND otherwise)
    string(APPEND script "  else()\n    ${otherwise}  endif()\n")
  elseif(ARGN)
    string(APPEND script "  endif()\n")
  else()
    string(APPEND script "  ${otherwise}")
  endif()
  string(APPEND script "endforeach()\n")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_${suffix}.cmake")
  file(WRITE "${file}" "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# korvel_test_count_properties(TEMPLATE N VARIABLE): TEMPLATE with @n@ as N, and a COST of
# 1000 for each of N above one.
function(korvel_test_count_properties template count variable)
  string(REPLACE "@n@" "${count}" properties "${template}")
  if(count GREATER 1)
    math(EXPR cost "${count} * 1000")
    string(APPEND properties " COST ${cost}")
  endif()
  set(${variable} "${properties}" PARENT_SCOPE)
endfunction()
