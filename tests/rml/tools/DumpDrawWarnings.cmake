# rml_dump --draw prints the warnings the engine logs while drawing (an image decorator's texture
# that does not load).
#   cmake -DDUMP=<rml_dump> -DDOCUMENT=<draw_missing_image.rml> -P DumpDrawWarnings.cmake
execute_process(COMMAND ${DUMP} --draw ${DOCUMENT} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
set(texture "rml_dump: The texture '[^']*/missing-image.png' could not be loaded.\n")
set(decorator "rml_dump: The image decorator on 'div < body': the image 'missing-image.png' could not be loaded; it draws nothing.\n")
if(NOT status EQUAL 0 OR NOT errors MATCHES "^${texture}${decorator}$" OR NOT output MATCHES "^LoadTexture [^\n]*missing-image.png -> 0\n")
  message(FATAL_ERROR "rml_dump --draw ${DOCUMENT} exited with ${status}\nstderr:\n${errors}\nstdout:\n${output}")
endif()
