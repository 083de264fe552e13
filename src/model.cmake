# Product model: product records, the product manager, conversions from backend records, the
# version marker and install protocol files, scanning, removal, unzipping and the import
# controller.
tovlin_add_library(model
  SRCS
    model/details/BackendConversions.cpp
    model/details/ImportController.cpp
    model/details/ImportProcessor.cpp
    model/details/SemanticVersion.cpp
    model/details/TransferRateMeter.cpp
  PUBLIC_DEPS tovlin::core tovlin::backend)
