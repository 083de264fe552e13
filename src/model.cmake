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
    model/details/ProductAssets.cpp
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
    util/files/RootedLocation.cpp
    util/files/Unzip.cpp
    util/files/detail/ZipArchive.cpp
  HEADERS
    model/ContentInfo.h
    model/Partner.h
    model/ProductData.h
    model/ProductVersion.h
    model/ProductVersionDescription.h
    model/ProductsSize.h
    model/VolumeOperationDetail.h
    model/details/AssetPackage.h
    model/details/ImportReporter.h
    model/details/NameHash.h
    model/details/ProductGroupData.h
    model/details/ProductInitPage.h
    model/details/ScanCache.h
  PUBLIC_DEPS tovlin::core tovlin::backend_records tovlin::platform
  PRIVATE_DEPS nlohmann_json::nlohmann_json ZLIB::ZLIB)
