tovlin_add_test(model_tests
  SRCS
    model/details/BackendConversionsTest.cpp
    model/details/ImportControllerTest.cpp
    model/details/InstallProtocolFileTest.cpp
    model/details/PagesTrackerTest.cpp
    model/details/ProductsCacheStreamTest.cpp
    model/details/ProductsCacheTreeTest.cpp
    model/details/ProductTest.cpp
    model/details/ProductTrackTest.cpp
    model/details/ProductVersionFileTest.cpp
    model/details/SemanticVersionTest.cpp
    model/details/TransferRateMeterTest.cpp
    util/files/FileSystemTest.cpp
    util/files/PathRulesTest.cpp
    util/files/UnzipTest.cpp
  DEPS tovlin::model ZLIB::ZLIB)
