tovlin_add_test(model_tests
  SRCS
    model/details/SemanticVersionTest.cpp
  DEPS tovlin::model)
