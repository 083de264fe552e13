#pragma once

#include <filesystem>

namespace velk::platform {

/** Creates the folder, with any missing parents, so that only the current user can enter it, or
    restricts the folder that is already there (Linux: mode 0700; new parents get the usual
    modes). Returns whether the folder exists and is restricted. Any thread; never throws. */
bool makePrivateDirectory(const std::filesystem::path& folder) noexcept;

/** Creates the file empty when nothing is at the path, or keeps the content of the file that is
    there, and makes it readable and writable by the current user only (Linux: mode 0600). The
    folder must exist. Returns whether the file exists and is restricted. Any thread; never
    throws. */
bool makePrivateFile(const std::filesystem::path& file) noexcept;

} // namespace velk::platform
