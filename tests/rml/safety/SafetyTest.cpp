/*
 * Checks that text and markup from outside the program become inert content of bounded size. The
 * fixture loads a host document with one linked template and a slot that holds old content. The
 * tests pass strings to the slot through SetInnerText, EscapeRml or SanitizeRml, or insert them
 * directly with SetInnerRML, then read back the tree, the text and the warnings. Byte and element
 * limits apply both to what SanitizeRml returns and to what SetInnerRML accepts, so the large
 * inputs are sized to cross a chosen limit.
 */
#include "dom/ElementData.h"
#include "dom/ElementText.h"
#include "parse/Markup.h"
#include "testing/HeadlessEngine.h"

#include "Rml/Debug.h"
#include "Rml/Markup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace Rml::Testing {
namespace {

/** An engine with one document holding an element "slot" to insert into. */
class Safety : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be added before the load, because the document's link is followed while it loads.
        engine.Files().Add("gui/row-template.rml",
                           R"rml(<template name="row"><head/><body><div class="row"><b/><i/></div></body></template>)rml");
        // The slot starts with a span, so content that wrongly survives an insertion shows up in
        // the comparisons.
        document = engine.Load(R"rml(<rml><head><link type="text/template" href="row-template.rml"/></head>)rml"
                               R"rml(<body id="host"><div id="slot"><span>old</span></div></body></rml>)rml",
                               "gui/host.rml");
        ASSERT_NE(document, nullptr);
        slot = document->GetElementById("slot");
    }
    // Shutdown's result is checked here, while the engine member still exists, so a problem it
    // reports fails the test that caused it.
    void TearDown() override { EXPECT_EQ(engine.Shutdown(), ""); }

    String Tree(const Element& element) const
    {
        std::ostringstream out;
        Debug::DumpTree(element, out);
        return out.str();
    }
    /** The text of the slot's only child, which must be a text node. */
    String OnlyText() const
    {
        // Returns a description instead of casting: the cast below is reached only for a text
        // node, and a failed comparison prints the tree that was found.
        if (slot->GetNumChildren() != 1 || !Detail::IsTextNode(*slot->GetFirstChild()))
            return "<not one text node: " + Tree(*slot) + ">";
        return static_cast<const Detail::ElementText*>(slot->GetFirstChild())->GetText();
    }
    std::size_t Warnings(std::string_view part) { return engine.System().CountMessages(Log::LT_WARNING, part); }

    HeadlessEngine engine;
    ElementDocument* document = nullptr;
    Element* slot = nullptr;
};

// Each entry must survive two routes unchanged: raw through SetInnerText, and escaped through
// SetInnerRML. The whitespace-only entry is the hard one for the second route, since plain
// whitespace in markup makes no node and EscapeRml has to keep it from being dropped.
const char* const kHostile[] = {
    "<b>x</b>&",
    "{{userEmail}}",
    "{{ it.name }} and {single}",
    "]]>",
    "<img src=\"/C:/x\">",
    "<template src=\"row\"></template>",
    "<!-- comment --> <?pi?> <!DOCTYPE x>",
    "&amp;nbsp; &#123; &lt;",
    "quotes \" and ' and `",
    "controls \x01\x02\x1b\x7f tab\tnew\nline\r\ncr\r",
    "  leading and trailing  ",
    " \t\n ", // whitespace alone
    "caf\xC3\xA9 \xF0\x9F\x98\x80",
};

TEST_F(Safety, InnerTextIsNeverParsed)
{
    for (const char* text : kHostile) {
        SCOPED_TRACE(text);
        slot->SetInnerText(text);
        EXPECT_EQ(OnlyText(), text);
    }
    // 0xFF is never valid in UTF-8, and 0xC3 needs a continuation byte that 0x28 is not. Each
    // becomes one U+FFFD, while 0x28 stays as the "(" it is.
    slot->SetInnerText("bad \xFF\xC3\x28 bytes");
    EXPECT_EQ(OnlyText(), "bad \xEF\xBF\xBD\xEF\xBF\xBD( bytes");
}

TEST_F(Safety, EscapedTextComesBackAsOneEqualTextNode)
{
    for (const char* text : kHostile) {
        SCOPED_TRACE(text);
        slot->SetInnerRML(EscapeRml(text));
        EXPECT_EQ(OnlyText(), text);
        // No character that delimits a tag, a {{ }} expression or a double-quoted value may be
        // left in escaped text.
        EXPECT_EQ(EscapeRml(text).find_first_of("<>{}\""), String::npos);
    }
    // Bytes that cannot be text come back as U+FFFD, as SetInnerText stores them.
    slot->SetInnerRML(EscapeRml(String("nul \0 and \xFF", 11)));
    // The input's explicit length of 11 matters: without it the string would end at the NUL, after
    // four characters.
    EXPECT_EQ(OnlyText(), "nul \xEF\xBF\xBD and \xEF\xBF\xBD");
    EXPECT_EQ(Warnings(""), 0u);
}

TEST_F(Safety, InsertedMarkupIsInert)
{
    // Only the inner div is left: the rml and body tags are unwrapped without passing class "x" to
    // the slot, and link, title, style and inline template vanish. The data- attributes and
    // {{userEmail}} stay as plain attributes and text. The two on... attributes, one in capitals,
    // are dropped and reported in one warning.
    slot->SetInnerRML(R"rml(<rml><head><link type="text/rcss" href="evil.rcss"/><title>t</title></head>)rml"
                      R"rml(<body class="x"><div data-if="secret" data-event-click="signOut()" onclick="signOut()" )rml"
                      R"rml(ONMOUSEOVER="x()">{{userEmail}}</div><style>div { display: none; }</style>)rml"
                      R"rml(<template name="inline"><body><b/></body></template><link href="y"/></body></rml>)rml");
    EXPECT_EQ(Tree(*slot), "div#slot\n"
                           "  div data-event-click=\"signOut()\" data-if=\"secret\"\n"
                           "    \"{{userEmail}}\"\n");
    EXPECT_EQ(Warnings("2 inline event handler attribute(s) were ignored"), 1u);
    EXPECT_TRUE(Detail::GetDocumentData(*document)->style_sheet_sources.empty());

    // <template src> names only templates that documents loaded.
    engine.Files().Add("gui/secret-template.rml", R"rml(<template name="secret"><body><b>secret</b></body></template>)rml");
    // Both files exist, but only "row" was linked by a document. The count at the end shows that
    // the secret file was not even requested.
    slot->SetInnerRML(R"rml(<template src="secret"/><template src="row"/>)rml");
    EXPECT_EQ(Tree(*slot), "div#slot\n"
                           "  div.row\n"
                           "    b\n"
                           "    i\n");
    EXPECT_EQ(Warnings("unknown template 'secret'"), 1u);
    EXPECT_EQ(std::ranges::count(engine.Files().RequestedPaths(), String("gui/secret-template.rml")), 0);
}

TEST(SanitizeRml, KeepsTheWhitelistWithoutAttributes)
{
    HeadlessEngine engine;
    // The cases show three fates for elements outside the whitelist: div and table tags go but
    // their text stays, an a becomes a span, and script, svg or iframe disappear with their
    // content. Input that is not well-formed is escaped whole into one paragraph, so "<b>" gives
    // "<p>&lt;b&gt;</p>".
    const struct {
        const char* xhtml;
        const char* sanitized;
    } cases[] = {
        {"<b>x</b>", "<b>x</b>"},
        {"<p class=\"c\" style=\"x\">text</p>", "<p>text</p>"},
        {"<div data-event-click=\"signOut()\">x</div>", "x"},
        {"<img src=\"/C:/x\"/>after", "after"},
        {"<!-- c -->", ""},
        {"<p>a<b>b</p>", "<p>&lt;p&gt;a&lt;b&gt;b&lt;/p&gt;</p>"},
        {"<b>", "<p>&lt;b&gt;</p>"},
        {"<h1>Title</h1>\n<ul><li><em>one</em></li><li><strong>two</strong></li></ul>",
         "<h1>Title</h1><ul><li><em>one</em></li><li><strong>two</strong></li></ul>"},
        {"<pre><code>a &lt; b {{x}}</code></pre>", "<pre><code>a &lt; b &#123;&#123;x&#125;&#125;</code></pre>"},
        {"line<br/>next<hr/>", "line<br/>next<hr/>"},
        {"<a href=\"https://x\">link</a>", "<span>link</span>"},
        {"<script>alert(1)</script><style>p{}</style><svg><g/></svg><input value=\"x\"/>", ""},
        {"<template src=\"row\"/><texteditor>t</texteditor><iframe>i</iframe><head><link/></head>", ""},
        {"<blockquote><i>q</i></blockquote><table><tr><td>cell</td></tr></table>",
         "<blockquote><i>q</i></blockquote>cell"},
        {"<?pi x?><!DOCTYPE html><P>Upper</P>", "<p>Upper</p>"},
        {"&nbsp;&copy;", "\xC2\xA0&amp;copy;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xhtml);
        EXPECT_EQ(SanitizeRml(c.xhtml), c.sanitized);
    }
    // Removing elements and attributes is normal work for the sanitizer and must not log a
    // warning.
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING), 0u);
}

/** The text of the element's text nodes, in document order. */
String AllText(const Element& element)
{
    if (Detail::IsTextNode(element))
        return static_cast<const Detail::ElementText&>(element).GetText();
    String text;
    // Pieces are joined without separators, so a heading "1.2" followed by a paragraph "{{" reads
    // "1.2{{".
    for (int i = 0; i < element.GetNumChildren(); ++i)
        text += AllText(*element.GetChild(i));
    return text;
}

TEST_F(Safety, SanitizedMarkupFitsOneFragmentCutAtAWholeCharacter)
{
    const String kEllipsis = " \xE2\x80\xA6";
    // 61,440 braces at six bytes each ("&#123;") make 368,640 bytes, beyond the limit of 262,144
    // although the source is far below it.
    const String braces(60 * 1024, '{');
    String paragraphs; // 3,000 paragraphs of quotes: each quote grows fivefold
    for (int i = 0; i < 3000; ++i)
        paragraphs += "<p>" + String(80, '\'') + "</p>";
    String euros; // a three-byte character beside a brace, so cuts fall at both
    // Each pair takes 3 + 6 = 9 bytes once escaped, so 40,000 pairs make 360,000 bytes and force a
    // cut.
    for (int i = 0; i < 40000; ++i)
        euros += "\xE2\x82\xAC{";
    String bolds; // over the element limit: kept as one paragraph of text
    // 4,097 elements are one too many, and the text alone escapes to 4,097 * 120 = 491,640 bytes,
    // so the paragraph that replaces them is cut as well.
    for (int i = 0; i < 4097; ++i)
        bolds += "<b>" + String(20, '{') + "</b>";
    String replaced; // invalid bytes grow threefold as U+FFFD
    for (int i = 0; i < 100 * 1024; ++i)
        replaced += "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        String xhtml;
        const char* first; // the tag of the first element the fragment makes
        String text;       // the text the fragment shows when nothing is cut
    };
    const Case cases[] = {
        {"braces after a heading", "<h1>1.2</h1>\n<p>" + braces + "</p><ul><li>a &amp; b</li></ul>", "h1",
         "1.2" + braces + "a & b"},
        {"paragraphs of quotes", paragraphs, "p", String(3000 * 80, '\'')},
        {"multi-byte text", "<p>" + euros + "</p>", "p", euros},
        {"invalid UTF-8", "<p>" + String(100 * 1024, '\xFF') + "</p>", "p", replaced},
        {"not well-formed", "<b>" + braces, "p", "<b>" + braces},
        {"over the byte limit", "<p>" + String(300 * 1024, '{') + "</p>", "p", String(300 * 1024, '{')},
        {"over the element limit", bolds, "p", String(4097 * 20, '{')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.System().ClearMessages();
        const String sanitized = SanitizeRml(c.xhtml);
        EXPECT_LE(sanitized.size(), Detail::kMaxFragmentBytes);
        // Cleaning replaces broken sequences, so a character cut in half would make the two sides
        // differ.
        EXPECT_EQ(Detail::CleanMarkupText(sanitized), sanitized); // no character cut in half
        EXPECT_EQ(Warnings("SanitizeRml: the escaped text exceeds the limit of 262144 bytes; it is cut there."), 1u);

        // The fragment keeps its markup, and its text is the notes' own up to the cut mark.
        engine.System().ClearMessages();
        slot->SetInnerRML(sanitized);
        // The sanitizer's output must pass SetInnerRML's own limits, or its markup would be lost
        // after all.
        EXPECT_EQ(Warnings("SetInnerRML"), 0u);
        ASSERT_GT(slot->GetNumChildren(), 0);
        EXPECT_EQ(slot->GetFirstChild()->GetTagName(), c.first);
        const String shown = AllText(*slot);
        // The min keeps the start of the printed tail from going below zero when the text is
        // shorter than 40 bytes.
        ASSERT_TRUE(shown.ends_with(kEllipsis)) << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 40));
        const String kept = shown.substr(0, shown.size() - kEllipsis.size());
        // Even an empty string would pass the prefix check below, so a minimum is needed. About
        // 262,144 / 6 = 43,690 escaped braces fit, which puts 40,000 just under the tightest case.
        EXPECT_GT(kept.size(), 40'000u);
        EXPECT_TRUE(c.text.starts_with(kept))
            << "differs at " << std::ranges::mismatch(kept, c.text).in1 - kept.begin();
    }

    // Text whose escaped form just fits is kept whole.
    engine.System().ClearMessages();
    // 7 is the length of "<p>" and "</p>" together, and 6 that of "&#123;". With the four bytes of
    // the cut mark reserved, (262,144 - 7 - 4) / 6 gives 43,688 braces and an output of 262,135
    // bytes.
    const std::size_t fitting = (Detail::kMaxFragmentBytes - 7 - kEllipsis.size()) / 6;
    String escaped;
    for (std::size_t i = 0; i < fitting; ++i)
        escaped += "&#123;";
    EXPECT_EQ(SanitizeRml("<p>" + String(fitting, '{') + "</p>"), "<p>" + escaped + "</p>");
    EXPECT_EQ(Warnings(""), 0u);
}

TEST_F(Safety, FragmentsOverTheLimitsShowTheirWholeOrVisiblyCutTextAndNeverTheOldContent)
{
    const String kEllipsis = " \xE2\x80\xA6";
    String many;
    String many_text;
    for (int i = 0; i < 4097; ++i) {
        // Each element takes 8 bytes, about 32 KiB in all, so only the element limit is crossed.
        // The changing digits reveal a lost or misplaced piece.
        many += "<b>" + std::to_string(i % 10) + "</b>";
        many_text += std::to_string(i % 10);
    }
    String rows; // 1,366 rows of three elements each: over the limit once templates are expanded
    // The source is short and holds only 1,366 tags; the limit is passed by the expansion to 1,366
    // * 3 = 4,098 elements.
    for (int i = 0; i < 1366; ++i)
        rows += "<template src=\"row\"/>";
    // Notes whose text (60 KiB) escaping makes six times longer.
    const String braces(60 * 1024, '{');
    const String escaped_notes = "<h1>1.2</h1><p>" + EscapeRml(braces) + "</p><ul><li>a &amp; b</li></ul>";
    // Guards the setup: the case is meaningful only if the escaped form is over the byte limit
    // while the text it shows is below it.
    ASSERT_GT(escaped_notes.size(), 256u * 1024u);
    struct Case {
        const char* name;
        String rml;
        String text; // the slot's only text node afterwards ("" for no children)
        const char* warning;
    };
    // In "bytes" the tags push the source over the limit, but the text is exactly 262,144 bytes
    // and stays whole. In "bytes cut" the text is cut at that size and the mark comes on top. The
    // rows contain no text, so the slot ends up empty. In the notes, line breaks stand where the
    // blocks met.
    const Case cases[] = {
        {"bytes", "<p>" + String(256 * 1024, 'x') + "</p>", String(256 * 1024, 'x'),
         "exceed the limit of 262144; its text is shown without markup."},
        {"bytes cut", "<p>" + String(300 * 1024, 'x') + "</p>", String(256 * 1024, 'x') + kEllipsis,
         "exceed the limit of 262144; its text is shown without markup, cut at the limit."},
        {"elements", many, many_text, "more than 4096 elements; its text is shown without markup."},
        {"templates", rows, "", "more than 4096 elements; its text is shown without markup."},
        {"escaped notes", escaped_notes, "1.2\n" + braces + "\na & b", "exceed the limit of 262144; its text is shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts known content back before each case; the warnings are cleared afterwards so that
        // only the oversized insertion is counted.
        slot->SetInnerRML("<span>old</span>");
        engine.System().ClearMessages();
        slot->SetInnerRML(c.rml);
        EXPECT_EQ(Warnings(c.warning), 1u);
        if (c.text.empty())
            EXPECT_EQ(Tree(*slot), "div#slot\n");
        else
            EXPECT_EQ(OnlyText(), c.text);
    }

    // Removes the last "<b>6</b>", which is 8 bytes long.
    many.resize(many.size() - 8); // 4,096 elements fit
    slot->SetInnerRML(many);
    EXPECT_EQ(slot->GetNumChildren(), 4096);

    // The sanitizer keeps the text of what it cannot reduce, escaped, within one fragment's bytes.
    engine.System().ClearMessages();
    // Unlike SetInnerRML, the sanitizer counts tags and mark within the limit: 7 + 262,133 + 4
    // makes exactly 262,144 bytes.
    EXPECT_EQ(SanitizeRml("<p>" + String(300 * 1024, 'x') + "&amp;</p>"),
              "<p>" + String(256 * 1024 - 7 - kEllipsis.size(), 'x') + kEllipsis + "</p>");
    // One more b inside a paragraph is over the element limit, so the text is kept without the b
    // tags and its "<" is escaped again. many_text still has 4,097 digits, hence the substr to
    // match the shortened markup.
    EXPECT_EQ(SanitizeRml("<p>" + many + "<b>&lt;</b></p>"), "<p>" + many_text.substr(0, 4096) + "&lt;</p>");
    EXPECT_EQ(Warnings("the text is kept without markup"), 2u);
}

} // namespace
} // namespace Rml::Testing
