#pragma once

#include <filesystem>
#include <optional>

namespace velk::platform {

/** How the running system writes paths. */
enum class PathStyle {
    /** Drive letters and "\" separators; names may carry the "\\?\" long-path prefixes. */
    kWindows,
    /** One root "/" and "/" separators; there are no long-path prefixes. */
    kPosix,
};

/** The path style of the system the program runs on. Any thread. */
[[nodiscard]] PathStyle nativePathStyle() noexcept;

/** Gives the file or folder the system's hidden mark. On Linux the mark is a name beginning with
    '.', which callers choose, so nothing is written. Returns whether the entry exists (a missing
    entry is left alone). Any thread; never throws. */
bool setHidden(const std::filesystem::path& path) noexcept;

/** Whether the entry carries the system's hidden mark (on Linux: its name begins with '.'). Says
    nothing about whether it exists. Any thread. */
[[nodiscard]] bool isHidden(const std::filesystem::path& path) noexcept;

/** The system's short (8.3) form of an existing path, when the system has one. Linux has no short
    names: always nothing. Any thread. */
[[nodiscard]] std::optional<std::filesystem::path> shortPath(const std::filesystem::path& path);

/** Copies the file's content to a new file; refuses (false) when anything already exists at the
    destination or the copy fails. Any thread; never throws. */
[[nodiscard]] bool copyFileWithoutOverwrite(const std::filesystem::path& from,
                                            const std::filesystem::path& to) noexcept;


} // namespace velk::platform
