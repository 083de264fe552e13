pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)

# The user interface library: resources, the file interface, decoders, the render interface
# (recorded frames, no GL) and the image cache against the local backend.
tovlin_add_test(ui_tests
  SRCS
    util/rml/ImageCacheFilesTest.cpp
    util/rml/ImageCacheTest.cpp
    util/rml/ImageDecodingTest.cpp
    util/rml/RenderInterfaceTest.cpp
    util/rml/ResourceStoreTest.cpp
    util/rml/ResourceStoreThreadTest.cpp
    util/rml/StyleSheetClassesTest.cpp
    util/rml/StyleSheetUnitsTest.cpp
    util/rml/UiTestSupport.cpp
    gfx/support/StubDevice.cpp
  DEPS tovlin::ui tovlin::localbackend tovlin::test_pictures PkgConfig::STB PkgConfig::WEBP)

# The render interface's pictures on an EGL surfaceless OpenGL context.
tovlin_add_test(ui_pixel_tests
  SRCS
    util/rml/gl/RenderInterfacePixelTest.cpp
    util/rml/UiTestSupport.cpp
    gfx/support/EglContext.cpp
    gfx/support/Framebuffer.cpp
  DEPS tovlin::ui tovlin::test_pictures PkgConfig::EPOXY PkgConfig::STB PkgConfig::WEBP
  LABELS pixel)

# Documents drawn by the engine through the render interface on EGL surfaceless, against reference
# pictures read from the sources; differing pictures are written to the build.
tovlin_add_test(ui_scene_pixel_tests
  SRCS
    util/rml/gl/EngineScenePixelTest.cpp
    util/rml/UiTestSupport.cpp
    gfx/support/EglContext.cpp
    gfx/support/Framebuffer.cpp
  DEPS tovlin::ui tovlin::test_pictures PkgConfig::EPOXY PkgConfig::STB PkgConfig::WEBP
  LABELS pixel)

# The resource store's concurrent use under ThreadSanitizer: its sources are compiled again with
# the sanitizer (not in the AddressSanitizer build, which it cannot join; the ThreadSanitizer build
# runs the same tests in ui_tests).
if(NOT TOVLIN_SANITIZE AND NOT TOVLIN_TSAN)
  add_executable(ui_tsan_tests util/rml/ResourceStoreThreadTest.cpp
    ${PROJECT_SOURCE_DIR}/src/util/rml/ResourceStore.cpp ${PROJECT_SOURCE_DIR}/src/util/rml/DiskPaths.cpp)
  target_include_directories(ui_tsan_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ui_tsan_tests PRIVATE tovlin::core tovlin::platform GTest::gtest_main)
  target_compile_options(ui_tsan_tests PRIVATE -fsanitize=thread)
  target_link_options(ui_tsan_tests PRIVATE -fsanitize=thread)
  tovlin_target_defaults(ui_tsan_tests)
  gtest_discover_tests(ui_tsan_tests
    TEST_PREFIX "ui_tsan."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()

# The controller context, redirects (one against the local backend), input, system interface,
# frame step and the host component (never shown: no display needed).
tovlin_add_test(ui_host_tests
  SRCS
    util/model/ControllerContextTest.cpp
    util/model/RedirectUrlTest.cpp
    util/rml/FrameStepTest.cpp
    util/rml/InputAndSystemTest.cpp
    util/rml/RmlUiOpenGlComponentTest.cpp
  DEPS tovlin::ui tovlin::application tovlin::localbackend rml_testing)

# The host component shown in a window: its frames through JUCE's OpenGL context, on an X server
# that xvfb-run starts (the test is skipped, exit 77, where xvfb-run is missing).
add_executable(ui_xvfb_tests util/rml/xvfb/RmlUiOpenGlComponentShownTest.cpp)
target_link_libraries(ui_xvfb_tests PRIVATE tovlin::ui tovlin::application tovlin::test_support
  GTest::gtest GTest::gmock X11)
target_compile_definitions(ui_xvfb_tests PRIVATE TOVLIN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
tovlin_target_defaults(ui_xvfb_tests)
add_test(NAME ui_xvfb.RmlUiOpenGlComponentShownTest
  COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1280x800x24' \"$0\"" $<TARGET_FILE:ui_xvfb_tests>)
# JUCE 7.0.5's OpenGL attachment never frees the visual list XGetVisualInfo returns; its visuals
# come from a module unloaded before the leak check, so no suppression can name them. Address and
# undefined-behaviour errors are still checked.
set_tests_properties(ui_xvfb.RmlUiOpenGlComponentShownTest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS xvfb
  ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")

# The program's own elements and decorators (img, svg, counter badges, text editor) in the
# headless engine, drawing through the render interface over render contexts never put on the GPU.
tovlin_add_test(ui_element_tests
  SRCS
    util/rml/elements/PictureElementsTest.cpp
    util/rml/elements/TextEditorElementTest.cpp
    util/rml/UiTestSupport.cpp
  DEPS tovlin::ui tovlin::test_pictures rml_testing PkgConfig::STB PkgConfig::WEBP)

# The event register, element lookup and the product inspector's views (asset table, control
# panel) on the real inspect document and its templates in a headless engine.
tovlin_add_test(ui_view_tests
  SRCS
    util/rml/AssetTableTest.cpp
    util/rml/CardFixture.cpp
    util/rml/ElementLookupTest.cpp
    util/rml/EventRegisterTest.cpp
    util/model/BackendControllerFixture.cpp
    util/model/BinderDocumentsTest.cpp
    util/model/BinderFixture.cpp
    util/model/BinderScreensTest.cpp
    util/model/BinderStateUpdatesTest.cpp
    util/model/ProductCardListTest.cpp
    util/model/BinderEventsTest.cpp
    util/model/ProductsServiceRmlDataBinderTest.cpp
    util/rml/ProductCardTest.cpp
    util/rml/ProductInspectControlPanelTest.cpp
    util/rml/ViewFixture.cpp
    util/rml/VisibilityTest.cpp
  DEPS tovlin::ui tovlin::application tovlin::localbackend rml_testing)

# The status table and the product group table on their templates in a headless engine, with the
# service behind a fake source and its events on the real bus.
tovlin_add_test(ui_status_view_tests
  SRCS
    util/rml/ProductGroupTableTest.cpp
    util/rml/StatusTableTest.cpp
    util/rml/ViewFixture.cpp
  DEPS tovlin::ui tovlin::application rml_testing)

# Confirmations, notifications and download actions: the alert builders, the binder's
# confirmation protocol and toasts on the overlay documents in a headless engine with a manual
# clock, and the download action handler (scripted actions; the service on the local backend).
tovlin_add_test(ui_confirmation_tests
  SRCS
    util/model/ActionHandlesServiceTest.cpp
    util/model/ActionHandlesTest.cpp
    util/model/AlertDetailsTest.cpp
    util/model/ConfirmationsTest.cpp
    util/model/OverlayFixture.cpp
    util/rml/ViewFixture.cpp
  DEPS tovlin::ui tovlin::application tovlin::localbackend rml_testing)

# The binder's screens and the product cards' footers drawn on OpenGL (EGL surfaceless) against
# reference pictures.
tovlin_add_test(ui_binder_pixel_tests
  SRCS
    util/model/BackendControllerFixture.cpp
    util/model/BinderPixelTest.cpp
    util/model/BinderFixture.cpp
    util/rml/gl/ProductCardPixelTest.cpp
    util/rml/UiTestSupport.cpp
    gfx/support/EglContext.cpp
    gfx/support/Framebuffer.cpp
  DEPS tovlin::ui tovlin::application tovlin::localbackend tovlin::test_pictures rml_testing PkgConfig::EPOXY PkgConfig::STB PkgConfig::WEBP
  LABELS pixel)
# The class check reads the program's code from the sources.
set_source_files_properties(util/rml/StyleSheetClassesTest.cpp PROPERTIES COMPILE_DEFINITIONS
  "TOVLIN_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}/src\"")
# The reference pictures are read from the sources; differing pictures are written to the build.
set_source_files_properties(util/rml/UiTestSupport.cpp PROPERTIES COMPILE_DEFINITIONS
  "TOVLIN_UI_REFERENCE_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/util/rml/references\";TOVLIN_UI_ACTUAL_DIR=\"${CMAKE_BINARY_DIR}/ui-actual\"")
# The product list in the host component shown in a window (under xvfb-run), one ctest entry per
# suite: 500 products through a card service seam (ProductListShownTest), and over a service signed
# in on the local backend the manage-products document's 500 products (ProductGridSignedInShownTest)
# and a throttled download in the status tab (StatusTabShownTest); trees only for the cards in
# view, pictures against tests/util/rml/references/*.png (TOVLIN_UPDATE_GOLDENS=1 rewrites them).
add_executable(ui_xvfb_list_tests util/rml/xvfb/ProductListShownTest.cpp util/rml/xvfb/SignedInWindowTest.cpp
  util/rml/xvfb/WindowedRun.cpp
  util/model/BackendControllerFixture.cpp)
target_link_libraries(ui_xvfb_list_tests PRIVATE tovlin::ui tovlin::application tovlin::localbackend
  tovlin::test_support tovlin::test_pictures rml_testing GTest::gtest GTest::gmock X11)
target_compile_definitions(ui_xvfb_list_tests PRIVATE
  TOVLIN_UI_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/util/rml/references" TOVLIN_UI_ACTUAL_DIR="${CMAKE_BINARY_DIR}/ui-actual")
tovlin_target_defaults(ui_xvfb_list_tests)
foreach(_suite ProductListShownTest ProductGridSignedInShownTest StatusTabShownTest)
  add_test(NAME ui_xvfb.${_suite}
    COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1280x800x24' \"$0\" --gtest_filter=$1.*" $<TARGET_FILE:ui_xvfb_list_tests> ${_suite})
  set_tests_properties(ui_xvfb.${_suite} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS xvfb
    ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
endforeach()
# All 261 pages of a partner's list in a window resized deep in the grid (ProductGridResizedShownTest),
# on a screen wide enough for five columns.
add_test(NAME ui_xvfb.ProductGridResizedShownTest
  COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1920x1200x24' \"$0\" --gtest_filter=$1.*" $<TARGET_FILE:ui_xvfb_list_tests> ProductGridResizedShownTest)
set_tests_properties(ui_xvfb.ProductGridResizedShownTest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS xvfb
  ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")

# The screens in a window over a service signed in on the local backend (under xvfb-run, on a
# screen large enough for the 1600 x 1000 window), one ctest entry per suite, each screen at the
# window's smallest size and at 1600 x 1000 against tests/util/rml/references/{screen,main}-*.png:
# the open screen, the settings' tabs, the alerts' layouts, a toast and a connect request
# (DocumentScreensTest.cpp); the list views and their menus, the cards' states and the product
# inspector, a refresh in progress, a card with an update and one installing (MainWindowScreensTest.cpp).
add_executable(ui_xvfb_screen_tests util/rml/xvfb/DocumentScreensTest.cpp util/rml/xvfb/MainWindowScreensTest.cpp
  util/rml/xvfb/WindowedRun.cpp util/model/BackendControllerFixture.cpp)
target_link_libraries(ui_xvfb_screen_tests PRIVATE tovlin::ui tovlin::application tovlin::localbackend
  tovlin::test_support tovlin::test_pictures rml_testing GTest::gtest GTest::gmock X11)
target_compile_definitions(ui_xvfb_screen_tests PRIVATE
  TOVLIN_UI_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/util/rml/references" TOVLIN_UI_ACTUAL_DIR="${CMAKE_BINARY_DIR}/ui-actual")
tovlin_target_defaults(ui_xvfb_screen_tests)
foreach(_suite OpenScreenShownTest SettingsScreensShownTest AlertScreensShownTest OverlayScreensShownTest
    MainWindowScreensTest MainWindowStatesScreensTest MainWindowTransientStatesScreensTest)
  add_test(NAME ui_xvfb.${_suite}
    COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1920x1200x24' \"$0\" --gtest_filter=$1.*" $<TARGET_FILE:ui_xvfb_screen_tests> ${_suite})
  set_tests_properties(ui_xvfb.${_suite} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS xvfb
    ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
endforeach()

# The grid, a card's menu and a confirmation at display scale 2 (ScaledScreensShownTest), on a
# screen large enough for the smallest window's 2260 x 1460 pixels.
add_test(NAME ui_xvfb.ScaledScreensShownTest
  COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 2400x1600x24' \"$0\" --gtest_filter=$1.*" $<TARGET_FILE:ui_xvfb_screen_tests> ScaledScreensShownTest)
set_tests_properties(ui_xvfb.ScaledScreensShownTest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS xvfb
  ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")

# The binder's "Find product" chooser as JUCE's own dialog on an X server that xvfb-run starts
# (skipped, exit 77, where xvfb-run is missing); the screenshot is kept.
add_executable(ui_chooser_xvfb_tests util/model/xvfb/FolderChooserShownTest.cpp)
target_link_libraries(ui_chooser_xvfb_tests PRIVATE tovlin::ui tovlin::application tovlin::localbackend
  tovlin::test_support rml_testing GTest::gtest GTest::gmock X11)
target_compile_definitions(ui_chooser_xvfb_tests PRIVATE TOVLIN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
tovlin_target_defaults(ui_chooser_xvfb_tests)
add_test(NAME ui_xvfb.FolderChooserShownTest
  COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1280x800x24' \"$0\"" $<TARGET_FILE:ui_chooser_xvfb_tests>)
set_tests_properties(ui_xvfb.FolderChooserShownTest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS xvfb)
