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

/** Writes the whitelisted form of the node's children. */
class Sanitizer {
public:
    void Write(const pugi::xml_node& parent, int depth)
    {
        for (const pugi::xml_node& node : parent.children()) {
            switch (node.type()) {
            case pugi::node_pcdata:
                m_out += EscapeRml(Detail::DecodeEntities(node.value()));
                break;
            case pugi::node_cdata:
                m_out += EscapeRml(node.value());
                break;
            case pugi::node_element:
                WriteElement(node, depth);
                break;
            default: // comments, declarations, processing instructions
                break;
            }
        }
    }

    String Take() { return std::move(m_out); }
    bool NestingCut() const { return m_nestingCut; }

private:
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
            m_out += "<" + tag + "/>";
        } else if (Contains(kKeptTags, tag) || tag == "a") {
            const String kept = tag == "a" ? "span" : tag;
            m_out += "<" + kept + ">";
            Write(node, depth + 1);
            m_out += "</" + kept + ">";
        } else {
            Write(node, depth + 1); // unwrapped
        }
    }

    String m_out;
    bool m_nestingCut = false;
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
    for (const char c : std::string_view(clean).substr(start)) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        case '{':
            escaped += "&#123;";
            break;
        case '}':
            escaped += "&#125;";
            break;
        case '\r': // the parser would turn a raw one into a line feed
            escaped += "&#13;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

String SanitizeRml(std::string_view xhtml)
{
    // Over the limits the text is kept without its markup, whole or visibly cut.
    const auto as_plain_text = [&] {
        bool cut = false;
        return "<p>" + EscapeRml(Detail::MarkupPlainText(xhtml, Detail::kMaxFragmentBytes, cut)) + "</p>";
    };
    if (xhtml.size() > Detail::kMaxFragmentBytes) {
        Log::Message(Log::LT_WARNING, "SanitizeRml: %zu bytes exceed the limit of %zu; the text is kept without markup.",
                     xhtml.size(), Detail::kMaxFragmentBytes);
        return as_plain_text();
    }
    const String clean = Detail::CleanMarkupText(xhtml);
    pugi::xml_document document;
    const unsigned int options = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_fragment;
    if (!document.load_buffer(clean.data(), clean.size(), options, pugi::encoding_utf8))
        return "<p>" + EscapeRml(clean) + "</p>";
    if (CountElements(document, Detail::kMaxFragmentElements) > Detail::kMaxFragmentElements) {
        Log::Message(Log::LT_WARNING, "SanitizeRml: more than %zu elements; the text is kept without markup.",
                     Detail::kMaxFragmentElements);
        return as_plain_text();
    }
    Sanitizer sanitizer;
    sanitizer.Write(document, 0);
    if (sanitizer.NestingCut())
        Log::Message(Log::LT_WARNING, "SanitizeRml: elements nested deeper than %d levels were left out.",
                     Detail::kMaxMarkupNesting);
    return sanitizer.Take();
}

} // namespace Rml
