# Graphics library (quarn::gfx): value types and results, the render context interface, paths,
# the OpenGL layer (quarn::gfx::gl, reached through libepoxy), filters, the texture and filter pools,
# frame recording and replay (GpuRenderContext), 3D scenes, fonts and text, the vector canvas, and
# the text editor widget (quarn::gfx::gui).
# Independent of JUCE; it links the core library for the log facade only.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
# stb_truetype (header only) rasterises glyphs; librsvg and cairo rasterise vector images.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
# utfcpp (header only) checks, repairs and walks the text editor's UTF-8.
find_package(utf8cpp CONFIG REQUIRED)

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
# Recording and replay need no OpenGL either (the device is made through a factory): the
# ThreadSanitizer test compiles them again with the pools.
set(_gfx_context_sources
  gfx/DynamicBuffer.cpp
  gfx/FontAtlas.cpp
  gfx/GpuRenderContext.cpp
  gfx/GpuResources.cpp
  gfx/RenderContext.cpp
  gfx/Scene.cpp
  gfx/detail/GlyphCache.cpp
  gfx/detail/ReplayShaders.cpp
  gfx/detail/SkylinePacker.cpp)
list(TRANSFORM _gfx_pool_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _gfx_pool_paths)
set_property(GLOBAL PROPERTY TOVLIN_GFX_POOL_SOURCES ${_gfx_pool_paths})
list(TRANSFORM _gfx_context_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _gfx_context_paths)
set_property(GLOBAL PROPERTY TOVLIN_GFX_CONTEXT_SOURCES ${_gfx_context_paths})

tovlin_add_library(gfx
  SRCS
    ${_gfx_pool_sources}
    ${_gfx_context_sources}
    gfx/MakeGpuRenderContext.cpp
    gfx/Path.cpp
    gfx/SvgDocument.cpp
    gfx/VectorCanvas.cpp
    gfx/detail/CairoRaster.cpp
    gfx/detail/EarClipping.cpp
    gfx/gl/OpenGlDevice.cpp
    gfx/gui/TextEditor.cpp
    gfx/gui/TextLayout.cpp
  HEADERS
    gfx/Color.h
    gfx/Errors.h
    gfx/FilterContext.h
    gfx/Fonts.h
    gfx/Forward.h
    gfx/FrameParameters.h
    gfx/FrameStats.h
    gfx/GlyphIterator.h
    gfx/Handles.h
    gfx/Math.h
    gfx/RenderCommand.h
    gfx/RenderState.h
    gfx/Result.h
    gfx/VectorPaint.h
    gfx/VertexLayouts.h
    gfx/detail/HandlePool.h
    gfx/detail/Utf8Decoder.h
    gfx/gl/Device.h
    gfx/gl/PassAction.h
    gfx/gl/PipelineDesc.h
    gfx/gl/Resources.h
    gfx/gl/Swapchain.h
  PUBLIC_DEPS tovlin::core
  PRIVATE_DEPS PkgConfig::EPOXY PkgConfig::STB PkgConfig::RSVG utf8cpp)
