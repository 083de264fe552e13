# Backend client: the HTTPS client of the backend and the identity service (sign-in tokens,
# catalogue requests with paging, package, content and thumbnail downloads) and the JSON records
# of their answers with their readers.
set(TOVLIN_BACKEND_RECORD_SRCS
  backend/JsonFieldReader.cpp
  backend/AccountRecords.cpp
  backend/CatalogueRecords.cpp
  backend/PackageRecords.cpp
  backend/TokenResponse.cpp)
tovlin_add_library(backend
  SRCS
    ${TOVLIN_BACKEND_RECORD_SRCS}
    backend/ApiClient.cpp
    backend/ApiClientDownloads.cpp
    backend/ContentClientCache.cpp
    backend/ErrorStatus.cpp
    backend/detail/HttpTransport.cpp
    backend/detail/PackageTransfer.cpp
    backend/detail/Paging.cpp
  PUBLIC_DEPS tovlin::core nlohmann_json::nlohmann_json
  PRIVATE_DEPS tovlin::platform PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)

# The fuzz targets compile the record readers by themselves: they need nothing but nlohmann-json.
list(TRANSFORM TOVLIN_BACKEND_RECORD_SRCS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
set_property(GLOBAL PROPERTY TOVLIN_BACKEND_RECORD_SOURCES ${TOVLIN_BACKEND_RECORD_SRCS})
