tovlin_add_test(service_tests
  SRCS
    model/ProductsServiceTest.cpp
    model/details/service/AsyncDataRequestTest.cpp
    model/details/service/CoreServiceCatalogueTest.cpp
    model/details/service/CoreServiceContentsTest.cpp
    model/details/service/CoreServiceLocationsTest.cpp
    model/details/service/CoreServicePartnersTest.cpp
    model/details/service/CoreServiceSettingsTest.cpp
    model/details/service/CoreServiceSignInTest.cpp
    model/details/service/CoreServiceStartupTest.cpp
    model/details/service/CoreServiceUserRecordTest.cpp
    model/details/service/CoreServiceTest.cpp
    model/details/service/PartnerFilesTest.cpp
    model/details/service/ServiceHarness.cpp
    model/details/service/SignInChallengeTest.cpp
  DEPS tovlin::service tovlin::localbackend)
