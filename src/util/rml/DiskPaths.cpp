/*
 * Judges from the text alone whether a path is absolute: the style picks the Windows or the POSIX
 * test, and each looks at no more than the first three characters, after a length check that keeps
 * the indexing in bounds.
 */
#include "util/rml/DiskPaths.h"

namespace velk::util::rml {

namespace {

constexpr bool isSeparator(char character) noexcept
{
    return character == '\\' || character == '/';
}

constexpr bool isAsciiLetter(char character) noexcept
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

} // namespace

bool isWindowsAbsolutePath(std::string_view path) noexcept
{
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' && isSeparator(path[2]))
        return true;
    // "\\server\share", "//server/share", "\\?\C:\x", "\\.\device": two separators and a name.
    return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

bool isPosixLocalAbsolutePath(std::string_view path) noexcept
{
    // A lone "/" fails on length and "//server" on its second character, while "/a" passes.
    return path.size() >= 2 && path[0] == '/' && path[1] != '/';
}

bool isOpenableDiskPath(std::string_view path, platform::PathStyle style) noexcept
{
    return style == platform::PathStyle::kWindows ? isWindowsAbsolutePath(path) : isPosixLocalAbsolutePath(path);
}

} // namespace velk::util::rml
