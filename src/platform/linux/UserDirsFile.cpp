/*
 * Looks up one key in a text of assignments, line by line. Each line is first cut down to its
 * quoted value, which is resolved against the home folder while still escaped; unescaping comes
 * last, so an escaped quote does not end the value and an escaped dollar does not start the
 * variable.
 */
#include "platform/linux/UserDirsFile.h"

#include <string>

namespace velk::platform::linux_details {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHomeVariable = "$HOME";

std::string_view skipBlanks(std::string_view text)
{
    const auto start = text.find_first_not_of(kBlanks);
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

/** The quoted value of one line of the form `KEY = "value"`, still escaped; nothing for any
    other line. */
std::optional<std::string_view> quotedValue(std::string_view line, std::string_view key)
{
    line = skipBlanks(line);
    if (!line.starts_with(key))
        return std::nullopt;
    // A longer key that merely begins with this one fails at the equals sign.
    line = skipBlanks(line.substr(key.size()));
    if (!line.starts_with('='))
        return std::nullopt;
    line = skipBlanks(line.substr(1));
    if (!line.starts_with('"'))
        return std::nullopt;
    line.remove_prefix(1);
    // A backslash skips its successor, so "a\"b" yields a\"b; whatever follows the closing quote
    // is ignored.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '"')
            return line.substr(0, i);
    }
    return std::nullopt; // no closing quote
}

std::string unescape(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        result.push_back(text[i]);
    }
    return result;
}

std::optional<std::filesystem::path> resolve(std::string_view value, const std::filesystem::path& home)
{
    if (value.starts_with(kHomeVariable)) {
        auto rest = value.substr(kHomeVariable.size());
        // Refuses $HOMEX/a, where the variable's name goes on, and an empty home, which would
        // leave a relative path.
        if (home.empty() || !(rest.empty() || rest.starts_with('/')))
            return std::nullopt;
        // A right side that starts with a slash would replace home in the join; $HOME//Music
        // becomes home/Music.
        while (rest.starts_with('/'))
            rest.remove_prefix(1);
        return rest.empty() ? home : home / unescape(rest);
    }
    if (value.starts_with('/'))
        return std::filesystem::path(unescape(value));
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> findUserDir(std::string_view text, std::string_view key,
                                                 const std::filesystem::path& home)
{
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (const auto value = quotedValue(line, key)) {
            // A line that does not resolve leaves an earlier result standing.
            if (auto folder = resolve(*value, home))
                found = std::move(folder);
        }
    }
    return found;
}

} // namespace velk::platform::linux_details
