# The layers of src/: every source file belongs to the target whose source list (src/*.cmake) names
# it, a header to the target that lists it or its source file; a file includes only files of its own
# target and of the targets that target links (directly, and through their public links), and no
# private detail/ header of another target. layers/Libraries.txt, written here, lists each target of
# src/ with its files and the targets it may use; layers/CheckIncludes.cmake reads it and the sources.

# The targets whose headers `target` may include: itself, what it links, and what those link publicly.
function(_tovlin_layer_usable target out)
  set(pending ${target})
  set(seen)
  set(first TRUE)
  while(pending)
    list(POP_FRONT pending item)
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      continue()
    endif()
    set(links)
    if(first)
      get_target_property(links ${item} LINK_LIBRARIES)
      set(first FALSE)
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      # A static library's private links reach its users as $<LINK_ONLY:...>: linked, not usable.
      if(link MATCHES "^\\$<LINK_LIBRARY:[^,]+,([^>]+)>$")
        list(APPEND pending ${CMAKE_MATCH_1})
      elseif(link AND NOT link MATCHES "\\$<" AND NOT link MATCHES "-NOTFOUND$")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(_layer_lines)
get_property(_layer_targets DIRECTORY ${PROJECT_SOURCE_DIR}/src PROPERTY BUILDSYSTEM_TARGETS)
foreach(_target IN LISTS _layer_targets)
  get_target_property(_type ${_target} TYPE)
  if(NOT _type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
    continue()
  endif()
  _tovlin_layer_usable(${_target} _usable)
  list(JOIN _usable " " _usable)
  list(APPEND _layer_lines "target ${_target}" "uses ${_usable}")
  get_target_property(_sources ${_target} SOURCES)
  foreach(_source IN LISTS _sources)
    cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src NORMALIZE)
    cmake_path(RELATIVE_PATH _source BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src OUTPUT_VARIABLE _relative)
    if(NOT _relative MATCHES "^\\.\\./")
      list(APPEND _layer_lines "file ${_relative}")
    endif()
  endforeach()
endforeach()
list(JOIN _layer_lines "\n" _layer_text)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/layers/Libraries.txt CONTENT "${_layer_text}\n" @ONLY)

add_test(NAME layers.Includes
  COMMAND ${CMAKE_COMMAND} -DLIBRARIES=${CMAKE_CURRENT_BINARY_DIR}/layers/Libraries.txt
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src -P ${CMAKE_CURRENT_SOURCE_DIR}/layers/CheckIncludes.cmake)
set_tests_properties(layers.Includes PROPERTIES TIMEOUT 120)

# The check itself, on a small tree with one crossing of each kind.
add_test(NAME layers.CheckFindsEachCrossing
  COMMAND ${CMAKE_COMMAND} -DCHECKER=${CMAKE_CURRENT_SOURCE_DIR}/layers/CheckIncludes.cmake
          -DFIXTURE=${CMAKE_CURRENT_SOURCE_DIR}/layers/fixture -P ${CMAKE_CURRENT_SOURCE_DIR}/layers/CheckFixture.cmake)
set_tests_properties(layers.CheckFindsEachCrossing PROPERTIES TIMEOUT 60)
