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
