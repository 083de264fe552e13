# Graphics library (quarn::gfx): value types and results, the render context interface, paths,
# the OpenGL layer (quarn::gfx::gl, reached through libepoxy), filters, the texture and filter pools.
# Independent of JUCE; it links the core library for the log facade only.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)

# The pools and filters need no OpenGL: the ThreadSanitizer test compiles these again by itself.
set(_gfx_pool_sources
  gfx/BlurFilterContext.cpp
  gfx/DefaultFilterContext.cpp
  gfx/Geometry.cpp
  gfx/Image.cpp
  gfx/PipelineSlot.cpp
  gfx/ResourcePools.cpp
  gfx/TextureBuffer.cpp
  gfx/detail/FilterShaders.cpp)
list(TRANSFORM _gfx_pool_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _gfx_pool_paths)
set_property(GLOBAL PROPERTY TOVLIN_GFX_POOL_SOURCES ${_gfx_pool_paths})

tovlin_add_library(gfx
  SRCS
    ${_gfx_pool_sources}
    gfx/Path.cpp
    gfx/RenderContext.cpp
    gfx/detail/EarClipping.cpp
    gfx/gl/OpenGlDevice.cpp
  PUBLIC_DEPS tovlin::core
  PRIVATE_DEPS PkgConfig::EPOXY)
