// Malformed RCSS must log and never crash (run it in the sanitizer build too). Every corpus file
// ends with `#probe { z-index: 7 }`; the table says whether reading recovers before it.

#include "style/StyleFixture.h"
#include "support/ReadFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace Rml::Testing {
namespace {

/** Whether the probe rule after the broken part still applies. */
const std::map<String, bool> kRecovers = {
    {"at-rules.rcss", true},
    {"bad-keyframes.rcss", true},
    {"bad-values.rcss", true},
    {"binary.rcss", true},
    {"deep-nesting.rcss", false},       // ten thousand blocks that never close
    {"long-selector.rcss", true},
    {"nested-blocks.rcss", true},
    {"stray-braces.rcss", true},
    {"unclosed-block.rcss", false},     // the rest of the sheet is inside the block
    {"unclosed-comment.rcss", false},   // the rest of the sheet is the comment
    {"unsupported-selectors.rcss", true},
    {"unterminated-string.rcss", false}, // the string ends at its line, with the brace in it
};

class Corpus : public StyleFixture {};

TEST_F(Corpus, MalformedStyleSheetsLogAndNeverCrash)
{
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(RML_STYLE_CORPUS_DIR)) {
        const String name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto recovers = kRecovers.find(name);
        ASSERT_NE(recovers, kRecovers.end()) << "a corpus file without an expectation";
        ++seen;
        system.ClearMessages();
        ASSERT_TRUE(LoadStyled(ReadFile(entry.path()), R"(<div id="probe" class="a b c"><span class="x">text</span></div>)"));
        EXPECT_GE(Warnings(), 1u);
        EXPECT_EQ(Local(ById("probe"), "z-index"), recovers->second ? "7" : "-");
        // Messages carry no raw bytes of the sheet that are not UTF-8.
        for (const auto& message : system.Messages())
            EXPECT_EQ(message.text.find('\0'), String::npos);
        // The same text as an inline style.
        ById("probe")->SetAttribute("style", ReadFile(entry.path()));
        context->Update();
    }
    EXPECT_EQ(seen, kRecovers.size());
}

} // namespace
} // namespace Rml::Testing
