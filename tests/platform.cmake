tovlin_add_test(platform_tests
  SRCS
    platform/DirectoryEntriesTest.cpp
    platform/ExternalOpenerTest.cpp
    platform/FileSystemTest.cpp
    platform/OsVersionTest.cpp
    platform/OutputFileTest.cpp
    platform/PrivateFilesTest.cpp
    platform/UserFoldersTest.cpp
    platform/VolumeTest.cpp
  DEPS tovlin::platform)
