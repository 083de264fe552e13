/*
 * Compares, sorts, cleans and shortens text held as UTF-8 bytes. Case folding touches ASCII
 * letters only and works byte by byte, so the comparisons and the sort orders built on it agree
 * with each other and ignore the locale. Truncation decodes and re-encodes each code point, which
 * also replaces malformed input, whereas path shortening only counts and cuts at character starts.
 * The functions share constants but no mutable state.
 */
#include "util/text/StringHelpers.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

namespace velk::util::text {

namespace {

// Counted in code points, so the truncated text can take up to four times as many bytes.
constexpr std::size_t kMaxCharacters = 255;
constexpr char32_t kReplacementCharacter = 0xFFFD;

// Bytes from 0x80 up pass through unchanged, so folding keeps both the length and the validity of
// UTF-8 text.
constexpr unsigned char toLowerAscii(unsigned char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

constexpr bool isClassicSpace(unsigned char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** Decodes one code point at position; an invalid sequence (its maximal valid prefix, at least
    one byte) gives U+FFFD. Advances position past what was read. */
char32_t decodeOne(std::string_view text, std::size_t& position) noexcept
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(position++);
    if (lead < 0x80)
        return lead;

    std::size_t length = 0;
    char32_t codePoint = 0;
    // These bounds apply to the second byte only, where some lead bytes allow a narrower range;
    // later bytes use the full 0x80 to 0xBF.
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall to the last branch together with
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        if (lead == 0xE0)
            lowest = 0xA0; // overlong
        if (lead == 0xED)
            highest = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        if (lead == 0xF0)
            lowest = 0x90; // overlong
        if (lead == 0xF4)
            highest = 0x8F; // above U+10FFFF
    } else {
        return kReplacementCharacter;
    }

    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    for (std::size_t i = 1; i < length; ++i) {
        if (position >= text.size())
            return kReplacementCharacter;
        const unsigned char next = byteAt(position);
        const unsigned char low = (i == 1) ? lowest : 0x80;
        const unsigned char high = (i == 1) ? highest : 0xBF;
        if (next < low || next > high)
            return kReplacementCharacter; // the offending byte starts the next sequence
        codePoint = (codePoint << 6) | (next & 0x3Fu);
        ++position;
    }
    return codePoint;
}

// Expects a code point of at most U+10FFFF, which decodeOne guarantees. The range picks the
// length: 0x20AC is below 0x10000 and becomes the three bytes E2 82 AC.
void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

} // namespace

// Walks both texts until the folded bytes differ or both end, with null read as empty text. The
// sign carries the order: "a" against "B" gives 97 - 98 = -1.
int compareCaseInsensitive(const char* a, const char* b) noexcept
{
    const char* left = a != nullptr ? a : "";
    const char* right = b != nullptr ? b : "";
    for (;; ++left, ++right) {
        const auto x = static_cast<unsigned char>(*left);
        const auto y = static_cast<unsigned char>(*right);
        if (x == 0 && y == 0)
            return 0;
        if (x == y)
            continue;
        const auto lowerX = toLowerAscii(x);
        const auto lowerY = toLowerAscii(y);
        if (lowerX == lowerY)
            continue;
        // A text that ends first sorts first, so "ab" comes before "abc".
        if (x == 0)
            return -1;
        if (y == 0)
            return 1;
        return static_cast<int>(lowerX) - static_cast<int>(lowerY);
    }
}

bool lessCaseInsensitive(const std::string& a, const std::string& b) noexcept
{
    // Texts that differ only in case are equivalent here, so an ordered container using this as
    // its comparator keeps just one of them as a key.
    return compareCaseInsensitive(a.c_str(), b.c_str()) < 0;
}

// Folds copies of the texts once up front instead of on every comparison, then sorts indices. The
// texts "b", "A", "a" give 1, 2, 0: equal keys keep their input order.
std::vector<std::uint32_t> caseInsensitiveOrder(std::span<const std::string_view> texts)
{
    // Every folded text in one buffer; a text ends at its first zero byte, as for the comparison.
    std::string folded;
    // Offsets rather than views, because the buffer may reallocate while it grows; the views are
    // made once it is complete.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(texts.size());
    for (const auto text : texts) {
        // Without a zero byte find returns npos, and the minimum is then the full size.
        const auto length = std::min(text.find('\0'), text.size());
        spans.emplace_back(folded.size(), length);
        folded.append(text.substr(0, length));
        foldInPlace(std::span(folded).subspan(folded.size() - length));
    }
    std::vector<std::string_view> keys;
    keys.reserve(spans.size());
    for (const auto& [start, length] : spans)
        keys.push_back(std::string_view(folded).substr(start, length));
    return foldedTextOrder(keys);
}

// Expects texts already folded, as by foldInPlace; with raw text, capitals would sort before all
// small letters. The result holds indices into the input.
std::vector<std::uint32_t> foldedTextOrder(std::span<const std::string_view> folded)
{
    // A text ends at its first zero byte, as for the comparison.
    std::vector<std::string_view> keys;
    keys.reserve(folded.size());
    for (const auto text : folded)
        keys.push_back(text.substr(0, std::min(text.find('\0'), text.size())));
    std::vector<std::uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    // string_view compares bytes unsigned, as compareCaseInsensitive does, a prefix first.
    std::ranges::stable_sort(order, {}, [&](std::uint32_t index) { return keys[index]; });
    return order;
}

bool isControlClassic(char c) noexcept
{
    // Where char is signed, bytes of multi-byte characters would be negative and pass the test
    // below 32 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

bool isDoubleSpace(char a, char b) noexcept
{
    return a == ' ' && b == ' ';
}

std::string collapseWhitespace(std::string text)
{
    // Turning every kind of whitespace into a space first lets the next step merge mixed runs:
    // "a\t\n b" becomes "a   b" and then "a b".
    std::ranges::replace_if(text, [](char c) { return isClassicSpace(static_cast<unsigned char>(c)); }, ' ');
    const auto last = std::unique(text.begin(), text.end(), isDoubleSpace);
    text.erase(last, text.end());
    // After merging, at most one space is left at either end, so removing one is enough. Text of
    // spaces only is empty after this, hence the second empty check.
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    return text;
}

std::string truncateText(std::string_view text)
{
    std::string result;
    if (text.data() == nullptr || text.empty())
        return result;
    // Only a starting capacity: a malformed byte grows to the three bytes of the replacement
    // character, and the string then expands as needed.
    result.reserve(std::min(text.size(), kMaxCharacters * 4));
    std::size_t position = 0;
    // Counting whole decoded code points means the cut cannot fall inside a character.
    for (std::size_t count = 0; count < kMaxCharacters && position < text.size(); ++count)
        appendUtf8(result, decodeOne(text, position));
    return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    // Texts of different length are unequal, and a zero byte is compared like any other, unlike in
    // compareCaseInsensitive.
    return std::ranges::equal(a, b, [](char x, char y) {
        return toLowerAscii(static_cast<unsigned char>(x)) == toLowerAscii(static_cast<unsigned char>(y));
    });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept
{
    // The size test comes first so that a text shorter than the prefix fails; an empty prefix
    // matches every text.
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void foldInPlace(std::span<char> text) noexcept
{
    for (char& c : text)
        c = static_cast<char>(toLowerAscii(static_cast<unsigned char>(c)));
}

std::string toLowerCopy(std::string text)
{
    foldInPlace(text);
    return text;
}

namespace {

// One character for the length limit, though three bytes in UTF-8.
constexpr std::string_view kEllipsis = "\u2026";

/** Characters (code points) of a UTF-8 text: bytes that do not continue a sequence. */
std::size_t countCharacters(std::string_view text) noexcept
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool isPathSeparator(char c) noexcept
{
    return c == '/' || c == '\\';
}

/** The end of the last `count` characters of a UTF-8 text, as an offset from its start. */
std::size_t lastCharactersOffset(std::string_view text, std::size_t count) noexcept
{
    // Steps back from the end and counts a character only at its first byte, so the offset does
    // not split a sequence. A count above the text's length gives 0.
    std::size_t offset = text.size();
    for (std::size_t kept = 0; offset > 0 && kept < count;) {
        --offset;
        if ((static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80)
            ++kept;
    }
    return offset;
}

} // namespace

// Keeps the root with the first name and as many whole last names as fit, with an ellipsis between
// them. For "/home/user/docs/file.txt" and a limit of 16, the head "/home/" (6), the ellipsis (1)
// and "/file.txt" (9) fit exactly, giving "/home/…/file.txt"; a limit of 21 also keeps "docs".
std::string shortenPathInMiddle(std::string_view path, std::size_t maxCharacters)
{
    if (countCharacters(path) <= maxCharacters)
        return std::string(path);
    const std::size_t ellipsis = countCharacters(kEllipsis);
    // The root (separators, a drive, a share) and the first name after it stay at the front.
    std::size_t headEnd = 0;
    while (headEnd < path.size() && isPathSeparator(path[headEnd]))
        ++headEnd;
    const auto nextSeparator = [&](std::size_t from) {
        while (from < path.size() && !isPathSeparator(path[from]))
            ++from;
        return from;
    };
    headEnd = nextSeparator(headEnd);
    if (headEnd < path.size())
        ++headEnd; // with its separator
    // The last names, whole, as many as fit after the head and the ellipsis.
    std::size_t tailStart = path.size();
    // Trailing separators are passed over first, so the last name of "a/b/" is "b/" and not empty.
    while (tailStart > 0 && isPathSeparator(path[tailStart - 1]))
        --tailStart;
    while (tailStart > 0 && !isPathSeparator(path[tailStart - 1]))
        --tailStart;
    // The kept names are written with the separator before them.
    const auto fits = [&](std::string_view head, std::size_t from) {
        // The test for from > 0 guards the subtraction after it: a name at the very start has no
        // separator before it.
        return from > 0 && countCharacters(head) + ellipsis + countCharacters(path.substr(from - 1)) <= maxCharacters;
    };
    // The minimum keeps the head from overlapping the last name in a path with few names.
    std::string_view head = path.substr(0, std::min(headEnd, tailStart));
    // The head is given up before the last name is cut.
    if (!fits(head, tailStart))
        head = {};
    if (!fits(head, tailStart)) {
        // Even the last name is too long: its end stays.
        const std::size_t room = maxCharacters > ellipsis ? maxCharacters - ellipsis : 0;
        return std::string(kEllipsis) + std::string(path.substr(lastCharactersOffset(path, room)));
    }
    // Earlier names join while they fit and stay after the head.
    for (;;) {
        // tailStart is at least 1 here because fits accepted it, so the subtraction cannot wrap.
        // Each round moves it towards the front, which ends the loop.
        std::size_t earlier = tailStart - 1;
        while (earlier > 0 && !isPathSeparator(path[earlier - 1]))
            --earlier;
        // Stopping at the head leaves something for the ellipsis to stand for; with an empty head,
        // the very first name is never joined.
        if (earlier <= head.size() || !fits(head, earlier))
            break;
        tailStart = earlier;
    }
    return std::string(head) + std::string(kEllipsis) + std::string(path.substr(tailStart - 1));
}

} // namespace velk::util::text
