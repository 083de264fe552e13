/*
 * Judges a path by the entry itself or by its name alone, and copies a file only to a free name.
 * Existence is asked with symlink_status, so a link whose target is missing still counts as an
 * entry.
 */
#include "platform/FileSystem.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace velk::platform {

PathStyle nativePathStyle() noexcept
{
    return PathStyle::kPosix;
}

bool setHidden(const std::filesystem::path& path) noexcept
{
    // The dot at the start of the name is the mark; there is no attribute to add.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool isHidden(const std::filesystem::path& path) noexcept
{
    const auto& native = path.native();
    auto end = native.size();
    // Slashes at the end are no part of the name: "/home/.cache/" shrinks to 12 characters, the
    // last slash before that is at 5, and the name ".cache" starts at 6.
    while (end > 1 && native[end - 1] == '/')
        --end;
    const auto slash = native.rfind('/', end == 0 ? 0 : end - 1);
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    return start < end && native[start] == '.' && native.compare(start, end - start, ".") != 0
           && native.compare(start, end - start, "..") != 0;
}

std::optional<std::filesystem::path> shortPath(const std::filesystem::path&)
{
    return std::nullopt;
}

bool copyFileWithoutOverwrite(const std::filesystem::path& from, const std::filesystem::path& to) noexcept
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error)))
        return false;
    // With copy_options::none an existing destination is an error for copy_file too.
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error) && !error;
}


} // namespace velk::platform
