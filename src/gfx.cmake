# Graphics library (quarn::gfx): value types and results, the render context interface, paths.
# Independent of JUCE; it links the core library for the log facade only.
tovlin_add_library(gfx
  SRCS
    gfx/Geometry.cpp
    gfx/Image.cpp
    gfx/Path.cpp
    gfx/RenderContext.cpp
    gfx/detail/EarClipping.cpp
  PUBLIC_DEPS tovlin::core)
