tovlin_add_test(model_tests
  SRCS
    model/details/SemanticVersionTest.cpp
    model/details/BackendConversionsTest.cpp
  DEPS tovlin::model)
