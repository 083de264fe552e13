# Runs CheckIncludes.cmake on the small tree of fixture/ and compares what it reports with
# fixture/Expected.txt: one of each kind of crossing, and the includes that are allowed.
#   cmake -DCHECKER=<CheckIncludes.cmake> -DFIXTURE=<fixture> -P CheckFixture.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -DLIBRARIES=${FIXTURE}/Libraries.txt -DSOURCE_DIR=${FIXTURE}/src -P ${CHECKER}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that crosses its layers:\n${output}")
endif()
string(FIND "${output}" "CMake Error" end)
string(SUBSTRING "${output}" 0 ${end} reported)
file(READ ${FIXTURE}/Expected.txt expected)
if(NOT reported STREQUAL expected)
  message(FATAL_ERROR "the check reported:\n${reported}\nexpected:\n${expected}")
endif()
message(STATUS "the check reported each crossing of the fixture and nothing else")
