tovlin_add_test(localbackend_tests
  SRCS
    localbackend/FixtureCatalogueTest.cpp
    localbackend/IdentityServiceTest.cpp
    localbackend/LocalBackendProgramTest.cpp
    localbackend/LocalBackendLifecycleTest.cpp
    localbackend/LocalBackendTest.cpp
    localbackend/RouteMatchTest.cpp
  DEPS tovlin::localbackend PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
# The program test starts tovlin-local-backend itself.
add_dependencies(localbackend_tests tovlin-local-backend)
target_compile_definitions(localbackend_tests PRIVATE
  TOVLIN_LOCAL_BACKEND_PROGRAM="$<TARGET_FILE:tovlin-local-backend>")
# The command line of the program is read by a unit of its own, tested here.
target_sources(localbackend_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/local-backend/CommandLine.cpp)
target_include_directories(localbackend_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools)
