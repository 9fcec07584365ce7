# korvel_unity_batch(TARGET MOST)
# Splits TARGET's sources into as few unity batches as hold at most MOST sources each, all
# of about one size (an even split leaves no small batch at the end that parses every
# header for a few sources). Meant for the heavy targets: each of their batches parses the
# same Qt, JSON and store headers and generates the same inline and template code again,
# so fewer, larger batches cost far less in all, at the price of a longer recompile after
# an edit. MOST bounds what one batch takes (time and memory grow with it). Call it after
# the target's last sources are added. KORVEL_UNITY_MOST_<TARGET>, given on the command
# line, tries another bound for one target.
function(korvel_unity_batch target most)
  if(DEFINED CACHE{KORVEL_UNITY_MOST_${target}})
    set(most ${KORVEL_UNITY_MOST_${target}})
  endif()
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    _korvel_compiled_alone(${source} alone)
    if(source MATCHES "\\.(cpp|cc|cxx)$" AND NOT alone)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR batches "(${count} + ${most} - 1) / ${most}")
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
endfunction()

# korvel_unity_apart(TARGET MOST [BY_DOMAINS])
# Batches TARGET's sources as korvel_unity_batch does, but keeps the sources that reach a
# domain header of the application's store (app/store/domains/) apart from the rest: each
# kind gets batches of its own, of at most MOST. A domain header is among the most edited,
# and most of a target's sources never read one: kept apart, they are not compiled again
# after such an edit. With BY_DOMAINS, those that reach one share batches only with those
# that reach the same domain headers, and a source whose set no other shares is compiled
# alone: an edit of a domain header then recompiles just the sources that include it,
# rather than every batch that holds one of them (a batch of 40 for the few of it that
# read the header). A source reaches a header through its own includes and those of the
# repository's headers it includes (a domain header's among them), followed to any depth.
function(korvel_unity_apart target most)
  if(DEFINED CACHE{KORVEL_UNITY_MOST_${target}})
    set(most ${KORVEL_UNITY_MOST_${target}})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(apart)
  set(rest)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "^\\$<")
      continue()
    endif()
    _korvel_compiled_alone(${source} alone)
    if(alone)
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
    _korvel_reaches_domains(${path} reaches)
    if(NOT reaches)
      list(APPEND rest ${source})
    elseif("BY_DOMAINS" IN_LIST ARGN)
      # Those that reach the same domain headers share batches.
      string(MD5 kind "${reaches}")
      string(SUBSTRING ${kind} 0 8 kind)
      list(APPEND kinds ${kind})
      list(APPEND apart_${kind} ${source})
    else()
      list(APPEND apart ${source})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  _korvel_unity_groups(${target} rest "${rest}" ${most})
  _korvel_unity_groups(${target} domains "${apart}" ${most})
  if(kinds)
    list(REMOVE_DUPLICATES kinds)
  endif()
  foreach(kind IN LISTS kinds)
    list(LENGTH apart_${kind} count)
    if(count EQUAL 1)
      set_source_files_properties(${apart_${kind}} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      _korvel_unity_groups(${target} domains_${kind} "${apart_${kind}}" ${most})
    endif()
  endforeach()
endfunction()

# Puts SOURCES of TARGET in as few even groups named after KIND as hold at most MOST each.
function(_korvel_unity_groups target kind sources most)
  list(LENGTH sources count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR batches "(${count} + ${most} - 1) / ${most}")
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  set(index 0)
  foreach(source IN LISTS sources)
    math(EXPR group "${index} / ${size}")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${kind}_${group}")
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# The store domain headers the file at PATH includes, itself or through the repository's
# headers it includes (a domain header's own included), sorted; the answers are kept for
# the whole configure run.
function(_korvel_reaches_domains path out)
  get_property(known GLOBAL PROPERTY "KORVEL_REACHES_${path}" SET)
  if(known)
    get_property(answer GLOBAL PROPERTY "KORVEL_REACHES_${path}")
    set(${out} "${answer}" PARENT_SCOPE)
    return()
  endif()
  # Marked first: a header that includes itself through others ends the walk.
  set_property(GLOBAL PROPERTY "KORVEL_REACHES_${path}" "")
  set(answer)
  if(EXISTS ${path})
    file(STRINGS ${path} includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      if(header MATCHES "^app/store/domains/")
        list(APPEND answer ${header})
      endif()
      if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
        _korvel_reaches_domains(${PROJECT_SOURCE_DIR}/${header} deeper)
        list(APPEND answer ${deeper})
      endif()
    endforeach()
  endif()
  if(answer)
    list(REMOVE_DUPLICATES answer)
    list(SORT answer)
  endif()
  set_property(GLOBAL PROPERTY "KORVEL_REACHES_${path}" "${answer}")
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# Whether CMake compiles SOURCE alone, outside any batch: it has flags of its own.
function(_korvel_compiled_alone source out)
  set(alone OFF)
  foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${source} ${property})
    if(value)
      set(alone ON)
    endif()
  endforeach()
  set(${out} ${alone} PARENT_SCOPE)
endfunction()
