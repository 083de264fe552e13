tovlin_add_test(localbackend_tests
  SRCS
    localbackend/FixtureCatalogueTest.cpp
    localbackend/IdentityServiceTest.cpp
    localbackend/LocalBackendTest.cpp
    localbackend/RouteMatchTest.cpp
  DEPS tovlin::localbackend PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
