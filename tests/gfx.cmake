tovlin_add_test(gfx_tests
  SRCS
    gfx/PathTest.cpp
    gfx/RenderContextTest.cpp
    gfx/ValueTypesTest.cpp
  DEPS tovlin::gfx)
