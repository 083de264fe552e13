#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::util::text {

/** Compares two zero-terminated texts byte by byte, 'A'..'Z' read as 'a'..'z'. Negative, 0 or
    positive; a text that is a prefix of the other is less (-1, or +1 the other way round). A null
    pointer counts as the empty text. */
[[nodiscard]] int compareCaseInsensitive(const char* a, const char* b) noexcept;

/** Whether compareCaseInsensitive of the two texts is negative. */
[[nodiscard]] bool lessCaseInsensitive(const std::string& a, const std::string& b) noexcept;

/** The order in which a stable sort by lessCaseInsensitive puts the texts, as indexes into
    `texts`: each text is case-folded once instead of at every comparison. */
[[nodiscard]] std::vector<std::uint32_t> caseInsensitiveOrder(std::span<const std::string_view> texts);
/** caseInsensitiveOrder for texts already folded by foldInPlace. */
[[nodiscard]] std::vector<std::uint32_t> foldedTextOrder(std::span<const std::string_view> folded);

/** Whether the byte is a control character in the classic locale (0..31 and 127). */
[[nodiscard]] bool isControlClassic(char c) noexcept;

/** Whether both bytes are the blank ' '. */
[[nodiscard]] bool isDoubleSpace(char a, char b) noexcept;

/** White space (classic locale) becomes blanks, runs of blanks become one, and leading and
    trailing blanks are removed. Bytes from 128 up are left alone. */
[[nodiscard]] std::string collapseWhitespace(std::string text);

/** The first 255 characters (code points) of a UTF-8 text. Each invalid sequence becomes
    U+FFFD and counts as one character. Never throws. */
[[nodiscard]] std::string truncateText(std::string_view text);

/** The text with 'A'..'Z' mapped to 'a'..'z'; every other byte unchanged. */
[[nodiscard]] std::string toLowerCopy(std::string text);

/** Maps 'A'..'Z' to 'a'..'z' in place; every other byte unchanged. */
void foldInPlace(std::span<char> text) noexcept;

/** Whether the texts are equal with 'A'..'Z' read as 'a'..'z'. */
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

/** Whether the text begins with the prefix, 'A'..'Z' read as 'a'..'z'. */
[[nodiscard]] bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept;

/** A path cut in the middle to at most `maxCharacters` characters (code points): its root and
    first folder, then "…", then as many of its last names as fit, each whole; the last name alone
    is cut at its start when even it does not fit. '/' and '\\' both separate names. A path that
    fits is returned as it is. */
[[nodiscard]] std::string shortenPathInMiddle(std::string_view path, std::size_t maxCharacters);

/** The value of a hexadecimal digit ('0'..'9', 'a'..'f', 'A'..'F'), or -1 for any other byte. */
[[nodiscard]] int hexDigitValue(char c) noexcept;

} // namespace velk::util::text
