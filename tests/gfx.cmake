pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

tovlin_add_test(gfx_tests
  SRCS
    gfx/DynamicBufferTest.cpp
    gfx/FiltersTest.cpp
    gfx/FontsTest.cpp
    gfx/GlyphCacheTest.cpp
    gfx/GpuRenderContextTest.cpp
    gfx/PathTest.cpp
    gfx/RenderContextTest.cpp
    gfx/ResourcePoolsTest.cpp
    gfx/SceneTest.cpp
    gfx/ValueTypesTest.cpp
    gfx/VectorCanvasTest.cpp
    gfx/gl/OpenGlDeviceTest.cpp
    gfx/gl/ReplayTest.cpp
    gfx/gl/TextEditorPixelTest.cpp
    gfx/gl/TextPixelTest.cpp
    gfx/gl/VectorCanvasPixelTest.cpp
    gfx/gui/TextEditorTest.cpp
    gfx/gui/TextLayoutTest.cpp
    gfx/support/EglContext.cpp
    gfx/support/Framebuffer.cpp
    gfx/support/PixelCompare.cpp
    gfx/support/StubDevice.cpp
    gfx/support/TestFont.cpp
  DEPS tovlin::gfx tovlin::test_pictures PkgConfig::EPOXY PkgConfig::STB)
# Its own binary: it replaces the global allocation functions to count memory.
tovlin_add_test(gfx_memory_tests
  SRCS gfx/ResourcePoolsMemoryTest.cpp gfx/support/StubDevice.cpp support/CountedAllocations.cpp
  DEPS tovlin::gfx)

# Reference pictures are read from the sources; differing pictures are written to the build.
# Only this file sees the two paths, so the other objects stay the same in every clone.
set_source_files_properties(gfx/support/PixelCompare.cpp PROPERTIES COMPILE_DEFINITIONS
  "TOVLIN_GFX_REFERENCE_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/gfx/references\";TOVLIN_GFX_ACTUAL_DIR=\"${CMAKE_BINARY_DIR}/gfx-actual\"")

# The texture and filter pools and the frame hand-over under ThreadSanitizer, against the stub
# device. In the ThreadSanitizer build (scripts/test --tsan) the whole library is instrumented, so
# their tests join gfx_tests; in the plain build their sources are compiled again with the sanitizer
# (not in the AddressSanitizer build, which it cannot join).
if(TOVLIN_TSAN)
  target_sources(gfx_tests PRIVATE gfx/RenderContextThreadTest.cpp gfx/ResourcePoolsThreadTest.cpp)
elseif(NOT TOVLIN_SANITIZE)
  get_property(_gfx_pool_sources GLOBAL PROPERTY TOVLIN_GFX_POOL_SOURCES)
  get_property(_gfx_context_sources GLOBAL PROPERTY TOVLIN_GFX_CONTEXT_SOURCES)
  add_executable(gfx_tsan_tests gfx/RenderContextThreadTest.cpp gfx/ResourcePoolsThreadTest.cpp
    gfx/support/StubDevice.cpp ${_gfx_pool_sources} ${_gfx_context_sources})
  target_include_directories(gfx_tsan_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(gfx_tsan_tests PRIVATE tovlin::core PkgConfig::STB GTest::gtest_main)
  target_compile_options(gfx_tsan_tests PRIVATE -fsanitize=thread)
  target_link_options(gfx_tsan_tests PRIVATE -fsanitize=thread)
  tovlin_target_defaults(gfx_tsan_tests)
  gtest_discover_tests(gfx_tsan_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()
