/*
 * Checks that attributes, id, class list and inner text stay in step, and what a setter sets off:
 * hooks, events and dirty bits. Two Element subclasses override the hooks, one to count the calls
 * and one to send an event from inside a setter. The tests put such elements into a document, call
 * setters and compare values, counts and bits. Dirty bits and counters build up across calls, so
 * they are cleared before a step that is measured.
 */
#include "support/EngineFixture.h"

#include "Rml/Debug.h"
#include "Rml/EventListener.h"

#include <functional>

namespace Rml::Testing {
namespace {

using Attributes = EngineFixture;

/** Counts every hook a DOM setter could call. */
class CountingElement : public Element {
public:
    explicit CountingElement(const String& tag) : Element(tag) {}
    int hooks = 0;
    ElementAttributes last_changed;

protected:
    void OnAttributeChange(const ElementAttributes& changed) override
    {
        // Calls the base first, so that counting does not replace the element's own handling of
        // the change.
        Element::OnAttributeChange(changed);
        ++hooks;
        // Copied so that a test can read it after the setter has returned; the next call
        // overwrites it.
        last_changed = changed;
    }
    // Children share the counter with attributes, so replacing one text node counts as two.
    void OnChildAdd(Element*) override { ++hooks; }
    void OnChildRemove(Element*) override { ++hooks; }
};

/** Sends "change" with the new value when "value" is set, as the text editor does. */
class ValueElement : public Element {
public:
    ValueElement() : Element("texteditor") {}

protected:
    void OnAttributeChange(const ElementAttributes& changed) override
    {
        // The base handles the change before listeners hear of it, since they may call the setter
        // again.
        Element::OnAttributeChange(changed);
        if (const auto found = changed.find("value"); found != changed.end())
            DispatchEvent("change", {{"value", found->second}});
    }
};

// Lets a test write its listener as a lambda. Locals captured by reference must still exist
// whenever the event can arrive.
class FunctionListener : public EventListener {
public:
    explicit FunctionListener(std::function<void(Event&)> function) : m_function(std::move(function)) {}
    void ProcessEvent(Event& event) override { m_function(event); }

private:
    std::function<void(Event&)> m_function;
};

// Gives the bits of this one element, so tests that care about its document ask for that
// separately.
std::uint32_t DirtyOf(const Element& element)
{
    return Detail::ElementAccess::Data(element).dirty;
}

TEST_F(Attributes, IdAndClassMirrorTheirAttributes)
{
    ElementDocument* document = NewDocument();
    Element* element = Add(document, "div");

    // Extra spaces and the second b are dropped and the order of first appearance stays, so " b  a
    // b " becomes "b a". The attribute itself reads back in this cleaned form.
    element->SetAttribute("class", " b  a b ");
    EXPECT_EQ(element->GetClassNames(), "b a");
    EXPECT_TRUE(element->IsClassSet("a"));
    EXPECT_EQ(element->GetAttribute<String>("class", ""), "b a");
    element->SetClass("c", true);
    element->SetClass("b", false);
    EXPECT_EQ(element->GetAttribute<String>("class", ""), "a c");
    element->SetClassNames("x y");
    EXPECT_EQ(element->GetAttribute<String>("class", ""), "x y");
    element->RemoveAttribute("class");
    EXPECT_EQ(element->GetClassNames(), "");
    EXPECT_FALSE(element->IsClassSet("x"));

    element->SetId("card");
    EXPECT_EQ(element->GetAttribute<String>("id", ""), "card");
    element->SetAttribute("id", "other");
    EXPECT_EQ(element->GetId(), "other");
    element->RemoveAttribute("id");
    EXPECT_EQ(element->GetId(), "");

    element->SetAttribute("max", 1.5);
    // An empty value still counts as present, unlike a name that was never set.
    element->SetAttribute("checked", "");
    EXPECT_EQ(element->GetAttribute<float>("max", 0.f), 1.5f);
    EXPECT_TRUE(element->HasAttribute("checked"));
    EXPECT_EQ(element->GetAttribute("missing"), nullptr);
    EXPECT_EQ(element->GetAttribute<int>("missing", 7), 7);
    // The id and class were removed above, and looking up an absent name adds no entry, which
    // leaves two.
    EXPECT_EQ(element->GetAttributes().size(), 2u); // max, checked
    element->SetAttribute("max", 2);
    element->RemoveAttribute("checked");
    const ElementAttributes& attributes = element->GetAttributes();
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes.at("max").Get<int>(), 2);

    // Independent of the attribute of the same name, which has just been removed.
    element->SetPseudoClass("checked", true);
    EXPECT_TRUE(element->IsPseudoClassSet("checked"));
    element->SetPseudoClass("checked", false);
    EXPECT_FALSE(element->IsPseudoClassSet("checked"));
}

// Nothing is updated between setter and check, so the entries must be written while SetAttribute()
// is still running. For " padded " the listener logs first and then sets "padded"; that nested
// call logs the second entry before the outer one returns.
TEST_F(Attributes, OnAttributeChangeRunsBeforeSetAttributeReturns)
{
    ElementDocument* document = NewDocument();
    Element* editor = document->AppendChild(ElementPtr(new ValueElement()));
    StringList seen;
    auto& listener = Keep<FunctionListener>([&](Event& event) {
        // Pairs the value sent with the one stored at that moment, which shows that the attribute
        // is already in place when the event arrives.
        seen.push_back(event.GetParameter<String>("value", "") + "/" + editor->GetAttribute<String>("value", ""));
        // The condition ends the recursion: the second event carries "padded" and sets nothing
        // more.
        if (event.GetParameter<String>("value", "") == " padded ")
            editor->SetAttribute("value", String("padded")); // the listener may set it again
    });
    editor->AddEventListener("change", &listener);

    editor->SetAttribute("value", String(" padded "));
    EXPECT_EQ(seen, (StringList{" padded / padded ", "padded/padded"}));
    EXPECT_EQ(editor->GetAttribute<String>("value", ""), "padded");

    editor->RemoveAttribute("value"); // removal reports the name with an empty value
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), "/");
}

TEST_F(Attributes, SettersGivenTheCurrentValueChangeNothing)
{
    ElementDocument* document = NewDocument();
    auto* element = static_cast<CountingElement*>(document->AppendChild(ElementPtr(new CountingElement("div"))));
    element->SetAttribute("open", "");
    element->SetAttribute("count", 3);
    element->SetClassNames("a b");
    element->SetId("card");
    element->SetPseudoClass("checked", true);
    element->SetInnerText("Confirm Removal");

    struct Case {
        const char* name;
        std::function<void()> set;
    };
    // Some rows differ in form but not in effect: "a  b" has an extra space yet names the same
    // classes, and removing an absent attribute leaves nothing to report.
    const Case cases[] = {
        {"SetAttribute string", [&] { element->SetAttribute("open", ""); }},
        {"SetAttribute int", [&] { element->SetAttribute("count", 3); }},
        {"RemoveAttribute absent", [&] { element->RemoveAttribute("close"); }},
        {"SetClass set", [&] { element->SetClass("a", true); }},
        {"SetClass unset", [&] { element->SetClass("z", false); }},
        {"SetClassNames", [&] { element->SetClassNames("a  b"); }},
        {"SetAttribute class", [&] { element->SetAttribute("class", "a b"); }},
        {"SetId", [&] { element->SetId("card"); }},
        {"SetPseudoClass", [&] { element->SetPseudoClass("checked", true); }},
        {"SetInnerText", [&] { element->SetInnerText("Confirm Removal"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the set-up or the previous row left behind, so that the zeros below speak for
        // this setter alone.
        Detail::ClearDirty(*document);
        Debug::ResetStats();
        element->hooks = 0;
        // Compared by address afterwards: equal text in a new node would still be a change.
        const Element* text = element->GetFirstChild();
        c.set();
        EXPECT_EQ(element->hooks, 0);
        EXPECT_EQ(DirtyOf(*element), 0u);
        EXPECT_EQ(DirtyOf(*document), 0u);
        EXPECT_EQ(element->GetFirstChild(), text);
        EXPECT_EQ(Detail::GraveyardSize(), 0u);
        EXPECT_EQ(Debug::GetStats().elements_restyled, 0u);
    }

    // A different value does change things (so the cases above can fail).
    Detail::ClearDirty(*document);
    element->SetAttribute("count", 4);
    EXPECT_EQ(element->hooks, 1);
    // The element is marked for its selectors, and the document is told only that something below
    // it changed.
    EXPECT_NE(DirtyOf(*element) & Detail::kDirtySelectors, 0u);
    EXPECT_NE(DirtyOf(*document) & Detail::kDirtyDescendant, 0u);
    // The counter is not reset here, so the two child hooks add to the 1 from above.
    element->SetInnerText("Confirm");
    EXPECT_EQ(element->hooks, 3); // the old text node leaves, the new one arrives
}

TEST_F(Attributes, SetAttributesReportsOnlyWhatChangedInOneCall)
{
    ElementDocument* document = NewDocument();
    auto* element = static_cast<CountingElement*>(document->AppendChild(ElementPtr(new CountingElement("img"))));
    element->SetAttribute("src", "/a.png");
    // The line above has already counted one hook.
    element->hooks = 0;
    // Here src keeps its value and is left out of the report, so one call names two attributes,
    // alt and style. Style also raises a dirty bit of its own.
    Detail::SetAttributes(*element, {{"src", Variant(String("/a.png"))}, {"alt", Variant(String("A"))}, {"style", Variant(String("left: 0"))}});
    EXPECT_EQ(element->hooks, 1);
    EXPECT_EQ(element->last_changed.size(), 2u);
    EXPECT_TRUE(element->last_changed.contains("alt"));
    EXPECT_NE(DirtyOf(*element) & Detail::kDirtyInlineStyle, 0u);
}

} // namespace
} // namespace Rml::Testing
