# Product model: product records, the product manager, conversions from backend records, the
# version marker and install protocol files, scanning, removal, unzipping and the import
# controller.
tovlin_add_library(model
  SRCS
    model/details/AssetTree.cpp
    model/details/BackendConversions.cpp
    model/details/FolderScan.cpp
    model/details/ImportController.cpp
    model/details/ImportProcessor.cpp
    model/details/InstallProtocolFile.cpp
    model/details/InstalledFilesRemoval.cpp
    model/details/PathCache.cpp
    model/details/ProductScan.cpp
    model/details/ProductStatusSets.cpp
    model/details/PagesTracker.cpp
    model/details/Product.cpp
    model/details/ProductFilters.cpp
    model/details/ProductManager.cpp
    model/details/ProductsCacheStream.cpp
    model/details/ProductsCacheTree.cpp
    model/details/ProductTrack.cpp
    model/details/ProductTracks.cpp
    model/details/ProductVersionFile.cpp
    model/details/ProductVersionParser.cpp
    model/details/TransferRateMeter.cpp
    model/details/VersionStore.cpp
    util/files/FileSystem.cpp
    util/files/PathRules.cpp
    util/files/Unzip.cpp
    util/files/detail/ZipArchive.cpp
  PUBLIC_DEPS tovlin::core tovlin::backend_records tovlin::platform
  PRIVATE_DEPS nlohmann_json::nlohmann_json ZLIB::ZLIB)
