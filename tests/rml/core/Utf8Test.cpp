#include "core/Utf8.h"

#include <gtest/gtest.h>

namespace {

using namespace Rml::Detail;

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
    std::size_t code_points;
};

TEST(Utf8, ReplacesEachInvalidSequenceWithOneReplacementCharacter)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const SanitizeCase cases[] = {
        {"ascii", "abc", "abc", 3},
        {"valid multibyte", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", 7},
        {"lone continuation", "a\x80z", "a" + replacement + "z", 3},
        {"truncated at the end", "a\xE2\x82", "a" + replacement, 2},
        {"truncated before ascii", "\xE2\x82z", replacement + "z", 2},
        {"overlong slash", "\xC0\xAF", replacement, 1},
        {"surrogate", "\xED\xA0\x80", replacement, 1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacement, 1},
        {"invalid lead byte", "\xFF", replacement, 1},
        {"empty", "", "", 0},
    };
    for (const SanitizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SanitizeUtf8(c.input), c.expected);
        EXPECT_EQ(IsValidUtf8(c.input), c.input == c.expected);
        EXPECT_EQ(CountCodePoints(c.input), c.code_points);
        EXPECT_EQ(DecodeUtf8(c.input).size(), c.code_points);
    }
}

TEST(Utf8, EncodesCodePointsAndRefusesTheUnencodable)
{
    EXPECT_EQ(EncodeUtf8(Rml::Character('A')), "A");
    EXPECT_EQ(EncodeUtf8(Rml::Character(0xE9)), "\xC3\xA9");
    EXPECT_EQ(EncodeUtf8(Rml::Character(0x1F600)), "\xF0\x9F\x98\x80");
    EXPECT_EQ(EncodeUtf8(Rml::Character(0xD800)), "\xEF\xBF\xBD");
    EXPECT_EQ(EncodeUtf8(Rml::Character(0x110000)), "\xEF\xBF\xBD");
    EXPECT_EQ(DecodeUtf8("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u32string{U'a', U'\u00E9', U'\U0001F600'}));
}

} // namespace
