/*
 * Answers questions about paths by scanning their text, with the string_view functions holding the
 * main rules. Many of the juce::File and std::filesystem versions convert the path to UTF-8, call
 * those functions and convert the result back where they return a path. The length checks measure
 * through getPathWithoutPrefix and utf16Length, so a prefix does not change the outcome. The
 * validity checks share walkComponents, which climbs from the last name to the root, while
 * splitRelativePath reads from left to right and takes both separators whatever the system.
 */
#include "util/files/PathRules.h"

#include "util/text/StringHelpers.h"

#include <algorithm>

namespace velk::util::files {

namespace {

char separatorOf(PathStyle style) noexcept
{
    return style == PathStyle::kWindows ? '\\' : '/';
}

/** UTF-16 units of a UTF-8 text: one per code point, two for those above U+FFFF. Bytes of a
    broken sequence count as they come (a continuation byte counts nothing). */
std::size_t utf16Length(std::string_view text) noexcept
{
    std::size_t units = 0;
    for (const auto byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c & 0xC0) != 0x80)
            ++units;
        // Bytes from 0xF0 up lead four-byte sequences: F0 9F 98 80 counts two units at its first
        // byte and none at the other three.
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

std::size_t prefixSkip(std::string_view path) noexcept
{
    // The network prefix begins with the local one, so it is tested first. Otherwise "\\?\UNC\s\x"
    // would be counted as "UNC\s\x", 7 units instead of the 5 of "\\s\x".
    if (path.starts_with(kNetworkPrefix))
        return 6;
    if (path.starts_with(kLocalPrefix))
        return 4;
    return 0;
}

std::string_view lastComponent(std::string_view path, char separator) noexcept
{
    const auto slash = path.rfind(separator);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/** The text before the last separator; the separator alone when that is the first character;
    the path itself when it has none. */
std::string_view parentText(std::string_view path, char separator) noexcept
{
    const auto slash = path.rfind(separator);
    if (slash == std::string_view::npos)
        return path;
    if (slash == 0)
        return path.substr(0, 1);
    return path.substr(0, slash);
}

// A root is a text that parentText cannot shorten: "/", or a text without a separator such as
// "C:".
bool isPlainRoot(std::string_view path, char separator) noexcept
{
    return !path.empty() && util::text::equalsIgnoringCase(path, parentText(path, separator));
}

bool isPrefixedRoot(std::string_view path) noexcept
{
    // "\\?\C:" and "\\?\UNC": the parts a prefix introduces are never names to create.
    return parentText(path, '\\') == "\\\\?";
}

/** Walks from the full path up to its root, testing each component below the root. */
bool walkComponents(std::string_view path, PathStyle style, bool blankOrDotRule, bool prefixRoots)
{
    const char separator = separatorOf(style);
    // A path that ends in a separator has no last name, so "C:\a\" is refused before the walk
    // starts.
    if (lastComponent(path, separator).empty())
        return false;
    const bool prefixed = prefixRoots && style == PathStyle::kWindows && hasLongPathPrefix(path);
    auto current = path;
    while (true) {
        // The root test must come before the name test: the "C:" that ends the walk of "C:\a" or
        // "\\?\C:\a" would fail on its colon.
        if (prefixed ? isPrefixedRoot(current) : isPlainRoot(current, separator))
            return true;
        const auto component = lastComponent(current, separator);
        if (!hasOnlyValidFileNameCharacters(component))
            return false;
        // A doubled separator inside the path, as in "C:\a\\b", gives an empty component. It
        // passes, and the empty test keeps back() from being called on it.
        if (blankOrDotRule && !component.empty() && (component.back() == ' ' || component.back() == '.'))
            return false;
        const auto parent = parentText(current, separator);
        if (parent.size() >= current.size())
            return true; // no further parent: a relative path's first component
        current = parent;
    }
}

} // namespace

std::string toUtf8Path(const std::filesystem::path& path)
{
    // u8string() gives char8_t units, which std::string does not take directly, so they are copied
    // one by one.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path utf8ToWidePath(std::string_view path)
{
    // The char8_t view tells std::filesystem that the bytes are UTF-8. Plain char text would be
    // read in the system's narrow encoding, which on Windows need not be UTF-8.
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::string toLongPathUnc(std::string_view path)
{
    // substr throws when its start lies past the end, so the skip is capped at the size and a text
    // of fewer than two characters gives the bare prefix.
    return std::string(kNetworkPrefix) + std::string(path.substr(std::min<std::size_t>(2, path.size())));
}

std::string toLongPathLocal(std::string_view path)
{
    auto result = std::string(kLocalPrefix) + std::string(path);
    if (!path.empty() && path.back() == ':')
        result.push_back('\\');
    return result;
}

std::string toLongPath(std::string_view path, PathStyle style)
{
    // A prefixed path also begins with two backslashes, so it has to leave here. The network
    // branch below would turn "\\?\C:\a" into "\\?\UNC\?\C:\a".
    if (style == PathStyle::kPosix || hasLongPathPrefix(path))
        return std::string(path);
    if (path.size() >= 2 && isUncPath(path))
        return toLongPathUnc(path);
    return toLongPathLocal(path);
}

juce::File toLongPath(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    const auto longPath = toLongPath(path);
    return longPath == path ? file : juce::File(juce::String::fromUTF8(longPath.c_str()));
}

std::string removeLongPathPrefix(std::string_view path)
{
    // Tested before the local prefix, which would match too and leave "UNC\s\x" instead of
    // "\\s\x".
    if (path.size() >= kNetworkPrefix.size() && path.starts_with(kNetworkPrefix))
        return "\\\\" + std::string(path.substr(kNetworkPrefix.size()));
    if (path.size() >= kLocalPrefix.size() && path.starts_with(kLocalPrefix))
        return std::string(path.substr(kLocalPrefix.size()));
    return std::string(path);
}

juce::File removeLongPathPrefix(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    const auto shortened = removeLongPathPrefix(path);
    if (shortened == path)
        return file;
    // A path made of the prefix alone shortens to nothing and becomes a default File.
    return shortened.empty() ? juce::File() : juce::File(juce::String::fromUTF8(shortened.c_str()));
}

bool hasLongPathPrefix(std::string_view path) noexcept
{
    return path.starts_with(kLocalPrefix);
}

bool hasLongPathPrefix(const std::filesystem::path& path)
{
    return hasLongPathPrefix(std::string_view(toUtf8Path(path)));
}

bool hasLongPathPrefix(const juce::File& file)
{
    return file.getFullPathName().startsWith(juce::String(kLocalPrefix.data(), kLocalPrefix.size()));
}

bool isUncPath(std::string_view path) noexcept
{
    return path.starts_with("\\\\");
}

bool isUncPath(const juce::File& file)
{
    return file.getFullPathName().startsWith("\\\\");
}

// The result is a view into the given text, which must outlive it.
std::string_view getPathWithoutPrefix(std::string_view path) noexcept
{
    return path.substr(prefixSkip(path));
}

std::size_t getPathLengthWithoutPrefix(std::string_view path) noexcept
{
    return utf16Length(getPathWithoutPrefix(path));
}

std::size_t getPathLengthWithoutPrefix(const juce::File& file)
{
    return getPathLengthWithoutPrefix(std::string_view(file.getFullPathName().toStdString()));
}

bool needsLongPath(std::string_view path) noexcept
{
    const auto counted = getPathWithoutPrefix(path);
    if (utf16Length(counted) > kMaxPathLength)
        return true;
    // The folder part has its own, lower limit: a path of 255 units whose last separator is at
    // index 248 needs the long form although it is within 259.
    const auto slash = counted.find_last_of("\\/");
    const auto directoryLength = slash == std::string_view::npos ? 0 : utf16Length(counted.substr(0, slash));
    return directoryLength > kMaxDirectoryPathLength;
}

bool needsLongPath(const juce::File& file)
{
    return needsLongPath(std::string_view(file.getFullPathName().toStdString()));
}

bool exceedsPathLimits(std::string_view location, std::int64_t maxDirectoryLength, std::int64_t maxFileLength) noexcept
{
    const auto length = static_cast<std::int64_t>(getPathLengthWithoutPrefix(location));
    // With a location of 200 units, a file path of 58 gives 259 and fits, while 59 gives 260 and
    // does not. The sums are signed, so a negative argument is not turned into a huge unsigned
    // length.
    if (maxFileLength + length + 1 > static_cast<std::int64_t>(kMaxPathLength))
        return true;
    // For the same 200 units, 46 is the longest folder path that fits: 200 + 1 + 46 = 247.
    return maxDirectoryLength >= 1 && maxDirectoryLength + length + 1 > static_cast<std::int64_t>(kMaxDirectoryPathLength);
}

bool exceedsPathLimits(const juce::File& location, std::int64_t maxDirectoryLength, std::int64_t maxFileLength)
{
    return exceedsPathLimits(std::string_view(location.getFullPathName().toStdString()), maxDirectoryLength,
                             maxFileLength);
}

bool exceedsDirectoryPathLimit(const juce::File& file)
{
    return getPathLengthWithoutPrefix(file) > kMaxDirectoryPathLength;
}

bool hasOnlyValidFileNameCharacters(std::string_view name) noexcept
{
    // An empty name passes, which walkComponents relies on for doubled separators.
    return name.find_first_of(kInvalidFileNameCharacters) == std::string_view::npos;
}

bool isValidPath(std::string_view path, PathStyle style)
{
    return walkComponents(path, style, true, true);
}

bool isValidPath(const juce::File& file)
{
    return isValidPath(std::string_view(file.getFullPathName().toStdString()));
}

bool isValidDirectoryPath(std::string_view path, PathStyle style)
{
    // Without the prefixed root test, "\\?\C:\a" on Windows is walked up to "C:" and refused for
    // its colon.
    return walkComponents(path, style, false, false);
}

bool isValidDirectoryPath(const juce::File& file)
{
    return isValidDirectoryPath(std::string_view(file.getFullPathName().toStdString()));
}

bool isSameOrInsideFolder(std::string_view path, std::string_view folder, PathStyle style) noexcept
{
    const auto isSeparator = [style](char c) { return c == '/' || (c == '\\' && style == PathStyle::kWindows); };
    if (!path.starts_with(folder))
        return false;
    // The order matters: once the sizes differ, the path is longer than the folder, so the index
    // is in range. A folder that ends in a separator, as "/a/", already closes its last name. For
    // "/a/bc" and "/a/b" the character at index 4 is 'c', so the answer is false.
    return path.size() == folder.size() || (!folder.empty() && isSeparator(folder.back()))
           || isSeparator(path[folder.size()]);
}

bool isSameOrInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    return isSameOrInsideFolder(std::string_view(toUtf8Path(path)), std::string_view(toUtf8Path(folder)),
                                platform::nativePathStyle());
}

bool splitRelativePath(std::string_view path, std::vector<std::string_view>& components)
{
    components.clear();
    // Names collected before the refusal are dropped, so a caller cannot go on with half a path.
    const auto refuse = [&components] {
        components.clear();
        return false;
    };
    if (path.starts_with('/') || path.starts_with('\\'))
        return refuse();
    while (!path.empty()) {
        const auto separator = std::min(path.find_first_of("/\\"), path.size());
        const auto component = path.substr(0, separator);
        // The last component has no separator after it, so the step is capped at what is left.
        // Each round takes at least one character until the path is empty.
        path.remove_prefix(std::min(separator + 1, path.size()));
        if (component.empty() || component == ".")
            continue;
        // Refused even where the path would come back inside: "a/../b" fails too, as nothing is
        // resolved here.
        if (component == "..")
            return refuse();
        // "C:" or "C:name": a drive (or a drive's current folder), not a folder below this one.
        if (components.empty() && component.find(':') != std::string_view::npos)
            return refuse();
        components.push_back(component);
    }
    return true;
}

std::optional<std::vector<std::string_view>> relativePathComponents(std::string_view path)
{
    std::vector<std::string_view> components;
    if (!splitRelativePath(path, components))
        return std::nullopt;
    return components;
}

std::string sanitizeFileName(std::string_view name)
{
    std::string result;
    result.reserve(name.size());
    for (const auto c : name) {
        // Comparing single bytes is enough for UTF-8: the nine characters are ASCII, and no byte
        // of a longer sequence has an ASCII value.
        if (kInvalidFileNameCharacters.find(c) == std::string_view::npos)
            result.push_back(c);
    }
    // Runs after the removal because that can expose a new ending: "a.?" first becomes "a.", then
    // "a". Leading dots and blanks stay.
    while (!result.empty() && (result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? std::string("_") : result;
}

std::optional<std::string> getFileExtension(const std::filesystem::path& path)
{
    auto name = toUtf8Path(path.filename());
    // Without a colon, find gives npos and the whole name is kept. "a.txt:b.c" is cut to "a.txt"
    // and gives "txt".
    name = name.substr(0, name.find(':'));
    if (name.size() < 2 || name == "..")
        return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    auto extension = name.substr(dot + 1);
    if (extension.empty())
        return std::nullopt;
    return extension;
}

juce::File makeHiddenFileName(const juce::File& file)
{
    const auto name = file.getFileName();
    return name.startsWithChar('.') ? file : file.getSiblingFile("." + name);
}

std::string makeHiddenFileName(std::string_view path, PathStyle style)
{
    const auto name = lastComponent(path, separatorOf(style));
    if (name.starts_with('.'))
        return std::string(path);
    // The name is the tail of the path, so what precedes it keeps its separator: "/a/b" splits
    // into "/a/" and "b" and gives "/a/.b".
    auto result = std::string(path.substr(0, path.size() - name.size()));
    result.push_back('.');
    result.append(name);
    return result;
}

} // namespace velk::util::files
