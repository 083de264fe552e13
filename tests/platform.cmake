tovlin_add_test(platform_tests
  SRCS
    platform/DirectoryEntriesTest.cpp
    platform/FileSystemTest.cpp
    platform/OutputFileTest.cpp
    platform/VolumeTest.cpp
  DEPS tovlin::platform)
