#pragma once

#include "platform/FileSystem.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** Pure rules on paths: the Windows long-path prefixes, the path-length limits, which names can be
    created, file-name sanitising and extensions. Paths come as UTF-8 text, as juce::File objects
    or as std::filesystem paths. Rules that depend on how the system writes paths take a
    platform::PathStyle, by default the running system's: on Linux paths split at "/" and the
    long-path prefixes are never added (a prefix that is present is still removed). No state, no
    disk access: safe on any thread. */
namespace velk::util::files {

using platform::PathStyle;

/** "\\?\": the local long-path prefix. */
inline constexpr std::string_view kLocalPrefix = "\\\\?\\";
/** "\\?\UNC\": the network long-path prefix. */
inline constexpr std::string_view kNetworkPrefix = "\\\\?\\UNC\\";
/** The nine characters no file or folder name may hold. */
inline constexpr std::string_view kInvalidFileNameCharacters = "<>:\"/\\|?*";
/** Longest usable ordinary path and folder path, in UTF-16 units without prefix. */
inline constexpr std::size_t kMaxPathLength = 259;
inline constexpr std::size_t kMaxDirectoryPathLength = 247;

/** UTF-8 text of a std::filesystem path, and back (plain transcoding). */
[[nodiscard]] std::string toUtf8Path(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path utf8ToWidePath(std::string_view path);

/** "\\?\UNC\" followed by the path without its first two characters (its two backslashes). */
[[nodiscard]] std::string toLongPathUnc(std::string_view path);
/** "\\?\" followed by the path; a path ending in ':' gets a backslash ("D:" gives "\\?\D:\"). */
[[nodiscard]] std::string toLongPathLocal(std::string_view path);

/** The long form of a path. Windows: a prefixed path is unchanged, a network path
    ("\\server\share") gets the network prefix, any other path the local one. POSIX: unchanged. */
[[nodiscard]] std::string toLongPath(std::string_view path, PathStyle style = platform::nativePathStyle());
[[nodiscard]] juce::File toLongPath(const juce::File& file);

/** The path without its long-path prefix: "\\?\UNC\s\x" gives "\\s\x", "\\?\C:\a" gives "C:\a";
    any other path is unchanged. */
[[nodiscard]] std::string removeLongPathPrefix(std::string_view path);
[[nodiscard]] juce::File removeLongPathPrefix(const juce::File& file);

/** Whether the path begins with the local prefix (the network prefix begins with it too). */
[[nodiscard]] bool hasLongPathPrefix(std::string_view path) noexcept;
[[nodiscard]] bool hasLongPathPrefix(const std::filesystem::path& path);
[[nodiscard]] bool hasLongPathPrefix(const juce::File& file);
[[nodiscard]] inline bool hasLongPathPrefix(const std::string& path) noexcept { return hasLongPathPrefix(std::string_view(path)); }
[[nodiscard]] inline bool hasLongPathPrefix(const char* path) noexcept { return hasLongPathPrefix(std::string_view(path)); }

/** Whether the path begins with two backslashes (a Windows network path, prefixed or not). */
[[nodiscard]] bool isUncPath(std::string_view path) noexcept;
[[nodiscard]] bool isUncPath(const juce::File& file);

/** The path from where its length is counted: after 6 units of the network prefix (its last two
    characters stand for the two leading backslashes) or 4 of the local one. */
[[nodiscard]] std::string_view getPathWithoutPrefix(std::string_view path) noexcept;

/** The UTF-16 length of the path counted from getPathWithoutPrefix. */
[[nodiscard]] std::size_t getPathLengthWithoutPrefix(std::string_view path) noexcept;
[[nodiscard]] std::size_t getPathLengthWithoutPrefix(const juce::File& file);

/** Whether the path needs the long form: 260 or more units, or its last separator ('\' or '/')
    at index 248 or more. */
[[nodiscard]] bool needsLongPath(std::string_view path) noexcept;
[[nodiscard]] bool needsLongPath(const juce::File& file);

/** Whether files of a relative path of maxFileLength units, or folders of maxDirectoryLength
    units (ignored when below 1), below the location exceed the ordinary path limits (259 and 247
    units, counting one separator after the location). */
[[nodiscard]] bool exceedsPathLimits(std::string_view location, std::int64_t maxDirectoryLength,
                                     std::int64_t maxFileLength) noexcept;
[[nodiscard]] bool exceedsPathLimits(const juce::File& location, std::int64_t maxDirectoryLength,
                                     std::int64_t maxFileLength);

/** Whether the path is longer than 247 units. */
[[nodiscard]] bool exceedsDirectoryPathLimit(const juce::File& file);

/** Whether one name holds none of the nine invalid characters. */
[[nodiscard]] bool hasOnlyValidFileNameCharacters(std::string_view name) noexcept;

/** Whether every component of the path can be created: the file name is not empty, and every
    component below the root holds none of the nine invalid characters and does not end in a
    blank or a dot. Windows: components split at '\', "\\?\C:" and "\\?\UNC" count as roots.
    POSIX: components split at '/'. */
[[nodiscard]] bool isValidPath(std::string_view path, PathStyle style = platform::nativePathStyle());
[[nodiscard]] bool isValidPath(const juce::File& file);

/** Like isValidPath with only the invalid-character test per component (no blank or dot rule)
    and only the plain root test. */
[[nodiscard]] bool isValidDirectoryPath(std::string_view path, PathStyle style = platform::nativePathStyle());
[[nodiscard]] bool isValidDirectoryPath(const juce::File& file);

/** Whether the path is the folder itself or lies below it, compared as text: the caller resolves
    both first (absolute, links followed, no "." or ".." left). A separator ends the folder's part:
    "/" on POSIX, "\" and "/" on Windows; so "/a/bc" is not inside "/a/b". */
[[nodiscard]] bool isSameOrInsideFolder(std::string_view path, std::string_view folder,
                                        PathStyle style = platform::nativePathStyle()) noexcept;
[[nodiscard]] bool isSameOrInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

/** Splits a path that must name something below a folder, as asset lists, install protocols and
    archive entries write them: "/" and "\" both separate, empty and "." components are dropped.
    False when the path would leave the folder: it begins with a separator (absolute, or a network
    path), its first component holds ':' (a drive: "C:", "C:name"), or a component is "..". The
    components (views into `path`) replace what `components` held (left empty on false); an empty
    list names the folder itself.
    Every place that joins such a path to a folder goes through this rule. */
[[nodiscard]] bool splitRelativePath(std::string_view path, std::vector<std::string_view>& components);
/** splitRelativePath as a value: nothing for a path that would leave the folder. */
[[nodiscard]] std::optional<std::vector<std::string_view>> relativePathComponents(std::string_view path);

/** The name without the nine invalid characters and without trailing blanks and dots; "_" when
    nothing is left. "Pack: A/B. " gives "Pack AB". */
[[nodiscard]] std::string sanitizeFileName(std::string_view name);

/** The extension of the path's last component (cut at its first ':'), without its dot: "a.tar.gz"
    gives "gz"; ".hidden", "file." and names without a dot give nothing. */
[[nodiscard]] std::optional<std::string> getFileExtension(const std::filesystem::path& path);

/** The file itself when its name begins with '.', else the sibling named '.' + its name. */
[[nodiscard]] juce::File makeHiddenFileName(const juce::File& file);
[[nodiscard]] std::string makeHiddenFileName(std::string_view path, PathStyle style = platform::nativePathStyle());

} // namespace velk::util::files
