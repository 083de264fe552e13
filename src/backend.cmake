# Backend records: the JSON records of the backend's and identity service's answers with their
# lenient readers. nlohmann-json and the header-only helpers only: no OpenSSL, no cpp-httplib, no
# JUCE, so the product model and the fuzz build use them without the client.
tovlin_add_library(backend_records
  SRCS
    backend/JsonFieldReader.cpp
    backend/AccountRecords.cpp
    backend/CatalogueRecords.cpp
    backend/PackageRecords.cpp
    backend/TokenResponse.cpp
    backend/UrlParts.cpp
  HEADERS
    backend/PurchaseFilter.h
    backend/TokenData.h
    backend/detail/PageEnvelope.h
  PUBLIC_DEPS tovlin::util nlohmann_json::nlohmann_json)

# Backend client: the HTTPS client of the backend and the identity service (sign-in tokens,
# catalogue requests with paging, package, content and thumbnail downloads) over the records.
# cpp-httplib stays private: no header another library or test includes pulls in <httplib.h>,
# whose classes differ with the defines of its pkg-config target.
tovlin_add_library(backend
  SRCS
    backend/ApiClient.cpp
    backend/ApiClientDownloads.cpp
    backend/ContentClientCache.cpp
    backend/ErrorStatus.cpp
    backend/detail/HttpTransport.cpp
    backend/detail/PackageTransfer.cpp
    backend/detail/Paging.cpp
  HEADERS
    backend/AuthorizationData.h
    backend/NetworkTimeout.h
    backend/PackageDownloadEndpointRequest.h
    backend/PackageDownloadResult.h
    backend/PackageTransferTiming.h
    backend/ProductVariantsQuery.h
    backend/RefreshTokenData.h
    backend/TaskProgress.h
    backend/TlsTrust.h
    backend/UserDataRequest.h
    backend/detail/HttpExchange.h
  PUBLIC_DEPS tovlin::backend_records tovlin::core
  PRIVATE_DEPS tovlin::platform PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
