tovlin_add_test(model_tests
  SRCS
    model/details/SemanticVersionTest.cpp
    model/details/ProductVersionFileTest.cpp
    model/details/InstallProtocolFileTest.cpp
    util/files/PathRulesTest.cpp
    util/files/FileSystemTest.cpp
    util/files/UnzipTest.cpp
  DEPS tovlin::model ZLIB::ZLIB)
