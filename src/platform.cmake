# Platform layer: the few system calls that differ between Windows and Linux (hidden marks, short
# paths, copying without overwrite, new files written without following links, files read by offset, folders below an
# open root reached without following links, volume facts, the
# system's trusted root certificates, the desktop's opener for web addresses and files, whether a window manager runs,
# the per-user single-instance lock and hand-over, the polite end-of-process signals, a timer that
# ticks on the message thread alone, writes to closed
# connections that fail instead of ending the process, free memory given back to the system).
# Each Foo.h has one Foo_<system>.cpp; CMake picks the file for the system being built.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(TOVLIN_PLATFORM_SUFFIX linux)
  set(_platform_extra_sources platform/linux/MountTable.cpp)
  list(APPEND _platform_extra_sources platform/linux/KernelRelease.cpp platform/linux/OpenBeneath.cpp
    platform/linux/ReadyCallback.cpp platform/linux/UserDirsFile.cpp)
else()
  message(FATAL_ERROR "The platform layer has no implementation for ${CMAKE_SYSTEM_NAME}")
endif()

tovlin_add_library(platform
  SRCS
    platform/BrokenPipe_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/DirectoryEntries_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/ExternalOpener_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/FileSystem_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/FreeMemory_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/InputFile_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/MessageThreadTimer_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/OsVersion_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/OutputFile_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/PrivateFiles_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/QuitSignals_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/RootedFolder_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/SingleInstance_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/SystemCertificates_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/UserFolders_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/Volume_${TOVLIN_PLATFORM_SUFFIX}.cpp
    platform/WindowManager_${TOVLIN_PLATFORM_SUFFIX}.cpp
    ${_platform_extra_sources}
  PUBLIC_DEPS tovlin::core OpenSSL::Crypto
  PRIVATE_DEPS X11)
