# Product service: the facade the user interface and the shell call, and the core behind it that
# starts up against the backend, owns the backend client, the product manager, the import
# controller and the worker threads, and publishes every change of its state as an event.
tovlin_add_library(service
  SRCS
    model/ProductsService.cpp
    model/ProductsServiceOperations.cpp
    model/ProductsServiceReads.cpp
    model/details/service/CoreService.cpp
    model/details/service/CoreServiceCatalogue.cpp
    model/details/service/CoreServiceContents.cpp
    model/details/service/CoreServiceDownloads.cpp
    model/details/service/CoreServiceImportJob.cpp
    model/details/service/ImportServiceLink.cpp
    model/details/service/CoreServiceLocations.cpp
    model/details/service/CoreServicePartners.cpp
    model/details/service/CoreServiceProductJobs.cpp
    model/details/service/CoreServiceProductsCache.cpp
    model/details/service/CoreServiceSearchAll.cpp
    model/details/service/CoreServiceSelection.cpp
    model/details/service/CoreServiceSettings.cpp
    model/details/service/CoreServiceSignIn.cpp
    model/details/service/CoreServiceStartup.cpp
    model/details/service/CoreServiceTasks.cpp
    model/details/service/ContentTree.cpp
    model/details/service/ProductGroupTree.cpp
    model/details/service/MenuCommands.cpp
    model/details/service/CoreServiceUserRecord.cpp
    model/details/service/PartnerFiles.cpp
    model/details/service/SettingsFile.cpp
    model/details/service/ProductFolders.cpp
    model/details/service/SignInChallenge.cpp
  HEADERS
    model/ContentNode.h
    model/DownloadProduct.h
    model/DryRun.h
    model/FailedRequest.h
    model/LatestVersionInfo.h
    model/Locations.h
    model/ProductGroupNode.h
    model/ProductTask.h
    model/SearchAllTask.h
    model/details/service/AssetRequests.h
    model/details/service/AsyncDataRequest.h
    model/details/service/MarkerWrites.h
    model/details/service/SettingsKeys.h
    model/details/service/TaskPriorities.h
  PUBLIC_DEPS tovlin::model tovlin::backend tovlin::core
  PRIVATE_DEPS OpenSSL::Crypto)
