/*
 * Turns a path written in a document into the path to load. A path with a URL scheme passes
 * through untouched; others are taken from the root or from the document's folder and go through
 * Normalise. An empty result means the path was refused or nothing was left of it.
 */
#include "Rml/SystemInterface.h"

#include <string_view>

namespace Rml {

namespace {

constexpr bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool IsSchemeCharacter(char c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

/** Whether the text begins with a URL scheme and "://" (^[A-Za-z][A-Za-z0-9+.-]*://). */
bool StartsWithScheme(std::string_view text)
{
    if (text.empty() || !IsAsciiLetter(text.front()))
        return false;
    std::size_t end = 1;
    while (end < text.size() && IsSchemeCharacter(text[end]))
        ++end;
    return text.substr(end).starts_with("://");
}

/** Drops "." and empty segments and resolves ".." (never above the root); "" for nothing left or
    for a first segment naming a drive or device (it holds a ':'). */
String Normalise(std::string_view path)
{
    // The segments are views into the caller's text, which must outlive the loop; only the joined
    // result owns its characters.
    Vector<std::string_view> segments;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    if (segments.empty() || segments.front().find(':') != std::string_view::npos)
        return {};
    String joined;
    for (const std::string_view segment : segments) {
        if (!joined.empty())
            joined += '/';
        joined += segment;
    }
    return joined;
}

} // namespace

void SystemInterface::JoinPath(String& translated_path, const String& document_path, const String& path)
{
    translated_path.clear();
    std::string_view source = path;
    if (StartsWithScheme(source)) {
        translated_path = path;
        return;
    }
    if (source.empty() || source.find('\\') != std::string_view::npos)
        return;

    // One leading slash means the root, so the document's folder is ignored; before a scheme the
    // slash is simply dropped. A second slash leaves the result empty.
    if (source.front() == '/') {
        source.remove_prefix(1);
        if (StartsWithScheme(source)) {
            translated_path = String(source);
            return;
        }
        if (source.starts_with('/'))
            return;
        translated_path = Normalise(source);
        return;
    }

    // Keeps the folder with its slash: "ui/menu/main.rml" and "../img/a.png" join to
    // "ui/menu/../img/a.png", which normalises to "ui/img/a.png".
    const std::size_t folder_end = document_path.rfind('/');
    String joined = folder_end == String::npos ? String() : document_path.substr(0, folder_end + 1);
    joined += source;
    translated_path = Normalise(joined);
}

} // namespace Rml
