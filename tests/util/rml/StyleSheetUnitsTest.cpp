// Every size in the program's style sheets and in the inline styles of its documents is in `dp`
// (or relative: `em`, `%`): the host sets the engine's dp ratio to the display scale, and a size
// in an absolute unit would keep its physical size while every box around it grows.

#include "resources/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tovlin::test {
namespace {

/** A number followed by a unit that the display scale does not reach. */
const std::regex kAbsoluteSize(R"re((^|[^A-Za-z0-9_#.-])([0-9]*\.?[0-9]+)(px|pt|pc|in|cm|mm)\b)re");

/** Where in the program's sheets and inline styles a size has an absolute unit: "file: text". */
std::vector<std::string> absoluteSizes()
{
    static const std::regex inlineStyle(R"re(\bstyle\s*=\s*"([^"]*)")re");
    std::vector<std::string> found;
    const auto scan = [&found](std::string_view name, const std::string& text) {
        for (std::sregex_iterator it(text.begin(), text.end(), kAbsoluteSize), end; it != end; ++it)
            found.push_back(std::string(name) + ": " + (*it)[2].str() + (*it)[3].str());
    };
    for (const auto& resource : velk::resources::embeddedResources()) {
        const std::string_view name(resource.name, resource.nameLength);
        const std::string text(resource.data, resource.size);
        if (name.starts_with("css/") && name.ends_with(".rcss"))
            scan(name, text);
        else if (name.starts_with("gui/") && name.ends_with(".rml"))
            for (std::sregex_iterator it(text.begin(), text.end(), inlineStyle), end; it != end; ++it)
                scan(name, (*it)[1].str());
    }
    return found;
}

TEST(StyleSheetUnitsTest, TheSizePatternFindsAbsoluteUnitsOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"font-size: 14px;", true},   {"margin: 0 1.5pt;", true},  {"width: 2in;", true},
        {"font-size: 14dp;", false},  {"margin: 0.67em 0;", false}, {"width: 50%;", false},
        {"color: #10px00;", false},   {"src: icon-12px.svg;", false}};
    for (const auto& [text, absolute] : cases)
        EXPECT_EQ(std::regex_search(text, kAbsoluteSize), absolute) << text;
}

TEST(StyleSheetUnitsTest, EverySizeOfTheSheetsAndInlineStylesScalesWithTheDisplay)
{
    for (const auto& where : absoluteSizes())
        ADD_FAILURE() << where << " (use dp)";
}

} // namespace
} // namespace tovlin::test
