set(service_event_coverage_dir ${CMAKE_CURRENT_BINARY_DIR}/service-event-coverage)
tovlin_add_test(service_tests
  SRCS
    model/ProductsServiceTest.cpp
    model/details/service/AsyncDataRequestTest.cpp
    model/details/service/CoreServiceBulkTest.cpp
    model/details/service/CoreServiceCatalogueTest.cpp
    model/details/service/CoreServiceContentsTest.cpp
    model/details/service/CoreServiceDownloadsTest.cpp
    model/details/service/CoreServiceLinksTest.cpp
    model/details/service/CoreServiceLocationsTest.cpp
    model/details/service/CoreServicePartnersTest.cpp
    model/details/service/CoreServiceProductJobsTest.cpp
    model/details/service/CoreServiceProductsCacheTest.cpp
    model/details/service/CoreServiceSettingsTest.cpp
    model/details/service/CoreServiceSignInTest.cpp
    model/details/service/CoreServiceSmallFilesTest.cpp
    model/details/service/CoreServiceStartupTest.cpp
    model/details/service/CoreServiceTasksTest.cpp
    model/details/service/CoreServiceUserRecordTest.cpp
    model/details/service/CoreServiceTest.cpp
    model/details/service/EventCoverage.cpp
    model/details/service/PartnerFilesTest.cpp
    model/details/service/ProductFoldersTest.cpp
    model/details/service/ServiceHarness.cpp
    model/details/service/SignInChallengeTest.cpp
  DEPS tovlin::service tovlin::localbackend ZLIB::ZLIB
  PROPERTIES ENVIRONMENT "TOVLIN_EVENT_COVERAGE_DIR=${service_event_coverage_dir}"
             FIXTURES_REQUIRED service_event_coverage)

# The settings tests start this helper to save a settings file and be killed at a step of the save.
add_executable(service_settings_save_helper model/details/service/SettingsSaveHelper.cpp)
target_link_libraries(service_settings_save_helper PRIVATE tovlin::service)
tovlin_target_defaults(service_settings_save_helper)
add_dependencies(service_tests service_settings_save_helper)
target_compile_definitions(service_tests PRIVATE
  TOVLIN_SETTINGS_SAVE_HELPER="$<TARGET_FILE:service_settings_save_helper>")

# The event types the suite's harnesses saw: each test process records them; the records are
# cleared before the suite and reported after it (the report also lands in report.txt there).
add_test(NAME service.EventCoverageReset COMMAND ${CMAKE_COMMAND} -E rm -rf ${service_event_coverage_dir})
add_test(NAME service.EventCoverageReport COMMAND service_tests --gtest_filter=EventCoverage.Report)
set_tests_properties(service.EventCoverageReset PROPERTIES FIXTURES_SETUP service_event_coverage)
set_tests_properties(service.EventCoverageReport PROPERTIES FIXTURES_CLEANUP service_event_coverage
  ENVIRONMENT "TOVLIN_EVENT_COVERAGE_DIR=${service_event_coverage_dir};TOVLIN_EVENT_COVERAGE_REPORT=1")

# Its own binary: it replaces the global allocation functions to count memory.
tovlin_add_test(content_tree_tests
  SRCS model/details/service/ContentTreeTest.cpp support/CountedAllocations.cpp
  DEPS tovlin::service)
