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
