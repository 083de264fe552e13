tovlin_add_test(model_tests
  SRCS
    model/details/BackendConversionsTest.cpp
    model/details/FolderScanTest.cpp
    model/details/ImportControllerTest.cpp
    model/details/ImportEndToEndTest.cpp
    model/details/InstallProtocolFileTest.cpp
    model/details/InstalledFilesRemovalTest.cpp
    model/details/ProductScanTest.cpp
    model/details/ProductVersionFileTest.cpp
    model/details/SemanticVersionTest.cpp
    model/details/TransferRateMeterTest.cpp
    util/files/FileSystemTest.cpp
    util/files/PathRulesTest.cpp
    util/files/UnzipTest.cpp
  DEPS tovlin::model tovlin::localbackend ZLIB::ZLIB)
