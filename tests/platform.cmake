tovlin_add_test(platform_tests
  SRCS
    platform/BrokenPipeTest.cpp
    platform/ChildProcessTest.cpp
    platform/DirectoryEntriesTest.cpp
    platform/ExternalOpenerTest.cpp
    platform/FileSystemTest.cpp
    platform/FreeMemoryTest.cpp
    platform/MessageThreadTimerTest.cpp
    platform/OsVersionTest.cpp
    platform/OutputFileTest.cpp
    platform/PrivateFilesTest.cpp
    platform/QuitSignalsTest.cpp
    platform/RootedFolderTest.cpp
    platform/SingleInstanceTest.cpp
    platform/UserFoldersTest.cpp
    platform/VolumeTest.cpp
  DEPS tovlin::platform)
# The single-instance tests start this helper as the program's first and later starts.
add_executable(platform_instance_helper platform/SingleInstanceHelper.cpp)
target_link_libraries(platform_instance_helper PRIVATE tovlin::platform)
tovlin_target_defaults(platform_instance_helper)
add_dependencies(platform_tests platform_instance_helper)
target_compile_definitions(platform_tests PRIVATE
  TOVLIN_INSTANCE_HELPER="$<TARGET_FILE:platform_instance_helper>")

# The window manager's seam on an X server that xvfb-run starts (skipped, exit 77, where xvfb-run
# is missing).
add_executable(platform_xvfb_tests platform/xvfb/WindowSizeLimitsKeeperTest.cpp)
target_link_libraries(platform_xvfb_tests PRIVATE tovlin::platform tovlin::test_support GTest::gtest GTest::gmock X11)
tovlin_target_defaults(platform_xvfb_tests)
add_test(NAME platform_xvfb.WindowSizeLimitsKeeperTest
  COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'xvfb-run not found: skipped'; exit 77; }; exec xvfb-run -a -s '-screen 0 1280x800x24' \"$0\" --gtest_filter=WindowSizeLimitsKeeperTest.*" $<TARGET_FILE:platform_xvfb_tests>)
set_tests_properties(platform_xvfb.WindowSizeLimitsKeeperTest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS xvfb)
