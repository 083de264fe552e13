/*
 * Pins the exact output of the text helpers: rates, sizes and import progress as text, ASCII case
 * folding and ordering, whitespace and length limits, path shortening and Base64. The tests share
 * no state, so they can run in any order. Case tables are walked in a loop where a trace or
 * message names the failing row, and the EXPECT macros let the later rows still run. Many rows sit
 * in pairs on both sides of a boundary, so changing one of them usually means that a rule of the
 * helper has moved.
 */
#include "util/text/Base64.h"
#include "util/text/Formatters.h"
#include "util/text/StringHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

using namespace velk::util::text;
using velk::model::Bytes;
using velk::model::BytesPerSecond;
using velk::model::ImportState;

TEST(FormattersTest, TransferRatesAndSizes)
{
    // The input is in bytes, the output in bits with decimal units: 12345 bytes are 98760 bits,
    // shown as 98.8 kbps. The unit changes once the value would round to 1.0 of the next one: 118
    // bytes are 944 bits and stay in bps, 119 are 952 and become 1.0 kbps. Beyond P there is no
    // larger unit, so the number itself grows.
    struct RateCase {
        std::int64_t bytesPerSecond;
        const char* expected;
    };
    for (const auto& [rate, expected] : std::initializer_list<RateCase>{
             {0, "0 bps"},
             {118, "944 bps"},
             {119, "1.0 kbps"},
             {12345, "98.8 kbps"},
             {125000, "1.0 Mbps"},
             {1'000'000'000'000'000'000, "8000.0 Pbps"},
             {std::numeric_limits<std::int64_t>::max(), "73787.0 Pbps"}, // bits past 64 bits, no overflow
         }) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(formatTransferRate(BytesPerSecond{rate}), expected);
    }

    // Sizes use steps of 1024 and change unit at about 0.95 of the next one: 972 / 1024 is 0.949
    // and stays in bytes, 973 / 1024 is 0.9502 and becomes 1.0 KB. The precision does not move
    // that boundary, as 973 with two digits gives 0.95 KB while 972 with three stays 972 B. A
    // negative precision acts like 0, and plain bytes never show decimals.
    struct SizeCase {
        std::int64_t bytes;
        std::int64_t precision;
        const char* expected;
    };
    for (const auto& [bytes, precision, expected] : std::initializer_list<SizeCase>{
             {0, 1, "0 B"},
             {972, 1, "972 B"},
             {973, 1, "1.0 KB"},
             {1500, 1, "1.5 KB"},
             {1048576, 1, "1.0 MB"},
             {std::numeric_limits<std::int64_t>::max(), 1, "8192.0 PB"},
             {-5, 1, "-5 B"},
             {1500, 0, "1 KB"},
             {1500, -3, "1 KB"},
             {973, 2, "0.95 KB"},
             {972, 3, "972 B"},
         }) {
        SCOPED_TRACE(testing::Message() << bytes << " precision " << precision);
        EXPECT_EQ(formatBytes(Bytes{bytes}, precision), expected);
    }
}

// Every phase counts against one figure, the product's size as its card shows it (the install
// size); only when that is not known, the archives' size.
TEST(FormattersTest, BytesOfTotalCountTheInstallSizeInEveryPhase)
{
    // The one state is changed step by step, so each expectation depends on the assignments before
    // it. Half of the install size, 1048576 bytes, is 512.0 KB; the download size of 2048 must not
    // show up while the install size is known.
    ImportState state;
    state.downloadSize = Bytes{2048};
    state.installSize = Bytes{1048576};
    state.progress = 0.5;
    for (const auto phase : {ImportState::Phase::kWaiting, ImportState::Phase::kPaused, ImportState::Phase::kDownloading,
                             ImportState::Phase::kDownloadingAndInstalling}) {
        state.phase = phase;
        EXPECT_EQ(formatBytesOfTotal(state), "512.0 KB / 1.0 MB");
    }
    // An install size of 0 means unknown: the total falls back to 2048 bytes, and half of it is
    // 1.0 KB.
    state.installSize = Bytes{0};
    EXPECT_EQ(formatBytesOfTotal(state), "1.0 KB / 2.0 KB");
    state.installSize = Bytes{1048576};
    state.phase = ImportState::Phase::kInstalling;
    EXPECT_EQ(formatBytesOfTotal(state), "512.0 KB / 1.0 MB");
    state.progress = 0.0;
    EXPECT_EQ(formatBytesOfTotal(state), "0 B / 1.0 MB");
    // A progress that is not a number must count as nothing done and must not reach the conversion
    // to a whole byte count.
    state.progress = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(formatBytesOfTotal(state), "0 B / 1.0 MB");
}

TEST(StringHelpersTest, CaseInsensitiveComparison)
{
    EXPECT_LT(compareCaseInsensitive("abc", "ABD"), 0);
    EXPECT_EQ(compareCaseInsensitive("Abc", "aBC"), 0);
    // A text that is a prefix of the other sorts first, and here the result is exactly -1 or 1,
    // not merely a sign.
    EXPECT_EQ(compareCaseInsensitive("ab", "abc"), -1);
    EXPECT_EQ(compareCaseInsensitive("abc", "ab"), 1);
    EXPECT_EQ(compareCaseInsensitive("", ""), 0);
    // A null pointer is accepted and sorts before "a", as an empty text would.
    EXPECT_EQ(compareCaseInsensitive(nullptr, "a"), -1);
    // Bytes outside A..Z compare unsigned: '_' (95) sorts after 'A' but before 'a' mapped (97).
    EXPECT_LT(compareCaseInsensitive("_", "a"), 0);
    // The first byte, 0xC3, is 195 unsigned and so lies above 'z' (122); compared as a signed char
    // it would be negative and sort first.
    EXPECT_GT(compareCaseInsensitive("\xc3\xa9", "z"), 0);
    // A comparison by raw bytes would give the opposite answer, since 'B' (66) is below 'a' (97).
    EXPECT_TRUE(lessCaseInsensitive("apple", "Banana"));
    EXPECT_FALSE(lessCaseInsensitive("Banana", "apple"));

    // The order folded once is the order of a stable sort by lessCaseInsensitive, equal texts
    // (in any case) in their first order, a zero byte ending a text.
    const std::vector<std::string> texts{"Data/b", "data/B", "Data/_x", "data/a", "DATA/A", "Data", "",
                                         "\xc3\xa9", "z", "Data/[", std::string("ab\0z", 4), "ab", "Ab\x7f"};
    // Indices are sorted instead of the texts, so equal texts stay distinguishable and their order
    // can be checked. The result is 6, 10, 11, 12, 5, 9, 2, 3, 4, 0, 1, 8, 7: for example "data/a"
    // (3) stays before "DATA/A" (4), and '[' (91) and '_' (95) both come before 'a' (97).
    std::vector<std::uint32_t> expected(texts.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::ranges::stable_sort(expected, [&](auto a, auto b) { return lessCaseInsensitive(texts[a], texts[b]); });
    // The views point into `texts`, which has to outlive them.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    EXPECT_EQ(caseInsensitiveOrder(views), expected);
}

TEST(StringHelpersTest, ByteHelpers)
{
    // Control bytes are those below the space, plus 0x7F. The byte 0xC3 must not count as one,
    // though it is negative where char is signed.
    EXPECT_TRUE(isControlClassic('\n'));
    EXPECT_TRUE(isControlClassic('\x7f'));
    EXPECT_FALSE(isControlClassic(' '));
    EXPECT_FALSE(isControlClassic('\xc3'));
    EXPECT_TRUE(isDoubleSpace(' ', ' '));
    EXPECT_FALSE(isDoubleSpace(' ', '\t'));
    EXPECT_EQ(toLowerCopy("AbC-\xc3\x89Z"), "abc-\xc3\x89z");
    EXPECT_TRUE(equalsIgnoringCase("Bearer", "bEARER"));
    // The lengths must match as well; a trailing space is enough to make the texts differ.
    EXPECT_FALSE(equalsIgnoringCase("Bearer", "Bearer "));
    EXPECT_FALSE(equalsIgnoringCase("\xc3\x89", "\xc3\xa9")); // only ASCII letters fold
    EXPECT_TRUE(startsWithIgnoringCase("basic abc", "Basic "));
    // A text shorter than the prefix is no match, even when all of it agrees.
    EXPECT_FALSE(startsWithIgnoringCase("Bas", "Basic"));
}

TEST(StringHelpersTest, CollapseWhitespace)
{
    // Runs of ASCII whitespace, including \v, \f and \r, become one space, and those at either end
    // vanish, so a text of nothing but tabs becomes empty. The no-break space C2 A0 is not ASCII
    // whitespace and is kept.
    struct Case {
        const char* input;
        const char* expected;
    };
    for (const auto& [input, expected] : std::initializer_list<Case>{
             {"  a \t\n b  ", "a b"},
             {"\t\t", ""},
             {"", ""},
             {"a\v\f\rb", "a b"},
             {"one  two", "one two"},
             {"x\xc2\xa0y", "x\xc2\xa0y"}, // bytes from 128 up stay
         }) {
        SCOPED_TRACE(input);
        EXPECT_EQ(collapseWhitespace(input), expected);
    }
}

TEST(StringHelpersTest, TruncateTextCountsCharactersAndReplacesInvalidSequences)
{
    std::string twoByte;
    for (int i = 0; i < 300; ++i)
        twoByte += "\xc3\xa9";
    // The limit is 255 characters, not bytes: 300 two-byte characters are cut to 255, which take
    // 510 bytes.
    const auto truncated = truncateText(twoByte);
    EXPECT_EQ(truncated.size(), 510u);

    EXPECT_EQ(truncateText(std::string_view{}), "");
    EXPECT_EQ(truncateText(std::string(300, 'a')), std::string(255, 'a'));

    // U+FFFD in UTF-8, three bytes long.
    const std::string replacement = "\xef\xbf\xbd";
    struct Case {
        std::string input;
        std::string expected;
    };
    // A sequence that starts well but breaks off gives one replacement for all its bytes, while
    // bytes that cannot start or continue a character are replaced one by one. The literal "a\xff"
    // "b" is split because 'b' is a hex digit and would otherwise be read as part of the escape.
    for (const auto& [input, expected] : std::initializer_list<Case>{
             {"a\xff" "b", "a" + replacement + "b"},           // invalid byte
             {"\xc3", replacement},                             // truncated sequence at the end
             {"\xe2\x82" "x", replacement + "x"},               // truncated sequence, one replacement
             {"\xc0\xaf", replacement + replacement},           // overlong lead, stray continuation
             {"\xed\xa0\x80", replacement + replacement + replacement}, // surrogate
             {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},          // valid four-byte character
         }) {
        // The inputs hold invalid UTF-8, so the trace shows them in escaped form.
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(truncateText(input), expected);
    }

    // An invalid sequence counts as one character of the 255.
    std::string mixed(254, 'a');
    // The text now has 256 characters, so the first bad byte becomes the 255th and the second is
    // dropped.
    mixed += "\xff\xff";
    EXPECT_EQ(truncateText(mixed), std::string(254, 'a') + replacement);
}

// A path too long for its line keeps its root and first folder and as many of its last names as
// fit, cut between names in the middle; a last name too long on its own keeps its end.
TEST(StringHelpersTest, ShortenPathInMiddleKeepsTheLastFolders)
{
    struct Case {
        const char* name;
        std::string path;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"fits", "/home/ann/Content/Product", 40, "/home/ann/Content/Product"},
        {"exactly fits", "/home/ann/Content/Product", 25, "/home/ann/Content/Product"},
        {"the last two names", "/home/ann/some/deep/folders/Content/Product", 30, "/home/\u2026/Content/Product"},
        {"the last name only", "/home/ann/some/deep/folders/Content/Product", 20, "/home/\u2026/Product"},
        {"without the head", "/home/ann/some/deep/folders/Content/Product", 12, "\u2026/Product"},
        {"a last name too long", "/home/ann/VeryLongProductName", 10, "\u2026oductName"},
        {"backslashes", "C:\\Users\\ann\\Documents\\Tovlin\\Northwind Market\\Product", 32,
         "C:\\\u2026\\Northwind Market\\Product"},
        {"characters, not bytes", "/h\u00e9/\u00e9\u00e9\u00e9\u00e9\u00e9/\u00e9\u00e9\u00e9/\u00e9\u00e9\u00e9", 12,
         "/h\u00e9/\u2026/\u00e9\u00e9\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortenPathInMiddle(c.path, c.limit), c.expected);
    }
}

TEST(Base64Test, EncodesAndDecodesInBothAlphabets)
{
    // The standard form is padded with '=', the URL form is not. FB FF splits into the digits 62,
    // 63 and 60, and the first two are '+' and '/' in one alphabet, '-' and '_' in the other.
    // `bytes` is a view with its own length because one row begins with a zero byte.
    struct Case {
        std::string_view bytes;
        const char* standard;
        const char* url;
    };
    // The test vectors of RFC 4648, and bytes whose digits differ between the alphabets.
    for (const auto& [bytes, standard, url] : std::initializer_list<Case>{
             {"", "", ""},
             {"f", "Zg==", "Zg"},
             {"fo", "Zm8=", "Zm8"},
             {"foo", "Zm9v", "Zm9v"},
             {"foob", "Zm9vYg==", "Zm9vYg"},
             {"fooba", "Zm9vYmE=", "Zm9vYmE"},
             {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
             {"\xfb\xff", "+/8=", "-_8"},
             {std::string_view("\0\xfe\xff\x3e", 4), "AP7/Pg==", "AP7_Pg"},
         }) {
        SCOPED_TRACE(standard);
        EXPECT_EQ(base64Encode(bytes), standard);
        EXPECT_EQ(base64UrlEncode(bytes), url);
        EXPECT_EQ(base64Decode(standard), std::string(bytes));
    }
    // Decoding is strict and gives nothing for short padding, a digit after padding, a lone digit
    // (6 bits, less than a byte), digits of the URL alphabet, spaces, or data that follows
    // complete padding.
    for (const char* invalid : {"Zg=", "Zg=a", "Z===", "-_8=", "Zm 9", "=Zm9", "Zg==Zg=="})
        EXPECT_EQ(base64Decode(invalid), std::nullopt) << invalid;
}
