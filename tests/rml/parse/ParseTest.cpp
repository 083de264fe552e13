/*
 * Checks the way from markup to elements: whole documents loaded by path or from memory, the
 * decoding of entities, and the replacement of an element's children through SetInnerRML. The
 * fixture supplies the context, the files and the message log. A test loads or inserts markup,
 * compares the resulting tree with an expected dump or text, and counts the logged warnings or
 * errors. The last test replaces content while an event is still being dispatched from it, so
 * there the order of the listeners matters.
 */
#include "dom/ElementText.h"
#include "parse/Markup.h"
#include "support/EngineFixture.h"

#include "Rml/EventListener.h"

namespace Rml::Testing {
namespace {

using Documents = EngineFixture;
using InnerRml = EngineFixture;

// The cast is unchecked: the caller must already know that the element is a text node.
const String& TextOf(const Element* element)
{
    return static_cast<const Detail::ElementText*>(element)->GetText();
}

/** An element of the program's kind: records, in its own OnChildAdd, its context and src. */
class ImageElement : public Element {
public:
    using Element::Element;
    // Stays null, and src_seen stays empty, unless OnChildAdd ran for the element itself.
    Context* context_seen = nullptr;
    String src_seen;

protected:
    void OnChildAdd(Element* child) override
    {
        // The hook can also be called for children of this element; child == this picks out its
        // own insertion, the moment at which context and attributes must already be in place.
        if (child == this) {
            context_seen = GetContext();
            src_seen = GetAttribute<String>("src", "");
        }
    }
};

TEST_F(Documents, LoadWithTitleBodyAttributesAndLinks)
{
    // Mixed case is deliberate: tag and attribute names come out in lower case, values keep
    // theirs. The three hrefs cover a rooted path, one relative to the document's folder, and a
    // drive path, which is refused.
    files.Add("gui/alert.rml", R"rml(<rml>
  <head>
    <title>Alert &amp; more</title>
    <link type="text/rcss" href="/css/default.rcss"/>
    <link type="text/rcss" href="alert.rcss"/>
    <link type="text/rcss" href="/C:/x.rcss"/>
  </head>
  <BODY ID="alert" Class="overlay">
    <TextEditor Data-Model="ProductsService"/>
  </BODY>
</rml>)rml");
    ElementDocument* document = context->LoadDocument("gui/alert.rml");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->GetTitle(), "Alert & more");
    EXPECT_EQ(document->GetSourceURL(), "gui/alert.rml");
    EXPECT_EQ(document->GetId(), "alert");
    EXPECT_TRUE(document->IsClassSet("overlay"));
    EXPECT_EQ(context->GetDocument("alert"), document);
    // "/css/default.rcss" loses its slash and "alert.rcss" gains "gui/". The drive path adds no
    // entry, only the warning counted next.
    EXPECT_EQ(Detail::GetDocumentData(*document)->style_sheet_sources, (StringList{"css/default.rcss", "gui/alert.rcss"}));
    EXPECT_EQ(Warnings("/C:/x.rcss"), 1u);
    EXPECT_EQ(DumpTreeOf(*document), "body#alert.overlay\n"
                                     "  texteditor data-model=\"ProductsService\"\n");
}

TEST_F(Documents, BadDocumentsAreRefusedWithAnError)
{
    const struct {
        const char* name;
        const char* rml;
        const char* error;
    } cases[] = {
        {"not well-formed", "<rml><body><div></body></rml>", "line 1, column"},
        {"no body", "<rml><head/></rml>", "not of the form"},
        {"other root", "<html><body/></html>", "not of the form"},
        {"empty", "", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the count of one below belongs to this case alone.
        system.ClearMessages();
        EXPECT_EQ(context->LoadDocumentFromMemory(c.rml, "bad.rml"), nullptr);
        EXPECT_EQ(Errors(c.error), 1u);
    }
    EXPECT_EQ(context->LoadDocument("missing.rml"), nullptr);
    EXPECT_EQ(Errors("Could not load the document 'missing.rml'"), 1u);
    // A refused document must not stay behind in the context, not even half-built.
    EXPECT_TRUE(Detail::GetDocuments(*context).empty());
}

TEST_F(Documents, ElementsOfALoadingDocumentSeeTheirContextAndAttributesInOnChildAdd)
{
    // Lives on the stack while the factory holds its address, hence the shutdown at the end of the
    // test.
    ElementInstancerGeneric<ImageElement> instancer;
    Factory::RegisterElementInstancer("img", &instancer);
    ElementDocument* document =
        context->LoadDocumentFromMemory(R"rml(<rml><body><div><img src="/images/splash.png"/></div></body></rml>)rml");
    ASSERT_NE(document, nullptr);
    // The document is itself the body element, so its first child is the div and the img lies one
    // level further down.
    auto* image = dynamic_cast<ImageElement*>(document->GetFirstChild()->GetFirstChild());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->context_seen, context);
    EXPECT_EQ(image->src_seen, "/images/splash.png");
    Shutdown(); // before the instancer goes
    // Started again so that the fixture ends the test with an initialised library, as it began.
    ASSERT_TRUE(Initialise());
}

TEST(Entities, DecodeAsDocumented)
{
    // The expected "a\xC2\xA0" "b" is split in two because b is a hex digit and would otherwise be
    // read as part of the escape.
    const struct {
        const char* markup;
        const char* text;
    } cases[] = {
        {"a &amp; b", "a & b"},
        {"&lt;b&gt; &quot;q&quot; &apos;s&apos;", "<b> \"q\" 's'"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"a&nbsp;b", "a\xC2\xA0" "b"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&copy; &Amp; &", "&copy; &Amp; &"},         // unknown entities stay as written
        {"&#0; &#xD800; &#x110000; &#;", "&#0; &#xD800; &#x110000; &#;"}, // so do invalid code points
        {"&amp;lt;", "&lt;"},                           // decoded once
        {"& ampersand; far away", "& ampersand; far away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(Detail::DecodeEntities(c.markup), c.text);
    }
}

TEST_F(InnerRml, BuildsLowerCasedElementsWithDecodedTextAndAttributes)
{
    ElementDocument* document = NewDocument();
    Element* panel = Add(document, "div", "panel");
    Add(panel, "span", "old");
    // Covers several rules at once: the old span goes, names become lower case, and " tail " joins
    // the CDATA content in a single text node, where <raw> stays text.
    panel->SetInnerRML(R"rml(<P Title="a &amp; b">x&nbsp;y</P><BR/> tail <![CDATA[<raw>]]>)rml");
    EXPECT_EQ(DumpTreeOf(*panel), "div#panel\n"
                                  "  p title=\"a & b\"\n"
                                  "    \"x\\u00a0y\"\n"
                                  "  br\n"
                                  "  \" tail <raw>\"\n");
    EXPECT_EQ(document->GetElementById("old"), nullptr);

    panel->SetInnerRML("");
    EXPECT_EQ(panel->GetNumChildren(), 0);
}

TEST_F(InnerRml, MarkupThatIsNotWellFormedIsShownAsText)
{
    ElementDocument* document = NewDocument();
    Element* label = Add(document, "span", "label");
    // "<3" cannot start a tag, so the whole string falls back to one text node, with a warning.
    label->SetInnerRML("Downloading <3 files");
    ASSERT_EQ(label->GetNumChildren(), 1);
    EXPECT_EQ(TextOf(label->GetFirstChild()), "Downloading <3 files");
    EXPECT_EQ(Warnings("shown as text"), 1u);
}

TEST_F(InnerRml, ReplacingTheCurrentElementsChildrenDuringDispatchIsSafe)
{
    ElementDocument* document = NewDocument();
    Element* menu = Add(document, "div", "menu");
    menu->SetInnerRML(R"rml(<div id="item"><span id="label">Open</span></div>)rml");
    Element* label = document->GetElementById("label");
    // An observer does not own its element, so it can report the label's end without delaying it.
    const ObserverPtr<Element> old_label = label->GetObserverPtr();
    StringList& seen = log;
    struct Rebuild : EventListener {
        // A local struct cannot use the function's local variables, so each listener gets what it
        // needs through its constructor.
        Rebuild(Element* m, StringList& s) : menu(m), seen(s) {}
        void ProcessEvent(Event& event) override
        {
            // The target's id is noted before the next line removes that target from the tree.
            seen.push_back("menu sees " + event.GetTargetElement()->GetId());
            menu->SetInnerRML(R"rml(<div id="item">Closed</div>)rml");
        }
        Element* menu;
        StringList& seen;
    };
    struct Record : EventListener {
        explicit Record(StringList& s) : seen(s) {}
        // Runs after Rebuild, as the event bubbles from menu to document; the event must still
        // give the detached label as its target.
        void ProcessEvent(Event& event) override { seen.push_back("document sees " + event.GetTargetElement()->GetId()); }
        StringList& seen;
    };
    menu->AddEventListener("click", &Keep<Rebuild>(menu, seen));
    document->AddEventListener("click", &Keep<Record>(seen));

    bool alive_after_rebuild = false;
    struct Check : EventListener {
        Check(const ObserverPtr<Element>& w, bool& a) : watch(w), alive(a) {}
        void ProcessEvent(Event&) override { alive = bool(watch); }
        const ObserverPtr<Element>& watch;
        bool& alive;
    };
    // Registered on the document, so it samples the observer after menu's listener has replaced
    // the label but before DispatchEvent returns.
    document->AddEventListener("click", &Keep<Check>(old_label, alive_after_rebuild));

    label->DispatchEvent("click", {});
    // The old label was still alive while the dispatch ran on, and went when it returned.
    EXPECT_EQ(seen, (StringList{"menu sees label", "document sees label"}));
    EXPECT_TRUE(alive_after_rebuild);
    EXPECT_FALSE(old_label);
    EXPECT_EQ(TextOf(document->GetElementById("item")->GetFirstChild()), "Closed");
}

} // namespace
} // namespace Rml::Testing
