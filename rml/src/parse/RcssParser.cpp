/*
 * Turns sheet text into rules, keyframes and declarations held as owned strings, leaving selectors
 * and values uninterpreted. A reader cleans the text once and blanks its comments; after that the
 * text is fixed and the steps work on offsets into it. The block readers stay within the bounds
 * they are given, warn about what they skip, and return the offset where reading goes on, which
 * lies past their start, so the loops over them end. An unclosed comment is reported last, once
 * the reading is done.
 */
#include "parse/RcssParser.h"

#include "parse/Markup.h"
#include "parse/RcssTokenizer.h"

#include "Rml/Log.h"

#include <algorithm>

namespace Rml::Detail {

// Lengths are counted in bytes: a text over 60 keeps at most 57 and gains the three dots.
String ShortenForMessage(std::string_view text)
{
    text = TrimRcss(text);
    if (text.size() <= 60)
        return String(text);
    // Cut at a character boundary, so the message stays valid UTF-8.
    std::size_t cut = 57;
    // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at 56,
    // byte 57 is such a byte, so the cut moves back to 56 and the whole character is dropped.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return String(text.substr(0, cut)) + "...";
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

/** Reads one sheet (or one inline style) and warns about what it skips. */
class RcssReader {
public:
    // Stores a reference to `source` and the bare pointer `kind`, so both must outlive the reader.
    RcssReader(std::string_view text, const String& source, const char* kind) : m_source(source), m_kind(kind)
    {
        // Invalid UTF-8 and NUL become U+FFFD first, so nothing malformed reaches names, values or messages.
        m_text = StripComments(CleanMarkupText(text));
        // Offsets are taken from the stripped text, the one all later offsets refer to.
        for (std::size_t at = m_text.find('\n'); at != npos; at = m_text.find('\n', at + 1))
            m_lineBreaks.push_back(at);
    }

    RcssSheet ReadSheet()
    {
        RcssSheet sheet;
        std::size_t pos = 0;
        while ((pos = SkipSpace(pos, m_text.size())) < m_text.size()) {
            if (m_text[pos] == '@') {
                pos = ReadAtRule(pos, sheet);
            } else if (m_text[pos] == '}') {
                Warn(pos, "an unexpected '}' was ignored");
                ++pos;
            } else {
                pos = ReadBlock(pos, m_text.size(), sheet.rules);
            }
        }
        return sheet;
    }

    // The whole text counts as the inside of a block, so no surrounding braces are expected.
    Vector<RcssDeclaration> ReadInline() { return ReadDeclarations(0, m_text.size()); }

    void WarnAboutUnclosedComment()
    {
        if (m_unclosedComment != npos)
            Warn(m_unclosedComment, "a comment is not closed; the rest of the text was ignored");
    }

private:
    /** The text with comments replaced by spaces (their newlines kept, so lines still count). */
    String StripComments(std::string_view text)
    {
        String result(text);
        char quote = 0;
        for (std::size_t i = 0; i < result.size(); ++i) {
            const char c = result[i];
            if (quote) {
                // A line feed ends a quoted stretch even without its closing quote. FindStop
                // follows the same rule, so both agree on what is quoted.
                if (c == quote || c == '\n')
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
                continue;
            }
            if (c != '/' || i + 1 >= result.size() || result[i + 1] != '*')
                continue;
            // The search starts after the opening pair, so the star of that pair cannot serve for
            // the closing one as well.
            const std::size_t close = result.find("*/", i + 2);
            const std::size_t end = close == String::npos ? result.size() : close + 2;
            if (close == String::npos)
                m_unclosedComment = i;
            // Blanking in place keeps the length, so offsets stay true, and words on both sides of
            // a comment stay separate.
            for (std::size_t j = i; j < end; ++j) {
                if (result[j] != '\n')
                    result[j] = ' ';
            }
            // The loop's own increment then lands on `end`, the first character after the comment.
            i = end - 1;
        }
        return result;
    }

    /** The line of an offset, found among the line breaks, so reading out of order costs no more. */
    int LineAt(std::size_t offset) const
    {
        return 1 + int(std::ranges::lower_bound(m_lineBreaks, offset) - m_lineBreaks.begin());
    }

    void Warn(std::size_t at, const String& what)
    {
        Log::Message(Log::LT_WARNING, "%s '%s', line %d: %s.", m_kind, m_source.c_str(), LineAt(at), what.c_str());
    }

    std::size_t SkipSpace(std::size_t pos, std::size_t end) const
    {
        while (pos < end && IsRcssSpace(m_text[pos]))
            ++pos;
        return pos;
    }

    /** The first of `stops` at or after `pos` (before `end`) outside quotes, or npos. */
    std::size_t FindStop(std::size_t pos, std::size_t end, std::string_view stops) const
    {
        // Brackets are not tracked here, so a ';' inside parentheses stops this search, unlike
        // that of FindRcssTopLevel.
        char quote = 0;
        for (std::size_t i = pos; i < end; ++i) {
            const char c = m_text[i];
            if (quote) {
                if (c == quote || c == '\n')
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (stops.find(c) != npos) {
                return i;
            }
        }
        return npos;
    }

    /** The '}' closing the block opened at `open`, or npos. */
    std::size_t BlockEnd(std::size_t open, std::size_t end) const
    {
        // `open` must be the offset of the '{' itself, which brings the depth to 1. For `{a{b}c}`
        // the depth goes 1, 2, 1, 0 and the last brace is returned.
        int depth = 0;
        for (std::size_t i = open; i < end; i = i + 1) {
            // Each search starts at `open` or just after a brace found outside quotes, so starting
            // with no open quote is right.
            i = FindStop(i, end, "{}");
            if (i == npos)
                return npos;
            depth += m_text[i] == '{' ? 1 : -1;
            if (depth == 0)
                return i;
        }
        return npos;
    }

    /** Reads `selectors { declarations }` from `pos`; returns where reading goes on. */
    std::size_t ReadBlock(std::size_t pos, std::size_t end, Vector<RcssRule>& rules)
    {
        // Stopping at ';' and '}' too keeps a stray piece from swallowing the next rule: in `x; p
        // {}` only `x;` is skipped and reading goes on behind it.
        const std::size_t open = FindStop(pos, end, "{};");
        if (open == npos) {
            Warn(pos, "'" + ShortenForMessage(m_text.substr(pos, end - pos)) + "' has no declaration block and was ignored");
            return end;
        }
        if (m_text[open] != '{') {
            Warn(pos, "expected '{' after '" + ShortenForMessage(m_text.substr(pos, open - pos)) + "'; it was ignored");
            return open + 1;
        }
        std::size_t close = BlockEnd(open, end);
        if (close == npos) {
            Warn(open, "a block is not closed at the end of the sheet");
            // What the open block holds is still read; the `std::min` at the return keeps the
            // offset from passing the end.
            close = end;
        }
        const std::string_view selectors = TrimRcss(std::string_view(m_text).substr(pos, open - pos));
        // The callers skip space first, so `pos` is on the first character of the selectors and
        // the rule gets their line, not that of the brace.
        if (selectors.empty())
            Warn(pos, "a declaration block without selectors was ignored");
        else
            rules.push_back({String(selectors), ReadDeclarations(open + 1, close), LineAt(pos)});
        return std::min(close + 1, end);
    }

    std::size_t ReadAtRule(std::size_t pos, RcssSheet& sheet)
    {
        std::size_t name_end = pos + 1;
        while (name_end < m_text.size() && IsRcssNameChar(m_text[name_end]))
            ++name_end;
        // Lower-cased, so `@KeyFrames` matches too; the name of the keyframes themselves keeps its
        // case.
        const String name = ToLowerAscii(std::string_view(m_text).substr(pos + 1, name_end - pos - 1));
        const std::size_t stop = FindStop(name_end, m_text.size(), "{;}");
        if (name != "keyframes" || stop == npos || m_text[stop] != '{') {
            if (name == "keyframes")
                Warn(pos, "@keyframes without a block was ignored");
            else
                Warn(pos, "the at-rule '@" + name + "' is not supported and was ignored");
            if (stop == npos)
                return m_text.size();
            if (m_text[stop] != '{')
                return stop + 1;
            // The whole block goes, nested rules included; otherwise the rules inside it would
            // enter the sheet as plain ones.
            const std::size_t close = BlockEnd(stop, m_text.size());
            return close == npos ? m_text.size() : close + 1;
        }

        std::size_t close = BlockEnd(stop, m_text.size());
        if (close == npos) {
            Warn(stop, "a block is not closed at the end of the sheet");
            close = m_text.size();
        }
        const std::string_view header = std::string_view(m_text).substr(name_end, stop - name_end);
        // The name may be bare or quoted, but what is left must be name characters only: `"fade
        // in"` is refused for its space.
        const std::string_view keyframes_name = UnquoteRcss(TrimRcss(header));
        const bool valid_name = !keyframes_name.empty() && std::ranges::all_of(keyframes_name, IsRcssNameChar);
        if (!valid_name) {
            Warn(pos, "@keyframes needs a name; '" + ShortenForMessage(keyframes_name) + "' was ignored");
            return std::min(close + 1, m_text.size());
        }
        RcssKeyframes keyframes{String(keyframes_name), {}, LineAt(pos)};
        std::size_t inner = stop + 1;
        // The closing brace of the @keyframes bounds the inner blocks, so a faulty one cannot read
        // on into the rules after it.
        while ((inner = SkipSpace(inner, close)) < close)
            inner = ReadBlock(inner, close, keyframes.keyframes);
        sheet.keyframes.push_back(std::move(keyframes));
        return std::min(close + 1, m_text.size());
    }

    Vector<RcssDeclaration> ReadDeclarations(std::size_t begin, std::size_t end)
    {
        Vector<RcssDeclaration> declarations;
        const std::string_view body = std::string_view(m_text).substr(begin, end - begin);
        std::size_t start = 0;
        // With `<=`, a body ending in ';' gives one last empty piece, which ReadDeclaration drops.
        // For `a:b;` the starts are 0 and 4, then 5 ends the loop.
        while (start <= body.size()) {
            // Semicolons in quotes or brackets do not split, as in `url(a;b)`. Braces count as
            // brackets: `q { x: y; } z: 1` is one piece, refused as a whole because `q { x` is no
            // property name.
            std::size_t semicolon = FindRcssTopLevel(body, ';', start);
            if (semicolon == npos)
                semicolon = body.size();
            ReadDeclaration(body.substr(start, semicolon - start), begin + start, declarations);
            start = semicolon + 1;
        }
        return declarations;
    }

    void ReadDeclaration(std::string_view text, std::size_t offset, Vector<RcssDeclaration>& out)
    {
        const std::string_view trimmed = TrimRcss(text);
        if (trimmed.empty())
            return;
        // `trimmed` points into `text`, so the difference is the number of leading spaces. Adding
        // it gives the line of the name, not of the preceding ';'.
        offset += std::size_t(trimmed.data() - text.data());
        // The first colon splits; later ones stay in the value.
        const std::size_t colon = trimmed.find(':');
        if (colon == npos) {
            Warn(offset, "'" + ShortenForMessage(trimmed) + "' is not a declaration (no ':') and was ignored");
            return;
        }
        const std::string_view name = TrimRcss(trimmed.substr(0, colon));
        std::string_view value = TrimRcss(trimmed.substr(colon + 1));
        if (name.empty() || !std::ranges::all_of(name, IsRcssNameChar)) {
            Warn(offset, "'" + ShortenForMessage(name) + "' is not a property name; the declaration was ignored");
            return;
        }
        if (value.find_first_of("{}") != npos) {
            Warn(offset, "the value of '" + String(name) + "' holds a brace and was ignored");
            return;
        }
        // Only a '!' outside quotes and brackets counts, and it costs the whole declaration, not
        // just the suffix.
        if (const std::size_t bang = FindRcssTopLevel(value, '!'); bang != npos) {
            Warn(offset, "'!" + ShortenForMessage(value.substr(bang + 1)) + "' is not supported; the declaration of '"
                             + String(name) + "' was ignored");
            return;
        }
        if (value.empty()) {
            Warn(offset, "'" + String(name) + "' has no value and was ignored");
            return;
        }
        // The strings are copies, so they outlive the reader's text. Repeated names are all kept,
        // in source order.
        out.push_back({ToLowerAscii(name), String(value), LineAt(offset)});
    }

    const String& m_source;
    // The words that open each warning, before the quoted source name.
    const char* m_kind;
    String m_text;
    /** Where a comment opens that never closes, or npos. */
    std::size_t m_unclosedComment = npos;
    /** The offsets of the text's line feeds, ascending. */
    Vector<std::size_t> m_lineBreaks;
};

} // namespace

RcssSheet ParseRcss(std::string_view text, const String& source)
{
    RcssReader reader(text, source, "Style sheet");
    RcssSheet sheet = reader.ReadSheet();
    reader.WarnAboutUnclosedComment();
    return sheet;
}

Vector<RcssDeclaration> ParseRcssDeclarations(std::string_view text, const String& source)
{
    RcssReader reader(text, source, "Inline style of");
    Vector<RcssDeclaration> declarations = reader.ReadInline();
    reader.WarnAboutUnclosedComment();
    return declarations;
}

} // namespace Rml::Detail
