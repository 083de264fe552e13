# The project's shell scripts, each run by a test script of its own in a temporary environment.
add_test(NAME scripts.InstallUrlScheme
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/InstallUrlSchemeTest.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(scripts.InstallUrlScheme PROPERTIES TIMEOUT 60)
add_test(NAME scripts.Run COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/RunTest.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(scripts.Run PROPERTIES TIMEOUT 60)
