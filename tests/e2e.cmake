# The whole program end to end (`ctest -L e2e`): tovlin_e2e is the program with the layout probe,
# its backend address and certificate authority taken from the test's environment. The driver
# starts its own Xvfb (-displayfd), so it needs no xvfb-run; it is skipped (exit 77) without Xvfb,
# curl or xdg-utils.
add_executable(tovlin_e2e ${PROJECT_SOURCE_DIR}/src/application/Main.cpp e2e/program/E2eBuildInfo.cpp
  e2e/program/LayoutProbe.cpp)
target_link_libraries(tovlin_e2e PRIVATE tovlin::application)
tovlin_target_defaults(tovlin_e2e)

find_package(X11 REQUIRED)
add_executable(e2e_tests e2e/ProgramEndToEndTest.cpp e2e/Layout.cpp e2e/Screens.cpp e2e/XSession.cpp)
target_link_libraries(e2e_tests PRIVATE tovlin::localbackend tovlin::test_support tovlin::test_pictures tovlin::juce_gui X11::X11 X11::Xtst
  nlohmann_json::nlohmann_json)
target_include_directories(e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(e2e_tests PRIVATE
  TOVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TOVLIN_E2E_PROGRAM="$<TARGET_FILE:tovlin_e2e>"
  TOVLIN_E2E_BROWSER="${CMAKE_CURRENT_SOURCE_DIR}/e2e/browser.sh"
  TOVLIN_E2E_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/e2e/golden"
  TOVLIN_E2E_ARTIFACT_DIR="${CMAKE_CURRENT_BINARY_DIR}/e2e-artifacts"
  $<$<OR:$<BOOL:${TOVLIN_SANITIZE}>,$<BOOL:${TOVLIN_TSAN}>>:TOVLIN_E2E_SANITIZED>)
# Under either sanitizer build only the start, the hand-over and the shutdown run: the screens'
# pictures and timed flows are left to the plain build.
tovlin_target_defaults(e2e_tests)
add_dependencies(e2e_tests tovlin_e2e)
add_test(NAME e2e.Program
  COMMAND sh -c "for tool in Xvfb curl xdg-open xdg-mime; do command -v \$tool >/dev/null || { echo \"\$tool not found: skipped\"; exit 77; }; done; exec \"$0\"" $<TARGET_FILE:e2e_tests>)
# JUCE 7.0.5's OpenGL attachment never frees the visual list XGetVisualInfo returns (see ui_xvfb).
set_tests_properties(e2e.Program PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS e2e
  ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
