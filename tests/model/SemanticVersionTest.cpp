/*
 * Checks how version texts become three 16-bit numbers, how the results compare and how they are
 * written back.
 */
#include "model/SemanticVersion.h"

#include <gtest/gtest.h>

using velk::model::details::formatVersion;
using velk::model::details::parseSemanticVersion;
using velk::model::details::SemanticVersion;

TEST(SemanticVersionTest, ParsesTextsAsTheBackendWritesThem)
{
    struct Case {
        const char* text;
        std::optional<SemanticVersion> expected;
    };
    // Three integers from 0 to 65535 are needed. Blanks and a plus before a number pass, and what
    // follows the third number is ignored, so "1.2.3-rc1" equals "1.2.3"; 70000, -1 or an empty
    // part give no version.
    for (const auto& [text, expected] : std::initializer_list<Case>{
             {"1.2.3", SemanticVersion::make(1, 2, 3)},
             {"1.2", std::nullopt},
             {"1.2.x", std::nullopt},
             {"1.2.3-rc1", SemanticVersion::make(1, 2, 3)},
             {"1.2.3.4", SemanticVersion::make(1, 2, 3)},
             {" 1. +2.3", SemanticVersion::make(1, 2, 3)},
             {"1..3", std::nullopt},
             {"1.70000.0", std::nullopt},
             {"1.-1.0", std::nullopt},
             {"65535.65535.65535", SemanticVersion::make(65535, 65535, 65535)},
             {"99999999999.0.0", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseSemanticVersion(text), expected);
    }
}

TEST(SemanticVersionTest, OrdersByMajorMinorPatchAndFormats)
{
    // Parts compare as numbers: 2 is below 10, though "1.10.0" sorts first as text.
    EXPECT_LT(*parseSemanticVersion("1.2.3"), *parseSemanticVersion("1.10.0"));
    EXPECT_LT(*parseSemanticVersion("1.65535.65535"), *parseSemanticVersion("2.0.0"));
    EXPECT_EQ(formatVersion(SemanticVersion{}), "0.0.0");
    EXPECT_EQ(formatVersion(SemanticVersion::make(10, 0, 7)), "10.0.7");
}
