#include "parse/Markup.h"

#include "Rml/Log.h"
#include "Rml/Markup.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>

namespace Rml {

namespace {

constexpr std::array kKeptTags = {"p",  "br",   "h1", "h2",   "h3",  "ul",  "ol",         "li",
                                  "em", "strong", "b", "i", "code", "pre", "blockquote", "hr"};
constexpr std::array kDroppedTags = {"script", "style", "template", "head",       "link",
                                     "img",    "svg",   "input",    "texteditor", "iframe"};

template<std::size_t N>
bool Contains(const std::array<const char*, N>& names, std::string_view name)
{
    return std::ranges::any_of(names, [&](const char* entry) { return name == entry; });
}

std::size_t CountElements(const pugi::xml_node& root, std::size_t limit)
{
    // Without recursion: the input may nest without bound.
    std::size_t count = 0;
    for (pugi::xml_node node = root.first_child(); node && count <= limit;) {
        if (node.type() == pugi::node_element)
            ++count;
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling() && node != root)
            node = node.parent();
        if (!node || node == root)
            break;
        node = node.next_sibling();
    }
    return count;
}

/** The character reference or entity that stands for the byte in RML text, or null for a byte
    written as it is. */
const char* EscapeOf(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    case '{':
        return "&#123;";
    case '}':
        return "&#125;";
    case '\r': // the parser would turn a raw one into a line feed
        return "&#13;";
    default:
        return nullptr;
    }
}

std::size_t EscapedSize(char c)
{
    const char* escape = EscapeOf(c);
    return escape ? std::char_traits<char>::length(escape) : 1;
}

/** Appends clean text (valid UTF-8 without NUL) escaped byte by byte. */
void AppendEscaped(String& out, std::string_view clean)
{
    for (const char c : clean) {
        if (const char* escape = EscapeOf(c))
            out += escape;
        else
            out += c;
    }
}

/** The end of the longest prefix of whole characters of clean text whose escaped form takes at
    most `room` bytes. */
std::size_t FittingPrefix(std::string_view clean, std::size_t room)
{
    std::size_t end = 0;
    std::size_t used = 0;
    while (end < clean.size()) {
        std::size_t next = end + 1;
        while (next < clean.size() && (static_cast<unsigned char>(clean[next]) & 0xC0) == 0x80)
            ++next;
        std::size_t size = 0;
        for (std::size_t i = end; i < next; ++i)
            size += EscapedSize(clean[i]);
        if (used + size > room)
            break;
        used += size;
        end = next;
    }
    return end;
}

/** Marks where the sanitized text was cut to stay within the fragment limit. */
constexpr std::string_view kCutMark = " \xE2\x80\xA6";

/** Writes the whitelisted form of markup within the bytes one inserted fragment may take: where
    the next text or element would not fit, the text is cut at a character (before escaping, so no
    reference is split), " …" marks the cut, everything after it is left out and the elements still
    open are closed. */
class Sanitizer {
public:
    void Write(const pugi::xml_node& parent, int depth)
    {
        for (const pugi::xml_node& node : parent.children()) {
            if (m_cut)
                return;
            switch (node.type()) {
            case pugi::node_pcdata:
                WriteText(Detail::DecodeEntities(node.value()));
                break;
            case pugi::node_cdata:
                WriteText(node.value());
                break;
            case pugi::node_element:
                WriteElement(node, depth);
                break;
            default: // comments, declarations, processing instructions
                break;
            }
        }
    }

    /** Writes the text, escaped, as one paragraph. */
    void WriteParagraph(std::string_view text)
    {
        WriteKept("p", [&] { WriteText(text); });
    }

    String Take() { return std::move(m_out); }
    bool NestingCut() const { return m_nestingCut; }
    bool Cut() const { return m_cut; }

private:
    /** Bytes left for what comes next: the closing tags owed and the cut mark stay reserved. */
    std::size_t Room() const { return Detail::kMaxFragmentBytes - kCutMark.size() - m_closing - m_out.size(); }

    void CutHere()
    {
        m_out += kCutMark;
        m_cut = true;
    }

    void WriteText(std::string_view text)
    {
        const String clean = Detail::CleanMarkupText(text);
        const String escaped = EscapeRml(clean);
        if (escaped.size() <= Room()) {
            m_out += escaped;
            return;
        }
        // The cut mark follows, so the prefix needs no reference for a whitespace-only run.
        AppendEscaped(m_out, std::string_view(clean).substr(0, FittingPrefix(clean, Room())));
        CutHere();
    }

    /** Writes the element's tags around what `content` writes, when both tags fit. */
    template<typename Content>
    void WriteKept(const String& tag, Content&& content)
    {
        const String open = "<" + tag + ">";
        const String close = "</" + tag + ">";
        if (open.size() + close.size() > Room())
            return CutHere();
        m_out += open;
        m_closing += close.size();
        content();
        m_closing -= close.size();
        m_out += close;
    }

    void WriteElement(const pugi::xml_node& node, int depth)
    {
        const String tag = Detail::ToLowerAscii(node.name());
        if (Contains(kDroppedTags, tag))
            return;
        if (depth >= Detail::kMaxMarkupNesting) {
            m_nestingCut = true;
            return;
        }
        if (tag == "br" || tag == "hr") {
            const String empty = "<" + tag + "/>";
            if (empty.size() > Room())
                return CutHere();
            m_out += empty;
        } else if (Contains(kKeptTags, tag) || tag == "a") {
            WriteKept(tag == "a" ? "span" : tag, [&] { Write(node, depth + 1); });
        } else {
            Write(node, depth + 1); // unwrapped
        }
    }

    String m_out;
    /** Bytes of the closing tags of the elements open in m_out. */
    std::size_t m_closing = 0;
    bool m_nestingCut = false;
    bool m_cut = false;
};

} // namespace

String EscapeRml(std::string_view text)
{
    String escaped;
    escaped.reserve(text.size());
    const String clean = Detail::CleanMarkupText(text);
    // Markup drops a text run of whitespace alone; a reference keeps it a run of text.
    std::size_t start = 0;
    if (!clean.empty() && clean.find_first_not_of(" \t\r\n") == String::npos) {
        escaped += "&#" + std::to_string(int(clean[0])) + ";";
        start = 1;
    }
    AppendEscaped(escaped, std::string_view(clean).substr(start));
    return escaped;
}

String SanitizeRml(std::string_view xhtml)
{
    Sanitizer sanitizer;
    const auto result = [&] {
        if (sanitizer.Cut())
            Log::Message(Log::LT_WARNING,
                         "SanitizeRml: the escaped text exceeds the limit of %zu bytes; it is cut there.",
                         Detail::kMaxFragmentBytes);
        return sanitizer.Take();
    };
    // Over the limits the text is kept without its markup, whole or visibly cut.
    const auto as_plain_text = [&] {
        bool cut = false;
        sanitizer.WriteParagraph(Detail::MarkupPlainText(xhtml, Detail::kMaxFragmentBytes, cut));
        return result();
    };
    if (xhtml.size() > Detail::kMaxFragmentBytes) {
        Log::Message(Log::LT_WARNING, "SanitizeRml: %zu bytes exceed the limit of %zu; the text is kept without markup.",
                     xhtml.size(), Detail::kMaxFragmentBytes);
        return as_plain_text();
    }
    const String clean = Detail::CleanMarkupText(xhtml);
    pugi::xml_document document;
    const unsigned int options = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_fragment;
    if (!document.load_buffer(clean.data(), clean.size(), options, pugi::encoding_utf8)) {
        sanitizer.WriteParagraph(clean);
        return result();
    }
    if (CountElements(document, Detail::kMaxFragmentElements) > Detail::kMaxFragmentElements) {
        Log::Message(Log::LT_WARNING, "SanitizeRml: more than %zu elements; the text is kept without markup.",
                     Detail::kMaxFragmentElements);
        return as_plain_text();
    }
    sanitizer.Write(document, 0);
    if (sanitizer.NestingCut())
        Log::Message(Log::LT_WARNING, "SanitizeRml: elements nested deeper than %d levels were left out.",
                     Detail::kMaxMarkupNesting);
    return result();
}

} // namespace Rml
