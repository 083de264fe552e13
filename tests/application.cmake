tovlin_add_test(application_tests
  SRCS
    application/GenerateSettingsTest.cpp
    application/JsonLinesLogTest.cpp
    application/SignInUrlsTest.cpp
    gui/ExternalPagesTest.cpp
    gui/WindowSizeRulesTest.cpp
    util/gui/DefaultLookAndFeelTest.cpp
  DEPS tovlin::application tovlin::platform nlohmann_json::nlohmann_json)
target_compile_definitions(application_tests PRIVATE
  TOVLIN_EXPECTED_CONTENT_HOST="${TOVLIN_CONTENT_HOST}")
