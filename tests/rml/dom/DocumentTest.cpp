/*
 * Checks how long documents and nodes live, which events and detach notices their listeners get,
 * how inner text is stored, and what a clone copies or shares. Listeners write to a log whose
 * exact order the tests compare, and observer pointers show whether a node still exists.
 * Destruction is often delayed until an update or the end of a dispatch, so the checks before and
 * after that point both matter. Two tests shut the engine down themselves and initialise it again
 * before they end.
 */
#include "dom/ElementText.h"
#include "support/EngineFixture.h"

#include "Rml/EventListener.h"

#include <functional>

namespace Rml::Testing {
namespace {

using Documents = EngineFixture;
using InnerText = EngineFixture;
using Clone = EngineFixture;

/** Records "<event> on <id>" and, on detach, "detach <id>". */
class RecordingListener : public EventListener {
public:
    // The log is held by reference and must outlive the listener, because detach notices can
    // arrive as late as shutdown.
    explicit RecordingListener(StringList& log, std::function<void(Event&)> action = {})
        : m_log(log), m_action(std::move(action))
    {}
    void ProcessEvent(Event& event) override
    {
        // Logged before the action runs, so events that the action causes come later in the log.
        // The id is that of the element the listener is attached to, not of the target.
        m_log.push_back(event.GetType() + " on " + event.GetCurrentElement()->GetId());
        // The action is optional, and calling an empty std::function would throw.
        if (m_action)
            m_action(event);
    }
    // Reads the id, so the element must still be alive when the notice comes.
    void OnDetach(Element* element) override { m_log.push_back("detach " + element->GetId()); }

private:
    StringList& m_log;
    std::function<void(Event&)> m_action;
};

// The cast is unchecked, so pass only text nodes and never null. The reference belongs to the node
// and must not be kept once the text is replaced.
const String& TextOf(const Element* element)
{
    return static_cast<const Detail::ElementText*>(element)->GetText();
}

TEST_F(Documents, CloseHidesAtOnceAndDestroysAtTheNextUpdate)
{
    ElementDocument* alert = NewDocument("alert");
    ElementDocument* toasts = NewDocument("toasts");
    auto& listener = Keep<RecordingListener>(log);
    alert->AddEventListener("hide", &listener);
    // Turns false when the document is destroyed, which the raw pointer could not show.
    const ObserverPtr<Element> watch = alert->GetObserverPtr();

    EXPECT_EQ(context->GetDocument("alert"), alert);
    alert->Close();
    EXPECT_EQ(context->GetDocument("alert"), nullptr);
    EXPECT_EQ(alert->GetId(), "alert"); // still valid until the next Update
    EXPECT_EQ(log, StringList{});       // closing sends no hide
    // A second Close() has no further effect: the log below holds a single detach.
    alert->Close();
    alert->Show(); // a closing document stays out of sight
    EXPECT_EQ(context->GetDocument("alert"), nullptr);

    context->Update();
    EXPECT_FALSE(watch);
    EXPECT_EQ(log, StringList{"detach alert"});
    EXPECT_EQ(context->GetDocument("toasts"), toasts);
    EXPECT_EQ(Detail::GetDocuments(*context), Vector<ElementDocument*>{toasts});
}

TEST_F(Documents, ShowAndHideSendTheirEventsOnlyWhenTheStateChanges)
{
    ElementDocument* document = Detail::CreateDocument(*context, "doc.rml");
    document->SetId("doc");
    auto& listener = Keep<RecordingListener>(log);
    document->AddEventListener(EventId::Show, &listener);
    document->AddEventListener(EventId::Hide, &listener);

    document->Show();
    // The document is already visible, so no second show event is sent, but the modal flag still
    // gives its warning.
    document->Show(ModalFlag::Modal, FocusFlag::None);
    document->Hide();
    document->Hide();
    EXPECT_EQ(log, (StringList{"show on doc", "hide on doc"}));
    EXPECT_EQ(Warnings("Modal documents are not supported"), 1u);
    EXPECT_EQ(document->GetSourceURL(), "doc.rml");
}

TEST_F(Documents, ShutdownDestroysDocumentsAndDetachesTheirListeners)
{
    ElementDocument* document = NewDocument();
    Element* button = Add(document, "div", "button");
    auto& listener = Keep<RecordingListener>(log);
    button->AddEventListener("click", &listener);
    // Registered for the capture phase, and still detached like the other listener. The log
    // expects the document before its child.
    document->AddEventListener("click", &listener, true);
    Shutdown();
    EXPECT_EQ(log, (StringList{"detach doc", "detach button"}));
    EXPECT_EQ(CreateContext("late", {1, 1}), nullptr); // not initialised any more
    // Restores the initialised state in which the test began.
    ASSERT_TRUE(Initialise());
}

TEST_F(Documents, EngineReleasedChildrenLiveUntilTheOutermostDispatchReturns)
{
    ElementDocument* document = NewDocument();
    Element* label = Add(document, "span", "label");
    label->SetInnerText("old");
    const ObserverPtr<Element> old_text = label->GetFirstChild()->GetObserverPtr();
    bool alive_inside = false;
    // Replaces the text while the dispatch is still running and notes whether the old node exists
    // at that point.
    auto& listener = Keep<RecordingListener>(log, [&](Event&) {
        label->SetInnerText("new");
        alive_inside = bool(old_text);
    });
    label->AddEventListener("close", &listener);

    label->DispatchEvent("close", {});
    EXPECT_TRUE(alive_inside);
    EXPECT_FALSE(old_text);
    EXPECT_EQ(TextOf(label->GetFirstChild()), "new");

    // Outside a dispatch they wait for the next Update.
    const ObserverPtr<Element> new_text = label->GetFirstChild()->GetObserverPtr();
    // No dispatch is running here, so only the update below ends the life of the replaced node.
    label->SetInnerText("newer");
    EXPECT_TRUE(new_text);
    context->Update();
    EXPECT_FALSE(new_text);
}

TEST_F(InnerText, IsOneLiteralTextNode)
{
    ElementDocument* document = NewDocument();
    Element* label = Add(document, "span", "label");
    Add(label, "b");
    Add(label, "i");

    // Tags, the entity and the double braces must stay plain characters; parsing any of them would
    // change the text or the number of children. The two children added above must be gone.
    label->SetInnerText("<b>x</b> &amp; {{userEmail}}");
    ASSERT_EQ(label->GetNumChildren(), 1);
    EXPECT_EQ(label->GetFirstChild()->GetTagName(), "#text");
    EXPECT_EQ(TextOf(label->GetFirstChild()), "<b>x</b> &amp; {{userEmail}}");
    EXPECT_EQ(label->GetFirstChild()->GetOwnerDocument(), document);

    // The two bytes of the accented letter are valid UTF-8 and stay. The bytes FF and FE can never
    // occur in UTF-8, and each becomes its own replacement character, EF BF BD.
    label->SetInnerText("caf\xC3\xA9 \xFF\xFE end");
    EXPECT_EQ(TextOf(label->GetFirstChild()), "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end");

    label->SetInnerText("");
    EXPECT_EQ(label->GetNumChildren(), 0);
    EXPECT_EQ(document->CreateTextNode("a\xC0")->GetTagName(), "#text");
}

/** Per-element state of a module above dom, copied to clones. */
struct CopiedState : Detail::ModuleState {
    explicit CopiedState(int v) : value(v) {}
    int value;
    // Builds a new object with the same value, so the clone owns its state apart from the
    // original.
    UniquePtr<Detail::ModuleState> CloneFor(Element&) const override { return std::make_unique<CopiedState>(value); }
};

// Adds nothing to Element; its type alone tells which instancer made an element.
class TaggedElement : public Element {
public:
    using Element::Element;
};

TEST_F(Clone, CopiesAttributesClassesTextAndStateButNoListeners)
{
    ElementInstancerGeneric<TaggedElement> instancer;
    Factory::RegisterElementInstancer("card", &instancer);
    ElementDocument* document = NewDocument();
    // Given in capitals, yet the element comes from the instancer registered as "card", and the
    // dump shows the name in lower case.
    Element* card = document->AppendChild(document->CreateElement("CARD"));
    card->SetId("card");
    card->SetClassNames("product-card open");
    card->SetAttribute("style", "left: 10px");
    card->SetPseudoClass("hover", true);
    Element* title = Add(card, "span", "title");
    title->SetInnerText("Name");
    // The false marks a child outside the DOM, the kind a clone must leave out.
    card->AppendChild(ElementPtr(new Element("scrollbarvertical")), false);
    auto& listener = Keep<RecordingListener>(log);
    card->AddEventListener("click", &listener);
    // Put into the slot by hand, to show that cloning asks a module's state for its copy.
    Detail::ElementAccess::Data(*card).Slot(Detail::ModuleId::kStyle) = std::make_unique<CopiedState>(42);

    ElementPtr copy = card->Clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(dynamic_cast<TaggedElement*>(copy.get()), nullptr); // made by the same instancer
    EXPECT_EQ(DumpTreeOf(*copy), "card#card.product-card.open style=\"left: 10px\"\n"
                           "  span#title\n"
                           "    \"Name\"\n");
    // Passing true counts children outside the DOM as well, so the 1 is the title alone.
    EXPECT_EQ(copy->GetNumChildren(true), 1); // no non-DOM children
    EXPECT_FALSE(copy->IsPseudoClassSet("hover"));
    const Detail::ModuleState* state = Detail::ElementAccess::Data(*copy).State(Detail::ModuleId::kStyle);
    ASSERT_TRUE(state);
    EXPECT_EQ(static_cast<const CopiedState&>(*state).value, 42);

    // Ownership moves to the document and leaves copy empty, so the rest of the test uses the
    // returned pointer.
    Element* placed = document->AppendChild(std::move(copy));
    placed->DispatchEvent("click", {});
    EXPECT_EQ(log, StringList{}); // listeners are not copied
    EXPECT_EQ(placed->GetContext(), context);
    Shutdown(); // before the instancer goes
    ASSERT_TRUE(Initialise());
}

TEST_F(Clone, SharesTheAttributeRecordUntilEitherChangesIt)
{
    ElementDocument* document = NewDocument();
    Element* card = document->AppendChild(document->CreateElement("div"));
    card->SetClass("product-card", true);
    card->SetAttribute("style", "width: 10px");
    // Yields the address of the record, so equal results mean one shared record and not merely
    // equal contents.
    const auto record = [](const Element& element) { return &*Detail::ElementAccess::Data(element).attribute_data; };

    Element* first = document->AppendChild(card->Clone());
    Element* second = document->AppendChild(card->Clone());
    EXPECT_EQ(record(*first), record(*card)); // one record for the three
    EXPECT_EQ(record(*second), record(*card));
    // Each copy is restyled with its inline style, as one given the attributes one by one.
    EXPECT_TRUE(Detail::ElementAccess::Data(*first).dirty & Detail::kDirtyInlineStyle);
    context->Update();

    // All three change in different ways, the original included. A write to the record they share
    // would show up in the dumps of the others.
    first->SetClass("open", true);
    second->SetAttribute("style", "width: 20px");
    card->SetId("original");
    context->Update();
    EXPECT_EQ(DumpTreeOf(*card), "div#original.product-card style=\"width: 10px\"\n");
    EXPECT_EQ(DumpTreeOf(*first), "div.product-card.open style=\"width: 10px\"\n");
    EXPECT_EQ(DumpTreeOf(*second), "div.product-card style=\"width: 20px\"\n");
    EXPECT_NE(record(*first), record(*second));
}

} // namespace
} // namespace Rml::Testing
