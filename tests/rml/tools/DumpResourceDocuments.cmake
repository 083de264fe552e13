# rml_dump on each document of the program's resource folder (templates are no documents), run
# from another folder: with the resource root found, and given with the document's path relative to
# the working folder, the sheets and templates the document links load ("/css/app.rcss" below the
# root) and the body takes the program sheet's font family; a document outside a given root is
# refused.
#   cmake -DDUMP=<rml_dump> -DRESOURCES=<the resource folder> -P DumpResourceDocuments.cmake
file(GLOB documents "${RESOURCES}/gui/*.rml")
set(count 0)
foreach(document IN LISTS documents)
  file(READ "${document}" markup)
  if(markup MATCHES "^[ \t\r\n]*<template")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  file(RELATIVE_PATH relative "${CMAKE_CURRENT_BINARY_DIR}" "${document}")
  foreach(arguments IN ITEMS "${document}" "--root;${RESOURCES};${relative}")
    execute_process(COMMAND ${DUMP} --style ${arguments} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
    string(TOLOWER "${errors}" lowered)
    if(NOT status EQUAL 0 OR lowered MATCHES "could not load"
       OR NOT output MATCHES "\nbody#[^\n]*\n[^\n]*\n    local: [^\n]*font-family: Inter \\[rule\\]")
      string(SUBSTRING "${output}" 0 2000 start)
      message(SEND_ERROR "rml_dump --style ${arguments} exited with ${status}\nstderr:\n${errors}\nstdout begins:\n${start}")
    endif()
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no document in ${RESOURCES}/gui")
endif()

execute_process(COMMAND ${DUMP} --root "${RESOURCES}/css" "${RESOURCES}/gui/alert.rml"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 2 OR NOT errors MATCHES "lies outside the resource root" OR NOT output STREQUAL "")
  message(SEND_ERROR "a document outside the given root: exited with ${status}\nstderr:\n${errors}\nstdout:\n${output}")
endif()
