/*
 * Turns markup text into a tree of MarkupNode, and separately into plain text by a scan that
 * builds no tree. ParseMarkup cleans the bytes, lets pugixml parse them, then has Converter walk
 * that tree, lower-casing names, decoding entities, dropping event handler attributes and
 * enforcing the nesting and element limits. Converter writes its counts straight into the
 * ParsedMarkup that is returned. Attributes stay plain text until PreparedOf is first asked for
 * their prepared form, which is then kept on the node.
 */
#include "parse/Markup.h"

#include "core/Utf8.h"
#include "dom/ElementData.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iterator>
#include <charconv>
#include <optional>

namespace Rml::Detail {

namespace {

bool IsMarkupSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsWhitespaceOnly(std::string_view text)
{
    return std::ranges::all_of(text, IsMarkupSpace);
}

/** Inline event handlers such as onclick: attributes that would be scripts. */
bool IsEventHandlerAttribute(std::string_view name)
{
    // The test is case-sensitive, so the name must already be in lower case. The bare name "on" is
    // not a handler.
    return name.size() > 2 && name.starts_with("on");
}

/** The code point of a numeric character reference's digits, or -1. */
long ParseCharacterReference(std::string_view digits)
{
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    // An empty rest covers both "&#;" and "&#x;".
    if (digits.empty() || digits.size() > 8)
        return -1;
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character that is no digit, so the end is checked too: "12z"
    // would otherwise read as 12. "x41" gives 65 in base 16.
    if (error != std::errc() || end != digits.data() + digits.size())
        return -1;
    return value;
}

/** The text of an entity reference (the part between & and ;), or nullopt to leave it as written. */
std::optional<String> DecodeEntity(std::string_view name)
{
    if (name == "amp")
        return "&";
    if (name == "lt")
        return "<";
    if (name == "gt")
        return ">";
    if (name == "quot")
        return "\"";
    if (name == "apos")
        return "'";
    if (name == "nbsp")
        return "\xC2\xA0";
    if (name.starts_with('#')) {
        const long code_point = ParseCharacterReference(name.substr(1));
        // Zero, the failure value -1 and the surrogates D800 to DFFF have no place in UTF-8 text;
        // such a reference falls through and stays as written.
        const bool valid = code_point > 0 && code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
        if (valid)
            return EncodeUtf8(Character(char32_t(code_point)));
    }
    return std::nullopt;
}

/** Converts pugixml's tree into markup nodes, cutting what is nested too deep. */
class Converter {
public:
    Converter(ParsedMarkup& result, std::size_t max_elements) : m_result(result), m_maxElements(max_elements) {}

    /** False when the element limit was passed. */
    bool Convert(const pugi::xml_node& parent, Vector<MarkupNode>& out, int depth)
    {
        for (const pugi::xml_node& node : parent.children()) {
            switch (node.type()) {
            case pugi::node_element:
                // Tested before counting, so an element that is cut, with its whole subtree, does
                // not use up the element limit. The walk goes on with its next sibling.
                if (depth >= kMaxMarkupNesting) {
                    m_result.nesting_cut = true;
                    break;
                }
                // The count lives in the result and runs through all levels of the recursion. With
                // a limit of 3, the fourth element ends the walk.
                if (++m_result.elements > m_maxElements)
                    return false;
                out.push_back(MakeElement(node));
                // The recursion appends only to the new element's children, never to `out`, so the
                // reference to out.back() stays valid.
                if (!Convert(node, out.back().children, depth + 1))
                    return false;
                break;
            case pugi::node_pcdata:
                AddText(out, DecodeEntities(node.value()));
                break;
            case pugi::node_cdata:
                // CDATA text is taken literally, without entity decoding. Blank sections are
                // dropped here because pugixml's own skipping of blank text covers only ordinary
                // text.
                if (!IsWhitespaceOnly(node.value()))
                    AddText(out, node.value());
                break;
            default: // comments, declarations, processing instructions
                break;
            }
        }
        return true;
    }

private:
    MarkupNode MakeElement(const pugi::xml_node& node)
    {
        MarkupNode element;
        // Later code compares tags with lower-case literals such as "template", so the case is
        // settled once, here.
        element.tag = ToLowerAscii(node.name());
        for (const pugi::xml_attribute& attribute : node.attributes()) {
            String name = ToLowerAscii(attribute.name());
            if (IsEventHandlerAttribute(name)) {
                ++m_result.dropped_handlers;
                continue;
            }
            element.attributes.emplace_back(std::move(name), DecodeEntities(attribute.value()));
        }
        return element;
    }

    static void AddText(Vector<MarkupNode>& out, String text)
    {
        // Text split by a comment or a cut element is one run.
        if (!out.empty() && out.back().IsText()) {
            out.back().text += text;
        } else {
            out.emplace_back();
            out.back().text = std::move(text);
        }
    }

    ParsedMarkup& m_result;
    std::size_t m_maxElements;
};

/** "line L, column C: description" for a parse failure at `offset`. */
String DescribeError(std::string_view markup, const pugi::xml_parse_result& result)
{
    // Clamped to the text at both ends, so that substr cannot throw and the end of the text is a
    // valid position.
    const std::size_t offset = std::min(std::size_t(std::max<std::ptrdiff_t>(result.offset, 0)), markup.size());
    const std::string_view before = markup.substr(0, offset);
    const std::size_t line = 1 + std::size_t(std::ranges::count(before, '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + result.description();
}

} // namespace

const String* MarkupNode::FindAttribute(std::string_view name) const
{
    // An exact comparison: parsed names are in lower case, so `name` must be too. Of repeated
    // attributes the first is found.
    const auto found = std::ranges::find_if(attributes, [&](const auto& attribute) { return attribute.first == name; });
    return found == attributes.end() ? nullptr : &found->second;
}

const SharedPtr<const PreparedAttributes>& PreparedOf(const MarkupNode& node)
{
    // Prepared once per node. Attributes changed after the first call would not show in the
    // result, and the returned reference lives only as long as the node.
    if (!node.prepared) {
        XMLAttributes given;
        for (const auto& [name, value] : node.attributes)
            given.emplace(name, Variant(value));
        node.prepared = PrepareAttributes(given);
    }
    return node.prepared;
}

String ToLowerAscii(std::string_view text)
{
    String lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

String CleanMarkupText(std::string_view text)
{
    String clean = SanitizeUtf8(text);
    if (clean.find('\0') == String::npos)
        return clean;
    String replaced;
    // U+FFFD takes three bytes in place of one, so the spare 8 bytes hold four replacements before
    // the string has to grow.
    replaced.reserve(clean.size() + 8);
    for (const char c : clean) {
        if (c == '\0')
            replaced += "\xEF\xBF\xBD";
        else
            replaced += c;
    }
    return replaced;
}

String DecodeEntities(std::string_view text)
{
    String decoded;
    decoded.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        decoded.append(text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
        if (amp == std::string_view::npos)
            break;
        const std::size_t semicolon = text.find(';', amp + 1);
        // Entity names are short; a far semicolon belongs to something else.
        if (semicolon != std::string_view::npos && semicolon - amp <= 12) {
            if (const auto entity = DecodeEntity(text.substr(amp + 1, semicolon - amp - 1))) {
                decoded += *entity;
                // Continues behind the semicolon, so the output is never decoded again: "&amp;lt;"
                // becomes "&lt;", not "<".
                i = semicolon + 1;
                continue;
            }
        }
        // Only the ampersand is copied and the scan resumes right after it, so an entity inside
        // the rejected stretch still counts: "&x&amp;" becomes "&x&".
        decoded += '&';
        i = amp + 1;
    }
    return decoded;
}

std::expected<ParsedMarkup, MarkupError> ParseMarkup(std::string_view markup, MarkupForm form, std::size_t max_elements)
{
    const String clean = CleanMarkupText(markup);

    // Entities are decoded here, not by pugixml, which knows neither &nbsp; nor how to leave an
    // unknown entity alone. Whitespace-only text runs are dropped by pugixml itself.
    unsigned int options = pugi::parse_default & ~pugi::parse_escapes;
    // Lets pugixml accept text at the top level and input without a root element, which it
    // otherwise drops or rejects.
    if (form == MarkupForm::kFragment)
        options |= pugi::parse_fragment;
    pugi::xml_document document;
    // load_buffer parses a copy of its own, which leaves `clean` intact for DescribeError to count
    // lines in. Reported positions therefore refer to the cleaned text.
    const pugi::xml_parse_result parsed = document.load_buffer(clean.data(), clean.size(), options, pugi::encoding_utf8);
    if (!parsed)
        return std::unexpected(MarkupError{MarkupError::Kind::kSyntax, DescribeError(clean, parsed)});

    ParsedMarkup result;
    Converter converter(result, max_elements);
    if (!converter.Convert(document, result.nodes, 0)) {
        return std::unexpected(MarkupError{MarkupError::Kind::kTooManyElements,
                                           "more than " + std::to_string(max_elements) + " elements"});
    }
    return result;
}

String MarkupPlainText(std::string_view markup, std::size_t max_bytes, bool& cut)
{
    constexpr std::string_view kBlockTags[] = {"p", "br", "div", "li", "ul", "ol", "h1", "h2", "h3", "h4",
                                       "h5", "h6", "pre", "blockquote", "hr", "tr", "table"};
    // Bounds the work on long markup: at most four source bytes are read for each byte of text
    // wanted.
    const std::string_view source = markup.substr(0, std::min(markup.size(), 4 * max_bytes));
    String text;
    // Breaks never double and never lead the text, so "<p>a</p><p>b</p>" gives "a", one line break
    // and "b", although four tags ask for one.
    const auto line_break = [&] {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
    };
    std::size_t at = 0;
    // Runs until the text is longer than max_bytes, not merely full, so that the length test below
    // can tell an exact fit from a cut.
    while (at < source.size() && text.size() <= max_bytes) {
        const std::string_view rest = source.substr(at);
        if (rest[0] != '<') {
            const std::size_t end = std::min(rest.find('<'), rest.size());
            text += DecodeEntities(rest.substr(0, end));
            at += end;
        } else if (rest.starts_with("<!--")) {
            // The search starts behind the opening "<!--", whose own dashes must not serve as the
            // end in "<!-->". An unclosed comment swallows the rest.
            const std::size_t end = rest.find("-->", 4);
            at = end == std::string_view::npos ? source.size() : at + end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t end = std::min(rest.find("]]>", 9), rest.size());
            text += rest.substr(9, end - 9);
            at = end == rest.size() ? source.size() : at + end + 3;
        } else {
            // A tag runs to the first '>' outside a quoted attribute value.
            std::size_t end = 1;
            // `quote` holds the open quote character or 0, so the '>' within title="x>y" does not
            // end the tag. In an unclosed tag `end` stops at rest.size().
            for (char quote = 0; end < rest.size(); ++end) {
                const char c = rest[end];
                if (quote != 0)
                    quote = c == quote ? char(0) : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            const std::string_view inside = rest.substr(1, end - 1);
            const std::size_t name_start = inside.starts_with('/') ? 1 : 0;
            // Stops at a slash as well, so "<br/>" yields "br"; for "</p>" the name starts after
            // the slash.
            const std::size_t name_end = std::min(inside.find_first_of(" \t\r\n/>", name_start), inside.size());
            const String name = ToLowerAscii(inside.substr(name_start, name_end - name_start));
            if (std::ranges::find(kBlockTags, std::string_view(name)) != std::end(kBlockTags))
                line_break();
            at += std::min(end + 1, rest.size());
        }
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    String clean = SanitizeUtf8(text);
    // Text left unread behind the source limit counts as cut, even when the text gathered so far
    // fits.
    const bool longer = clean.size() > max_bytes || source.size() < markup.size();
    if (longer) {
        std::size_t size = std::min(clean.size(), max_bytes);
        // Steps back while the first byte left out is a UTF-8 continuation byte, so no character
        // is split. With "aé" (61 C3 A9) and max_bytes 2, byte 2 is A9, so the size drops to 1 and
        // "a" remains.
        while (size > 0 && size < clean.size() && (static_cast<unsigned char>(clean[size]) & 0xC0) == 0x80)
            --size;
        clean.resize(size);
        // Added after the cut, so the result can be four bytes longer than max_bytes.
        clean += " \xE2\x80\xA6"; // " …"
    }
    cut = longer;
    return clean;
}

} // namespace Rml::Detail
