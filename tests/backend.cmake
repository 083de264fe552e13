tovlin_add_test(backend_records_tests
  SRCS
    backend/JsonFieldReaderTest.cpp
    backend/AccountRecordsTest.cpp
    backend/CatalogueRecordsTest.cpp
    backend/PackageRecordsTest.cpp
    backend/TokenResponseTest.cpp
    backend/UrlPartsTest.cpp
  DEPS tovlin::backend_records)
tovlin_add_test(backend_tests
  SRCS
    backend/HttpTransportTest.cpp
    backend/TlsTrustTest.cpp
    backend/ApiClientSignInTest.cpp
    backend/ApiClientRequestsTest.cpp
    backend/ApiClientStaleConnectionTest.cpp
    backend/ApiClientDownloadTest.cpp
    backend/ApiClientContentTest.cpp
    backend/KeptConnectionTest.cpp
  DEPS tovlin::backend tovlin::localbackend tovlin::platform PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
