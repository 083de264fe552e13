# Backend client: the JSON records of the backend's and the identity service's answers and their
# readers.
set(TOVLIN_BACKEND_RECORD_SRCS
  backend/JsonFieldReader.cpp
  backend/AccountRecords.cpp
  backend/CatalogueRecords.cpp
  backend/PackageRecords.cpp
  backend/TokenResponse.cpp)
tovlin_add_library(backend
  SRCS
    ${TOVLIN_BACKEND_RECORD_SRCS}
  PUBLIC_DEPS tovlin::core nlohmann_json::nlohmann_json)

# The fuzz targets compile the record readers by themselves: they need nothing but nlohmann-json.
list(TRANSFORM TOVLIN_BACKEND_RECORD_SRCS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
set_property(GLOBAL PROPERTY TOVLIN_BACKEND_RECORD_SOURCES ${TOVLIN_BACKEND_RECORD_SRCS})
