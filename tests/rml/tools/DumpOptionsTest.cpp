/*
 * Tests how the dump tool's command line is parsed, without running the tool. Accepted lines are
 * checked field by field, including the defaults of options left out; refused ones must give an
 * error with some text, whose wording is left open.
 */
#include "DumpOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rml::Tools::DumpMode;
using Rml::Tools::ParseDumpOptions;

// Lets a test write its arguments as a braced list. The views point at string literals, so they
// stay valid after the vector is gone.
std::expected<Rml::Tools::DumpOptions, std::string> Parse(std::vector<std::string_view> arguments)
{
    return ParseDumpOptions(arguments);
}

TEST(DumpOptions, ReadsModesFontTimesAndRoot)
{
    const auto layout = Parse({"tests/rml/golden/inline_wrap.rml"});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->mode, DumpMode::kLayout);
    EXPECT_EQ(layout->document, "tests/rml/golden/inline_wrap.rml");
    EXPECT_FALSE(layout->font);
    EXPECT_TRUE(layout->times.empty());

    // Options may stand before and after the document, in any order.
    const auto stepped = Parse({"--at", "0,0.225,0.45", "--font", "inter.ttf", "slide.rml", "--draw"});
    ASSERT_TRUE(stepped);
    EXPECT_EQ(stepped->mode, DumpMode::kDraw);
    EXPECT_EQ(stepped->times, (std::vector{0.0, 0.225, 0.45}));
    EXPECT_EQ(stepped->font, "inter.ttf");
    EXPECT_FALSE(stepped->root);

    const auto rooted = Parse({"--root", "src/resources", "src/resources/gui/alert.rml"});
    ASSERT_TRUE(rooted);
    EXPECT_EQ(rooted->root, "src/resources");
    EXPECT_EQ(rooted->document, "src/resources/gui/alert.rml");

    // Repeating one mode is allowed; two different modes are refused in the test below.
    EXPECT_EQ(Parse({"--tree", "--tree", "a.rml"})->mode, DumpMode::kTree);
}

TEST(DumpOptions, RefusesWhatItCannotRun)
{
    // Covers a missing or second document, conflicting modes, an unknown option, options without
    // their value, and bad time lists: not a number, an empty entry, going backwards, or negative.
    const std::vector<std::vector<std::string_view>> wrong = {
        {},
        {"--tree"},
        {"a.rml", "b.rml"},
        {"--tree", "--style", "a.rml"},
        {"--bogus", "a.rml"},
        {"a.rml", "--font"},
        {"a.rml", "--root"},
        {"--at", "0,x", "a.rml"},
        {"--at", "0,,1", "a.rml"},
        {"--at", "0.5,0.2", "a.rml"},
        {"--at", "-1", "a.rml"},
        {"--at", "nan", "a.rml"},
    };
    for (const auto& arguments : wrong) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto options = ParseDumpOptions(arguments);
        ASSERT_FALSE(options);
        EXPECT_FALSE(options.error().empty());
    }
}

} // namespace
