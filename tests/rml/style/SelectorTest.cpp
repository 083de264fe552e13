// Selectors: what each kind matches, what is refused, and the order of the cascade (specificity,
// then source order; the built-in sheet below the document's), and the lists of an element's
// selector features.

#include "style/CompiledStyleSheet.h"
#include "style/Selector.h"
#include "style/StyleFixture.h"

#include <gtest/gtest.h>

namespace Rml::Testing {
namespace {

class Selectors : public StyleFixture {
protected:
    void SetUp() override
    {
        StyleFixture::SetUp();
        ASSERT_TRUE(LoadStyled("", R"(<div id="a" class="x y" data-k="v" open="">)"
                                   R"(<span id="b" class="z"><p id="c" class="x"/></span>)"
                                   R"(</div>)"
                                   R"(<div id="d"><span id="e" class="z"/></div>)"));
        ById("b")->SetPseudoClass("hover", true);
        ById("e")->SetPseudoClass("checked", true);
    }

    /** The ids of the elements the selector list matches, in document order. */
    String Matching(const char* text)
    {
        const auto selectors = Detail::ParseSelectorList(text);
        if (!selectors)
            return "refused: " + selectors.error();
        String ids;
        for (const char* id : {"doc", "a", "b", "c", "d", "e"}) {
            for (const Detail::ComplexSelector& selector : *selectors) {
                if (Detail::MatchesSelector(selector, *ById(id))) {
                    ids += (ids.empty() ? "" : " ") + String(id);
                    break;
                }
            }
        }
        return ids;
    }
};

TEST_F(Selectors, EachKindMatchesWhatCssWouldMatch)
{
    struct Case {
        const char* selector;
        const char* ids;
    };
    const Case cases[] = {
        {"*", "doc a b c d e"},
        {"div", "a d"},
        {"DIV", "a d"},
        {"body", "doc"},
        {".x", "a c"},
        {".x.y", "a"},
        {".y.x.z", ""},
        {"#b", "b"},
        {"span#b.z", "b"},
        {"p#b", ""},
        {"[open]", "a"},
        {"[OPEN]", "a"},
        {"[data-k=v]", "a"},
        {"[data-k='v']", "a"},
        {"[data-k=\"v\"]", "a"},
        {"[data-k=w]", ""},
        {"[missing]", ""},
        {":hover", "b"},
        {"span:checked", "e"},
        {".z:hover:checked", ""},
        {"div span", "b e"},
        {"div p", "c"},
        {"div > p", ""},
        {"span > p", "c"},
        {"span>p", "c"},
        {"body > div", "a d"},
        {"#a .x", "c"},
        {".x .x", "c"},
        {"#doc div span p", "c"},
        {"div > span > p", "c"},
        {"[open] :hover > .x", "c"},
        {"div span, #d", "b d e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(Matching(c.selector), c.ids);
    }
}

TEST_F(Selectors, UnsupportedOrMalformedSelectorsAreRefusedWithTheReason)
{
    struct Case {
        const char* selector;
        const char* reason;
    };
    const Case cases[] = {
        {"a + b", "combinator '+'"},
        {"a ~ b", "combinator '~'"},
        {"p::before", "pseudo-elements"},
        {":not(.x)", "':not()' is not supported"},
        {"li:nth-child(2)", "':nth-child()' is not supported"},
        {"li:first-child", "':first-child' is not supported"},
        {"[a^=b]", "operator '^='"},
        {"[a", "not closed"},
        {"a >", "without a selector after it"},
        {".", "without a name"},
        {"#a#b", "two ids"},
        {"a,,b", "empty selector"},
        {"a, b ! c", "unexpected '!'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const String result = Matching(c.selector);
        EXPECT_EQ(result.rfind("refused: ", 0), 0u) << result;
        EXPECT_NE(result.find(c.reason), String::npos) << result;
    }
}

TEST_F(Selectors, SpecificityCountsIdsThenClassesAttributesAndPseudoClassesThenTypes)
{
    struct Case {
        const char* selector;
        int specificity;
    };
    const Case cases[] = {
        {"*", 0},
        {"div", 1},
        {"div span", 2},
        {".a", 1000},
        {"[open]", 1000},
        {":hover", 1000},
        {"div.a[open]:hover", 3001},
        {"#a", 1000000},
        {"#a .b > span", 1001001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const auto selectors = Detail::ParseSelectorList(c.selector);
        ASSERT_TRUE(selectors);
        EXPECT_EQ(selectors->front().specificity, c.specificity);
    }
}

class Cascade : public StyleFixture {};

TEST_F(Cascade, HigherSpecificityWinsThenTheLaterRule)
{
    struct Case {
        const char* rules;
        const char* z_index;
    };
    const Case cases[] = {
        {".c1 { z-index: 1 } div { z-index: 2 }", "1"},
        {"div { z-index: 2 } div { z-index: 3 }", "3"},
        {"div { z-index: 2 } div { }", "2"},
        {"#t { z-index: 1 } .c1.c2 { z-index: 2 }", "1"},
        {".c1.c2 { z-index: 1 } .c2 { z-index: 2 }", "1"},
        {"body div { z-index: 1 } .c1 { z-index: 2 }", "2"},
        {"div.c1 { z-index: 1 } .c1.c2 { z-index: 2 }", "2"},
        {"[id] { z-index: 1 } div { z-index: 2 }", "1"},
        {"div:active { z-index: 1 } div { z-index: 2 }", "2"},
        {".c2, .c1 { z-index: 1 } .c1 { z-index: 2 }", "2"},
        {".c1 { z-index: 1 } div, .c2 { z-index: 2 }", "2"},
        {".c1 { z-index: 1; z-index: 4 }", "4"},
        {".c1 { z-index: 1; z-index: bad }", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        ASSERT_TRUE(LoadStyled(c.rules, R"(<div id="t" class="c1 c2"/>)"));
        EXPECT_EQ(Local(ById("t"), "z-index"), c.z_index);
    }
}

TEST_F(Cascade, TheDocumentsSheetsWinOverTheBuiltInSheetWhateverTheirSpecificity)
{
    // The built-in sheet gives body "display: block" and progress "inline-block".
    ASSERT_TRUE(LoadStyled("* { display: flex }", R"(<progress id="p"/>)"));
    EXPECT_EQ(document->GetComputedValues().display(), Style::Display::Flex);
    EXPECT_EQ(ById("p")->GetComputedValues().display(), Style::Display::Flex);
    ASSERT_TRUE(LoadStyled("", R"(<progress id="p"/><span id="s"/>)"));
    EXPECT_EQ(document->GetComputedValues().display(), Style::Display::Block);
    EXPECT_EQ(ById("p")->GetComputedValues().display(), Style::Display::InlineBlock);
    EXPECT_EQ(ById("s")->GetComputedValues().display(), Style::Display::Inline);
}

TEST_F(Cascade, SheetsApplyInLinkOrderAndLaterKeyframesOfOneNameWin)
{
    files.Add("default.rcss", "div { color: red; z-index: 1 } @keyframes k { from { left: 1px } to { left: 2px } }");
    files.Add("app.rcss", "div { color: blue } @keyframes k { to { left: 3px } }");
    document = context->LoadDocumentFromMemory(R"(<rml><head><link type="text/rcss" href="default.rcss"/>)"
                                               R"(<link type="text/rcss" href="app.rcss"/></head>)"
                                               R"(<body><div id="d"/></body></rml>)",
                                               "doc.rml");
    ASSERT_TRUE(document);
    context->Update();
    Element* div = ById("d");
    EXPECT_EQ(Local(div, "color"), "#0000ffff");
    EXPECT_EQ(Local(div, "z-index"), "1");
    const Detail::KeyframesRule* keyframes = Detail::FindKeyframes(*div, "k");
    ASSERT_NE(keyframes, nullptr);
    ASSERT_EQ(keyframes->keyframes.size(), 1u);
    EXPECT_EQ(keyframes->keyframes[0].time, 1.f);
    EXPECT_EQ(keyframes->keyframes[0].properties.Get(PropertyId::Left)->ToString(), "3px");
    EXPECT_TRUE(keyframes->properties.Contains(PropertyId::Left));
    EXPECT_EQ(Detail::FindKeyframes(*div, "none"), nullptr);
}

TEST(FeatureLists, KeepTheirFeaturesInPlaceOrOnTheHeapThroughCopiesAndMoves)
{
    using Detail::FeatureList;
    const auto read = [](const FeatureList& list) {
        StringList features;
        for (FeatureList::Reader reader(list); !reader.Done(); reader.Advance())
            features.emplace_back(reader.Current());
        return features;
    };
    // Encoded: each feature's length (one byte below 128) and its text, in place up to 15 bytes.
    const StringList cases[] = {
        {},
        {".a"},
        {".abcdefghijklm"},           // 15 bytes: the last that fit in place
        {".abcdefghijklmn"},          // 16 bytes
        {"#id", ".card", ":hover"},   // 17 bytes in three
        {".row", String(300, 'p')},   // a length of two bytes
    };
    for (const StringList& features : cases) {
        SCOPED_TRACE(features.empty() ? String("none") : features.back().substr(0, 20));
        const FeatureList list(features);
        EXPECT_EQ(read(list), features);
        FeatureList copy(list);
        EXPECT_EQ(copy, list);
        EXPECT_EQ(read(copy), features);
        FeatureList moved(std::move(copy));
        EXPECT_EQ(read(moved), features);
        EXPECT_EQ(read(copy), StringList()); // NOLINT(bugprone-use-after-move): a moved-from list is empty
        for (const StringList& other : cases) {
            FeatureList assigned(other);
            EXPECT_EQ(assigned == list, other == features);
            assigned = list;
            EXPECT_EQ(read(assigned), features);
            FeatureList target(other);
            target = std::move(assigned);
            EXPECT_EQ(read(target), features);
        }
        FeatureList self(features);
        const FeatureList& alias = self;
        self = alias;
        EXPECT_EQ(read(self), features);
    }
}

} // namespace
} // namespace Rml::Testing
