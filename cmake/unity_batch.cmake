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
    # CMake compiles a source alone when it has flags of its own.
    set(alone OFF)
    foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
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
