# JUCE 7.0.5 from Debian's module sources, compiled once into two static libraries of ours:
#   tovlin_juce_base  juce_core, juce_events, juce_data_structures (no display, no GL)
#   tovlin_juce_gui   juce_graphics, juce_gui_basics, juce_gui_extra, juce_opengl
# Each module is one unity translation unit. Warnings are left at JUCE's defaults and are never
# errors here: the modules give GCC 12 -Wdangling-pointer warnings of their own.
set(TOVLIN_JUCE_MODULES_DIR /usr/share/juce/modules CACHE PATH "JUCE module sources")
if(NOT EXISTS ${TOVLIN_JUCE_MODULES_DIR}/juce_core/juce_core.cpp)
  message(FATAL_ERROR "JUCE module sources not found in ${TOVLIN_JUCE_MODULES_DIR}: run scripts/setup")
endif()

set(_juce_common_definitions
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  LINUX=1
  $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)

function(_tovlin_juce_library target)
  cmake_parse_arguments(ARG "" "" "MODULES;AVAILABLE" ${ARGN})
  add_library(${target} STATIC)
  foreach(m IN LISTS ARG_MODULES)
    target_sources(${target} PRIVATE ${TOVLIN_JUCE_MODULES_DIR}/${m}/${m}.cpp)
  endforeach()
  foreach(m IN LISTS ARG_AVAILABLE)
    target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
  endforeach()
  target_include_directories(${target} SYSTEM PUBLIC ${TOVLIN_JUCE_MODULES_DIR})
  target_compile_definitions(${target} PUBLIC ${_juce_common_definitions})
  target_compile_options(${target} PRIVATE -w)
endfunction()

_tovlin_juce_library(tovlin_juce_base
  MODULES juce_core juce_events juce_data_structures
  AVAILABLE juce_core juce_events juce_data_structures)
target_link_libraries(tovlin_juce_base PUBLIC ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt)
add_library(tovlin::juce_base ALIAS tovlin_juce_base)

pkg_check_modules(JUCE_GUI_DEPS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg x11 xext)
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
_tovlin_juce_library(tovlin_juce_gui
  MODULES juce_graphics juce_gui_basics juce_gui_extra juce_opengl
  AVAILABLE juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra juce_opengl)
target_link_libraries(tovlin_juce_gui PUBLIC tovlin_juce_base PkgConfig::JUCE_GUI_DEPS OpenGL::GL)
add_library(tovlin::juce_gui ALIAS tovlin_juce_gui)
