tovlin_add_test(model_tests
  SRCS
    model/details/BackendConversionsTest.cpp
    model/details/ImportControllerTest.cpp
    model/details/SemanticVersionTest.cpp
    model/details/TransferRateMeterTest.cpp
  DEPS tovlin::model)
