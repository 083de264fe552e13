/*
 * Runs tables of byte strings through the functions that sanitise, validate, count, decode, encode
 * and split UTF-8. The first test ties four of them together by requiring that they agree on one
 * input. Broken input is treated in two ways: sanitising turns a whole bad sequence into one
 * replacement character, while the boundary search steps over its bytes one at a time.
 */
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Rml::Detail;

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
    // Counted after replacement, so a bad sequence adds one: "a\x80z" has 3.
    std::size_t code_points;
};

TEST(Utf8, ReplacesEachInvalidSequenceWithOneReplacementCharacter)
{
    // U+FFFD in UTF-8.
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
        // Text is valid exactly when sanitising leaves it unchanged, so the table needs no column
        // for this.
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
    // Surrogates and values above 0x10FFFF have no UTF-8 form and come out as the replacement
    // character.
    EXPECT_EQ(EncodeUtf8(Rml::Character(0xD800)), "\xEF\xBF\xBD");
    EXPECT_EQ(EncodeUtf8(Rml::Character(0x110000)), "\xEF\xBF\xBD");
    EXPECT_EQ(DecodeUtf8("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u32string{U'a', U'\u00E9', U'\U0001F600'}));
}

// Text is cut only between characters: never inside a code point, before a combining mark or
// joiner, after a zero-width joiner, or between the two regional indicators of a flag.
TEST(Utf8, CharacterBoundariesKeepCodePointsAndTheirMarksWhole)
{
    struct Case {
        const char* name;
        std::string text;
        // Byte offsets, including 0 and the length of the text, so empty text has the single
        // boundary 0. In "ae\xCC\x81z" the two-byte mark stays with the e, which gives 0, 1, 4, 5.
        // Two flags are four indicators of 4 bytes each and may be cut only at 8.
        std::vector<std::size_t> boundaries;
    };
    const Case cases[] = {
        {"empty", "", {0}},
        {"ascii", "ab", {0, 1, 2}},
        {"multibyte", "a\xC3\xA9\xE2\x82\xAC", {0, 1, 3, 6}},
        {"four bytes", "\xF0\x9F\x98\x80z", {0, 4, 5}},
        {"combining acute", "ae\xCC\x81z", {0, 1, 4, 5}},
        {"two marks", "e\xCC\x81\xCC\xA3z", {0, 5, 6}},
        {"variation selector", "\xE2\x9D\xA4\xEF\xB8\x8Fz", {0, 6, 7}},
        {"skin tone", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBDz", {0, 8, 9}},
        {"zero-width joiner", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBBz", {0, 11, 12}},
        {"two flags", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", {0, 8, 16}},
        {"a mark first", "\xCC\x81" "a", {0, 2, 3}},
        {"invalid bytes", "a\xFF\x80" "b", {0, 1, 2, 3, 4}},
        {"truncated sequence", "a\xE2\x82", {0, 1, 2, 3}},
    };
    // Shared by all cases, so CharacterBoundaries must replace what the previous case left in it.
    std::vector<std::size_t> boundaries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharacterBoundaries(c.text, boundaries);
        EXPECT_EQ(boundaries, c.boundaries);
    }
}

} // namespace
