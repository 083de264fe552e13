# Local backend: an HTTPS server on loopback that answers as the maker's backend and identity
# service from a generated catalogue, with request recording and fault switches. Used by tests,
# benchmarks and the program tovlin-local-backend; no library of the product links it.
tovlin_add_library(localbackend
  SRCS
    localbackend/Certificates.cpp
    localbackend/FaultSwitches.cpp
    localbackend/FixtureCatalogue.cpp
    localbackend/IdentityService.cpp
    localbackend/LocalBackend.cpp
    localbackend/PlaceholderImage.cpp
    localbackend/RequestLog.cpp
    localbackend/RouteMatch.cpp
    localbackend/StoredZipWriter.cpp
    localbackend/detail/BackendRoutes.cpp
    localbackend/detail/ConnectionRegistry.cpp
    localbackend/detail/ContentRoutes.cpp
    localbackend/detail/Encoding.cpp
    localbackend/detail/IdentityRoutes.cpp
    localbackend/detail/Routes.cpp
    localbackend/detail/ServedArchives.cpp
  PUBLIC_DEPS OpenSSL::SSL OpenSSL::Crypto
  PRIVATE_DEPS tovlin::core tovlin::platform PkgConfig::HTTPLIB nlohmann_json::nlohmann_json ZLIB::ZLIB)
