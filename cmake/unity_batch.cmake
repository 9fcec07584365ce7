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

# korvel_unity_apart(TARGET MOST)
# Batches TARGET's sources as korvel_unity_batch does, but keeps the sources that reach a
# domain header of the application's store (app/store/domains/) apart from the rest, in
# batches of at most MOST, by the key domain headers they reach: an edit of a key header
# then recompiles just the sources that include it, rather than every batch holding one of
# them (a batch of 33 for the 12 of it that read it). The key headers are those at least
# KORVEL_UNITY_KEY_SHARE percent of the application's domain readers reach, counted over
# every target laid out this way once the project is read: the few whose edit would
# otherwise recompile a large part of the application (presets_domain.h, sound_domain.h,
# ...). Keying on every domain header instead compiled most domain readers alone, each
# paying again for the headers' inline and template code: the libraries' and tests' cold
# compile rose by half to double. An edit of a header outside the keys recompiles the
# batches holding its readers, beside the others of their key. A source whose key no
# other source of its target shares compiles alone, a batch of one. A source reaches a header through its
# own includes and those of the repository's headers it includes, followed to any depth.
# Called again for a target, the last MOST holds.
set(KORVEL_UNITY_KEY_SHARE 20 CACHE STRING
  "Percent of the application's domain readers that must reach a store domain header for its readers to be batched apart")
function(korvel_unity_apart target most)
  if(DEFINED CACHE{KORVEL_UNITY_MOST_${target}})
    set(most ${KORVEL_UNITY_MOST_${target}})
  endif()
  set_property(TARGET ${target} PROPERTY KORVEL_UNITY_MOST ${most})
  get_property(targets GLOBAL PROPERTY KORVEL_UNITY_APART)
  if(NOT targets)
    # Laid out once every target is known: the keys count the readers of all of them.
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _korvel_unity_lay_out)
  endif()
  if(NOT target IN_LIST targets)
    set_property(GLOBAL APPEND PROPERTY KORVEL_UNITY_APART ${target})
  endif()
endfunction()

# Lays out the batches of every target korvel_unity_apart named.
function(_korvel_unity_lay_out)
  get_property(targets GLOBAL PROPERTY KORVEL_UNITY_APART)
  # Each target's batched sources with the domain headers they reach, and how many of
  # them, over all targets, reach each header.
  set(readers 0)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(batched_${target})
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "^\\$<")
        continue()
      endif()
      _korvel_compiled_alone(${source} alone TARGET_DIRECTORY ${target})
      if(alone)
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      list(APPEND batched_${target} ${path})
      _korvel_reaches_domains(${path} reaches)
      if(reaches)
        math(EXPR readers "${readers} + 1")
      endif()
      foreach(header IN LISTS reaches)
        string(MAKE_C_IDENTIFIER "${header}" id)
        if(NOT DEFINED count_${id})
          set(count_${id} 0)
          list(APPEND headers ${header})
        endif()
        math(EXPR count_${id} "${count_${id}} + 1")
      endforeach()
    endforeach()
  endforeach()
  set(keys)
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${header}" id)
    math(EXPR share "${count_${id}} * 100 - ${readers} * ${KORVEL_UNITY_KEY_SHARE}")
    if(share GREATER_EQUAL 0)
      list(APPEND keys ${header})
    endif()
  endforeach()
  list(SORT keys)
  foreach(target IN LISTS targets)
    _korvel_unity_by_keys(${target} "${batched_${target}}" "${keys}")
  endforeach()
endfunction()

# Batches SOURCES of TARGET: those that reach none of the domain headers together, the
# others with those that reach the same of KEYS.
function(_korvel_unity_by_keys target sources keys)
  get_target_property(most ${target} KORVEL_UNITY_MOST)
  set(rest)
  set(kinds)
  foreach(source IN LISTS sources)
    _korvel_reaches_domains(${source} reaches)
    if(NOT reaches)
      list(APPEND rest ${source})
      continue()
    endif()
    set(own)
    foreach(header IN LISTS reaches)
      if(header IN_LIST keys)
        list(APPEND own ${header})
      endif()
    endforeach()
    string(MD5 kind "domains:${own}")
    string(SUBSTRING ${kind} 0 8 kind)
    if(NOT kind IN_LIST kinds)
      list(APPEND kinds ${kind})
      set(apart_${kind})
    endif()
    list(APPEND apart_${kind} ${source})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  _korvel_unity_groups(${target} rest "${rest}" ${most})
  # A source alone in its kind is a batch of one; marked to skip batching instead, it would
  # compile alone in every target of its folder, for a source's properties are its folder's.
  foreach(kind IN LISTS kinds)
    _korvel_unity_groups(${target} domains_${kind} "${apart_${kind}}" ${most})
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

# Whether CMake compiles SOURCE alone, outside any batch: it has flags of its own. After
# OUT, "TARGET_DIRECTORY target" reads the properties SOURCE has in that target's folder.
function(_korvel_compiled_alone source out)
  set(alone OFF)
  foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${source} ${ARGN} ${property})
    if(value)
      set(alone ON)
    endif()
  endforeach()
  set(${out} ${alone} PARENT_SCOPE)
endfunction()
