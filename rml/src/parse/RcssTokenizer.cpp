/*
 * Cuts text into parts, words and function calls without copying: the results are views into the
 * caller's text, which must outlive them. A scanner takes characters in order and tells which
 * stand outside quotes and brackets; both splitters and the search start a fresh one per call. The
 * function reader counts parentheses itself, since it must know where the first one closes.
 */
#include "parse/RcssTokenizer.h"

namespace Rml::Detail {

bool IsRcssSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsRcssNameChar(char c)
{
    // The cast matters where `char` is signed: bytes from 0x80 up would be negative and fail the
    // comparison.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
           || static_cast<unsigned char>(c) >= 0x80;
}

// Only narrows the view, so the result still points into the same text; ReadDeclaration relies on
// this to compute an offset.
std::string_view TrimRcss(std::string_view text)
{
    while (!text.empty() && IsRcssSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsRcssSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

/** Walks a text keeping track of quotes and bracket depth. */
class Scanner {
public:
    /** Takes in the character at `i`; returns whether it stands at top level (outside quotes and
        brackets) once the brackets it opens or closes are counted. */
    bool Step(char c)
    {
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
            return false;
        }
        if (c == '"' || c == '\'') {
            m_quote = c;
            return false;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++m_depth;
            return false;
        }
        // Bracket kinds are not told apart. A closing bracket at depth 0 falls through and counts
        // as top level, which lets FindRcssTopLevel find it: in `f(a(b)c)`, searching for ')' from
        // 2 gives 7.
        if ((c == ')' || c == ']' || c == '}') && m_depth > 0) {
            --m_depth;
            return false;
        }
        return m_depth == 0;
    }

private:
    // The quote character still open, or 0.
    char m_quote = 0;
    int m_depth = 0;
};

} // namespace

Vector<std::string_view> SplitRcssList(std::string_view text, char separator)
{
    Vector<std::string_view> parts;
    if (TrimRcss(text).empty())
        return parts;
    Scanner scanner;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Step comes first in the condition because the scanner must see every character,
        // separator or not.
        if (scanner.Step(text[i]) && text[i] == separator) {
            parts.push_back(TrimRcss(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    // After a trailing separator this adds an empty part: `a,` gives `a` and an empty one.
    parts.push_back(TrimRcss(text.substr(start)));
    return parts;
}

Vector<std::string_view> SplitRcssWords(std::string_view text)
{
    Vector<std::string_view> words;
    Scanner scanner;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool top_level = scanner.Step(text[i]);
        // Runs of spaces add no empty words, as `start` is npos after the first. Spaces inside
        // brackets or quotes do not split.
        if (top_level && IsRcssSpace(text[i])) {
            if (start != std::string_view::npos)
                words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

std::optional<RcssFunction> ParseRcssFunction(std::string_view text)
{
    text = TrimRcss(text);
    const std::size_t open = text.find('(');
    // The order of the tests matters: an empty text has no '(' and is refused before `back()` is
    // called.
    if (open == 0 || open == std::string_view::npos || text.back() != ')')
        return std::nullopt;
    const std::string_view name = text.substr(0, open);
    for (const char c : name) {
        if (!IsRcssNameChar(c))
            return std::nullopt;
    }
    // The parenthesis that closes the first one must be the last character.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            // In `a(1) b(2)` the depth is back at 0 at offset 3, before the last character, so the
            // text is refused.
            ++depth;
        } else if (c == ')' && --depth == 0 && i + 1 != text.size()) {
            return std::nullopt;
        }
    }
    if (depth != 0 || quote)
        return std::nullopt;
    // The 2 stands for both parentheses: `f(1)` has size 4 and `open` 1, leaving one character;
    // `f()` leaves none.
    return RcssFunction{name, TrimRcss(text.substr(open + 1, text.size() - open - 2))};
}

std::string_view UnquoteRcss(std::string_view text)
{
    // Only the two ends are compared, so spaces around the quotes must be trimmed first. The size
    // test keeps a lone quote from matching itself.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

std::size_t FindRcssTopLevel(std::string_view text, char wanted, std::size_t from)
{
    // Quotes and depth count from `from`, which must therefore lie outside quotes.
    Scanner scanner;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (scanner.Step(text[i]) && text[i] == wanted)
            return i;
    }
    return std::string_view::npos;
}

} // namespace Rml::Detail
