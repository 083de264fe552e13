/*
 * Follows the focus chain, which is the focused element and its ancestors, through clicks,
 * detached subtrees and a closing document. The tests compare the exact order of the logged
 * events. Focus itself moves at once, while blurs caused by a removal are owed until the running
 * dispatch ends or, outside one, until the next update.
 */
#include "input/InputFixture.h"

#include "Rml/Event.h"

namespace Rml::Testing {
namespace {

// Row 4: the focus chain.
class Focus : public InputFixture {
protected:
    void SetUp() override
    {
        document = Load("div { height: 20px; } #a { height: 40px; } #p { height: 40px; } #q { focus: none; }",
                        R"(<div id="a"><div id="b"/></div><div id="c"/><div id="p"><div id="q"/></div>)");
        // The document gets no listener, so its own focus and blur never show up in the log.
        for (const char* id : {"a", "b", "c", "p", "q"})
            Listen(ById(id), {EventId::Focus, EventId::Blur, EventId::Mousedown});
    }
    ElementDocument* document = nullptr;
};

TEST_F(Focus, ClicksMoveTheFocusBeforeMousedownAndBlurOnlyTheElementsThatLeaveTheChain)
{
    EXPECT_EQ(context().GetFocusElement(), document); // Show() gave the document the focus
    ASSERT_TRUE(ById("a")->Focus());
    EXPECT_TRUE(ById("a")->IsPseudoClassSet("focus"));
    engine.Click(*ById("b"));
    // The first entry comes from the Focus() call above. Moving on to b sends a no blur, as a is
    // b's parent and stays in the chain; it only loses the pseudo-class.
    EXPECT_EQ(log, (StringList{"focus@a", "focus@b", "mousedown@b", "mousedown@a>b"}));
    EXPECT_FALSE(ById("a")->IsPseudoClassSet("focus"));

    log.clear();
    engine.Click(*ById("c"));
    // c shares neither a nor b with the old chain, so both are blurred, deepest first, before c
    // gains the focus.
    EXPECT_EQ(log, (StringList{"blur@b", "blur@a", "focus@c", "mousedown@c"}));

    log.clear();
    engine.Click(*ById("q")); // focus: none, so its nearest focusable ancestor
    EXPECT_EQ(context().GetFocusElement(), ById("p"));
    EXPECT_EQ(log, (StringList{"blur@c", "focus@p", "mousedown@q", "mousedown@p>q"}));
    EXPECT_FALSE(ById("q")->Focus());

    log.clear();
    ById("p")->Blur();
    EXPECT_EQ(context().GetFocusElement(), document);
    EXPECT_EQ(log, (StringList{"blur@p"}));
}

TEST_F(Focus, DetachingTheFocusChainFocusesTheDocumentAtOnceAndBlursWhenTheDispatchEnds)
{
    ASSERT_TRUE(ById("b")->Focus());
    log.clear();
    Element* a = ById("a");
    Listen(ById("b"), {EventId::Keydown}).then = [&](Event&) {
        ElementPtr detached = a->GetParentNode()->RemoveChild(a);
        EXPECT_EQ(context().GetFocusElement(), document);
        EXPECT_EQ(log, (StringList{"keydown@b"})); // no blur during the dispatch
        // Without a new owner, a and b would be destroyed with `detached` when this callback
        // returns, before their blurs are sent.
        document->AppendChild(std::move(detached));
    };
    context().ProcessKeyDown(Input::KI_RETURN, 0);
    EXPECT_EQ(log, (StringList{"keydown@b", "blur@b", "blur@a"}));
    EXPECT_EQ(context().GetFocusElement(), document);
}

TEST_F(Focus, BlursOwedOutsideADispatchWaitForTheNextUpdateAndSkipDeadElements)
{
    ASSERT_TRUE(ById("b")->Focus());
    log.clear();
    Element* a = ById("a");
    ElementPtr detached = a->GetParentNode()->RemoveChild(a);
    Element* b = detached->GetChild(0);
    // b is taken out of a so that it outlives it: one owed blur then has a living target and the
    // other a dead one.
    ElementPtr b_alone = detached->RemoveChild(b);
    detached.reset(); // a dies with its blur owed
    EXPECT_TRUE(log.empty());
    engine.Step(0);
    EXPECT_EQ(log, (StringList{"blur@b"}));
    EXPECT_FALSE(b_alone->Focus()); // detached elements cannot take the focus
}

TEST_F(Focus, AClosingDocumentsElementsHearNothing)
{
    ASSERT_TRUE(ById("b")->Focus());
    log.clear();
    document->Close();
    EXPECT_EQ(context().GetFocusElement(), nullptr);
    engine.Step(0);
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace Rml::Testing
