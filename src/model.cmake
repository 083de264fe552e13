# Product model: product records, the product manager, conversions from backend records, the
# version marker and install protocol files, scanning, removal, unzipping and the import
# controller.
tovlin_add_library(model
  SRCS
    model/details/SemanticVersion.cpp
    model/details/ProductVersionParser.cpp
    model/details/ProductVersionFile.cpp
    model/details/InstallProtocolFile.cpp
    util/files/PathRules.cpp
    util/files/FileSystem.cpp
    util/files/Unzip.cpp
  PUBLIC_DEPS tovlin::core tovlin::platform
  PRIVATE_DEPS nlohmann_json::nlohmann_json ZLIB::ZLIB)
