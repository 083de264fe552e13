tovlin_add_test(service_tests
  SRCS
    model/ProductsServiceTest.cpp
    model/details/service/AsyncDataRequestTest.cpp
    model/details/service/CoreServiceBulkTest.cpp
    model/details/service/CoreServiceCatalogueTest.cpp
    model/details/service/CoreServiceContentsTest.cpp
    model/details/service/CoreServiceDownloadsTest.cpp
    model/details/service/CoreServiceLocationsTest.cpp
    model/details/service/CoreServicePartnersTest.cpp
    model/details/service/CoreServiceProductJobsTest.cpp
    model/details/service/CoreServiceProductsCacheTest.cpp
    model/details/service/CoreServiceSettingsTest.cpp
    model/details/service/CoreServiceSignInTest.cpp
    model/details/service/CoreServiceStartupTest.cpp
    model/details/service/CoreServiceTasksTest.cpp
    model/details/service/CoreServiceUserRecordTest.cpp
    model/details/service/CoreServiceTest.cpp
    model/details/service/PartnerFilesTest.cpp
    model/details/service/ProductFoldersTest.cpp
    model/details/service/ServiceHarness.cpp
    model/details/service/SignInChallengeTest.cpp
  DEPS tovlin::service tovlin::localbackend ZLIB::ZLIB)

# Its own binary: it replaces the global allocation functions to count memory.
tovlin_add_test(content_tree_tests
  SRCS model/details/service/ContentTreeTest.cpp
  DEPS tovlin::service)
