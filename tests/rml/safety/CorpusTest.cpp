#include "dom/ElementData.h"
#include "support/ReadFile.h"
#include "testing/HeadlessEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

// Malformed RML must log and never crash, as a document and as inner RML (run it in the
// sanitizer build too). Each corpus file names what it breaks; the table says what the engine
// makes of it.

namespace Rml::Testing {
namespace {

/** How a corpus document ends: refused with an error, or loaded with a warning naming the problem. */
struct Expected {
    bool loads;
    const char* message;
};

const std::map<String, Expected> kCorpus = {
    {"bad-attributes.rml", {false, "line 1"}},
    {"bad-entities.rml", {true, ""}}, // unknown entities stay as written: nothing to report
    {"bad-tag-names.rml", {false, "line 1"}},
    {"bare-less-than.rml", {false, "line 1"}},
    {"declared-utf16.rml", {true, ""}},
    {"entity-declaration.rml", {true, ""}}, // declarations are never expanded
    {"hostile-template-links.rml", {true, "names no loadable resource"}},
    {"inline-handlers.rml", {true, "inline event handler"}},
    {"invalid-utf8.rml", {true, ""}},
    {"nested-document-tags.rml", {true, ""}},
    {"no-body.rml", {false, "not of the form"}},
    {"no-markup.rml", {false, "line 1"}},
    {"nul-byte.rml", {true, ""}},
    {"stray-end-tag.rml", {false, "line 1"}},
    {"template-without-src.rml", {true, "without src"}},
    {"two-roots.rml", {true, "follows its <rml> element was ignored"}},
    {"unclosed-at-end.rml", {false, "line 1"}},
    {"unclosed-inner.rml", {false, "line 1"}},
    {"unknown-template.rml", {true, "unknown template 'nowhere'"}},
    {"unterminated-attribute.rml", {false, "line 1"}},
    {"unterminated-cdata.rml", {false, "line 1"}},
    {"unterminated-comment.rml", {false, "line 1"}},
};

TEST(Corpus, MalformedDocumentsLogAndNeverCrash)
{
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(RML_CORPUS_DIR)) {
        const String name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto expected = kCorpus.find(name);
        ASSERT_NE(expected, kCorpus.end()) << "a corpus file without an expectation";
        ++seen;
        const String markup = ReadFile(entry.path());

        HeadlessEngine engine;
        ElementDocument* document = engine.Load(markup, "gui/" + name);
        EXPECT_EQ(document != nullptr, expected->second.loads);
        const Log::Type level = expected->second.loads ? Log::LT_WARNING : Log::LT_ERROR;
        if (*expected->second.message) {
            EXPECT_EQ(engine.System().CountMessages(level, expected->second.message), 1u);
        }
        engine.Step(0.1);

        // The same bytes as inner RML: inserted, or shown as text, never half-built.
        ElementDocument* host = engine.Load("<rml><body id='host'><div id='slot'/></body></rml>");
        ASSERT_NE(host, nullptr);
        host->GetElementById("slot")->SetInnerRML(markup);
        engine.Step(0.1);
        EXPECT_EQ(engine.Shutdown(), "");
    }
    EXPECT_EQ(seen, kCorpus.size());
}

String Nested(int depth, const String& tag)
{
    String markup;
    for (int i = 0; i < depth; ++i)
        markup += "<" + tag + ">";
    markup += "deep";
    for (int i = 0; i < depth; ++i)
        markup += "</" + tag + ">";
    return markup;
}

int Depth(const Element* element)
{
    int depth = 0;
    while (element->GetNumChildren() > 0 && !Detail::IsTextNode(*element->GetFirstChild())) {
        element = element->GetFirstChild();
        ++depth;
    }
    return depth;
}

TEST(Corpus, TenThousandLevelsOfNestingAreCut)
{
    HeadlessEngine engine;
    ElementDocument* document = engine.Load("<rml><body>" + Nested(10000, "div") + "</body></rml>");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Depth(document), 254); // below <rml> and <body>
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "nested deeper than 256 levels"), 1u);

    Element* slot = document->AppendChild(document->CreateElement("div"));
    slot->SetInnerRML(Nested(10000, "span"));
    EXPECT_EQ(Depth(slot), 256);
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "nested deeper than 256 levels"), 2u);
    engine.Step(0.1);
}

} // namespace
} // namespace Rml::Testing
