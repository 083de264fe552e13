# Application shell: the making of the compiled-in settings record, the sign-in URL builders, the
# JSON-lines log, the look and feel, the main window with its size rules and external pages, and
# the application object (header-only; the program's Main.cpp starts it).
set(TOVLIN_CONTENT_HOST "https://localhost:8443" CACHE STRING
    "The backend's origin the program talks to: https:// and a host, with an optional port")
if(NOT TOVLIN_CONTENT_HOST MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "TOVLIN_CONTENT_HOST must be an https:// origin (scheme, host, optional port): "
                      "'${TOVLIN_CONTENT_HOST}'")
endif()

set(TOVLIN_EXTRA_CA_FILE "" CACHE FILEPATH
    "A PEM file of certificate authorities the program trusts besides the system's (absolute; empty: none)")
if(TOVLIN_EXTRA_CA_FILE AND NOT IS_ABSOLUTE "${TOVLIN_EXTRA_CA_FILE}")
  message(FATAL_ERROR "TOVLIN_EXTRA_CA_FILE must be an absolute path: '${TOVLIN_EXTRA_CA_FILE}'")
endif()

tovlin_add_library(application
  SRCS
    application/BuildInfo.cpp
    application/GenerateSettings.cpp
    application/JsonLinesLog.cpp
    application/SignInUrls.cpp
    gui/ExternalPages.cpp
    gui/MainComponent.cpp
    gui/MainWindow.cpp
    gui/WindowSizeRules.cpp
    util/gui/DefaultLookAndFeel.cpp
  HEADERS
    application/KorvelandoAppApplication.h
  PUBLIC_DEPS tovlin::service tovlin::settings tovlin::ui tovlin::core tovlin::juce_gui spdlog::spdlog
  PRIVATE_DEPS tovlin::platform nlohmann_json::nlohmann_json)

# The build hash and the content host reach one small source file only, so a new commit or
# another host recompiles nothing else.
find_package(Git QUIET)
set(_tovlin_build_hash_header ${CMAKE_CURRENT_BINARY_DIR}/generated/application/BuildHash.h)
add_custom_target(tovlin_build_hash
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE}
          -DOUTPUT=${_tovlin_build_hash_header} -P ${PROJECT_SOURCE_DIR}/cmake/BuildHash.cmake
  BYPRODUCTS ${_tovlin_build_hash_header}
  VERBATIM)
add_dependencies(tovlin_application tovlin_build_hash)
target_include_directories(tovlin_application PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
set_source_files_properties(application/BuildInfo.cpp PROPERTIES
  COMPILE_DEFINITIONS "TOVLIN_CONTENT_HOST=\"${TOVLIN_CONTENT_HOST}\";TOVLIN_EXTRA_CA_FILE=\"${TOVLIN_EXTRA_CA_FILE}\"")

# The program, build/tovlin.
add_executable(tovlin application/Main.cpp)
target_link_libraries(tovlin PRIVATE tovlin::application)
tovlin_target_defaults(tovlin)
set_target_properties(tovlin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
