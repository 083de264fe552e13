#pragma once

#include "platform/FileSystem.h"

#include <string_view>

/** Which names the resource store may open from the disk when no resource has that name. Pure
    functions of the text (UTF-8): no file is touched. Any thread. */
namespace velk::util::rml {

/** Absolute in the Windows sense: a drive letter (A-Z in either case), a colon and a separator
    ("\" or "/") as the first three characters, or a network or device path (two separators and
    then a server or device name). */
[[nodiscard]] bool isWindowsAbsolutePath(std::string_view path) noexcept;

/** Absolute and local in the POSIX sense: exactly one "/" at the start. Network forms ("//server")
    and anything beginning with "\" are refused. */
[[nodiscard]] bool isPosixLocalAbsolutePath(std::string_view path) noexcept;

/** The rule of the style: `isWindowsAbsolutePath` for Windows, `isPosixLocalAbsolutePath` for POSIX. */
[[nodiscard]] bool isOpenableDiskPath(std::string_view path, platform::PathStyle style) noexcept;

} // namespace velk::util::rml
