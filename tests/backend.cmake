tovlin_add_test(backend_tests
  SRCS
    backend/JsonFieldReaderTest.cpp
    backend/AccountRecordsTest.cpp
    backend/CatalogueRecordsTest.cpp
    backend/PackageRecordsTest.cpp
    backend/TokenResponseTest.cpp
  DEPS tovlin::backend)
