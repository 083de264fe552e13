tovlin_add_test(application_tests
  SRCS
    application/GenerateSettingsTest.cpp
    application/JsonLinesLogTest.cpp
    application/KorvelandoAppApplicationTest.cpp
    application/SignInUrlsTest.cpp
    gui/ExternalPagesTest.cpp
    gui/WindowSizeRulesTest.cpp
    util/gui/DefaultLookAndFeelTest.cpp
  DEPS tovlin::application tovlin::platform nlohmann_json::nlohmann_json)
target_compile_definitions(application_tests PRIVATE
  TOVLIN_EXPECTED_CONTENT_HOST="${TOVLIN_CONTENT_HOST}")

# The main window, the application object and a message box shown on an X server that xvfb-run starts (each
# suite is skipped, exit 77, where xvfb-run is missing).
add_executable(application_xvfb_tests gui/xvfb/MainWindowShownTest.cpp gui/xvfb/MainComponentServiceTest.cpp
  gui/xvfb/FramedMainWindowTest.cpp support/ReparentingWindowManager.cpp
  application/xvfb/KorvelandoAppApplicationShownTest.cpp util/gui/xvfb/MessageBoxShownTest.cpp)
target_link_libraries(application_xvfb_tests PRIVATE tovlin::application tovlin::platform tovlin::localbackend
  tovlin::test_support GTest::gtest GTest::gmock X11 nlohmann_json::nlohmann_json)
tovlin_target_defaults(application_xvfb_tests)
foreach(_suite MainWindowShownTest MainComponentServiceTest KorvelandoAppApplicationShownTest MessageBoxShownTest)
  add_test(NAME application_xvfb.${_suite}
    COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1280x800x24' \"$0\" --gtest_filter=$1.*" $<TARGET_FILE:application_xvfb_tests> ${_suite})
  # JUCE 7.0.5's OpenGL attachment never frees the visual list XGetVisualInfo returns (see ui_xvfb).
  set_tests_properties(application_xvfb.${_suite} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS xvfb
    ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
endforeach()
# The main window under the tests' own reparenting window manager, on two common laptop screens.
foreach(_screen 1280x800 1366x768)
  add_test(NAME application_xvfb.FramedMainWindowTest.${_screen}
    COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 ${_screen}x24' \"$0\" --gtest_filter=Starts/FramedMainWindowTest.*" $<TARGET_FILE:application_xvfb_tests>)
  set_tests_properties(application_xvfb.FramedMainWindowTest.${_screen} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
    LABELS xvfb ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
endforeach()

# The program on an X server: start, hand-over of a later start, close (skipped, exit 77, without
# xvfb-run). -noreset keeps the atoms the test makes for the close request when its client leaves.
add_test(NAME application_xvfb.Program
  COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1280x800x24 -noreset' \"$0\" \"$1\"" ${CMAKE_CURRENT_SOURCE_DIR}/application/xvfb/ProgramTest.sh $<TARGET_FILE:tovlin>)
set_tests_properties(application_xvfb.Program PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS xvfb
  ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
if(TOVLIN_TSAN)
  # Each start and end of the program takes several times as long under ThreadSanitizer.
  set_property(TEST application_xvfb.Program APPEND PROPERTY ENVIRONMENT PROGRAM_TEST_WAIT_SECONDS=120)
endif()
