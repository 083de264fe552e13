# rml_dump given an absolute document path, run from a folder that is not its own: the layout must
# equal the document's golden, which needs the style sheet the document links, and nothing is logged.
#   cmake -DDUMP=<rml_dump> -DDOCUMENT=<absolute .rml> -DEXPECTED=<.layout> -P DumpAbsolutePath.cmake
execute_process(COMMAND ${DUMP} ${DOCUMENT} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT output STREQUAL expected)
  message(FATAL_ERROR "rml_dump ${DOCUMENT} exited with ${status}\nstderr:\n${errors}\nstdout:\n${output}\nexpected:\n${expected}")
endif()
