/*
 * Loads documents bound to the fixture's model, changes the C++ data, and checks which views run
 * and what they leave in the element tree. A change shows after two steps: its variable is marked
 * dirty, then the context is updated, which DirtyAndUpdate does in one call. Loops, conditions,
 * attributes, classes and inserted markup are covered, along with bindings that cannot be set up.
 * Evaluation counts from Debug and the warnings logged are compared as strictly as the visible
 * result, so a view that runs or warns once too often fails a test.
 */
#include "data/DataFixture.h"
#include "dom/Graveyard.h"

#include "Rml/Debug.h"
#include "Rml/ElementInstancer.h"
#include "Rml/EventListener.h"
#include "Rml/Factory.h"
#include "Rml/Markup.h"

namespace Rml::Testing {
namespace {

/** Counts the attribute writes that reach an element. */
class RecordingElement : public Element {
public:
    using Element::Element;
    // Goes up once per hook call, however many attributes that call carries.
    int attribute_changes = 0;

protected:
    void OnAttributeChange(const ElementAttributes& changed) override
    {
        ++attribute_changes;
        // The base class still has to see the change, or the element would stop behaving like an
        // ordinary one.
        Element::OnAttributeChange(changed);
    }
};

// Counts the events it receives without looking at them, which is enough to show that a listener
// is still attached.
class CountingListener : public EventListener {
public:
    void ProcessEvent(Event&) override { ++count; }
    int count = 0;
};

using DataViews = DataFixture;

// Row 11: data-for items are reused by index, carry the template's classes and bind on the item.
TEST_F(DataViews, LoopItemsAreKeptByIndexAndBoundWithTheirOwnIndex)
{
    // The callback has to be bound before Load, because the document's data-event-hide names it.
    Record("notificationClosed");
    data.notifications = {MakeNotification("A"), MakeNotification("B"), MakeNotification("C")};
    ASSERT_TRUE(Load(R"rml(<div id="overlay" class="notification-overlay" data-model="ProductsService">
        <div class="notification" data-for="notifications" data-class-notimer="it.closeOnlyOnClick"
             data-event-hide="notificationClosed(it_index)"><span class="text">{{it.tittle}}</span></div>
    </div>)rml"));
    Element* overlay = ById("overlay");
    ASSERT_EQ(overlay->GetNumChildren(), 4); // three items and the anchor
    // These pointers are compared with later lists to tell a reused element from a new one.
    const ElementList first = ByClass("notification");
    ASSERT_EQ(first.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(overlay->GetChild(i), first[std::size_t(i)]);
        // "notification" comes from the template and "notimer" from the class view, since
        // MakeNotification sets closeOnlyOnClick unless told otherwise.
        EXPECT_EQ(first[std::size_t(i)]->GetClassNames(), "notification notimer");
        EXPECT_FALSE(first[std::size_t(i)]->HasAttribute("data-for"));
    }
    EXPECT_EQ(TextOf(first[0]->GetFirstChild()), "A");
    EXPECT_EQ(TextOf(first[2]->GetFirstChild()), "C");
    Element* anchor = overlay->GetChild(3);
    EXPECT_EQ(anchor->GetClassNames(), "");
    EXPECT_EQ(anchor->GetId(), "");
    EXPECT_EQ(anchor->GetNumChildren(), 0);
    // The anchor only marks where the loop's items go, so it must take no space and must not match
    // the template's class.
    EXPECT_EQ(anchor->GetComputedValues().display(), Style::Display::None);

    // The program marks the first toast; the list becomes [X, B].
    first[0]->SetAttribute("open", "");
    // An observer pointer becomes null when its element is destroyed, so the third item can be
    // checked afterwards without touching freed memory.
    const ObserverPtr<Element> third = first[2]->GetObserverPtr();
    data.notifications = {MakeNotification("X", false), MakeNotification("B")};
    // Items are matched by index, not by content: the element that showed A now shows X, and keeps
    // the "open" attribute that no view controls. Index 2 has no entry any more, so its element
    // goes.
    DirtyAndUpdate("notifications");
    const ElementList second = ByClass("notification");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1], first[1]);
    EXPECT_TRUE(second[0]->HasAttribute("open"));
    EXPECT_FALSE(second[0]->IsClassSet("notimer"));
    EXPECT_EQ(TextOf(second[0]->GetFirstChild()), "X");
    EXPECT_FALSE(third); // buried during the update, destroyed at its end
    EXPECT_EQ(Detail::GraveyardSize(), 0u);

    // [X, B, Y]: the new item goes before the anchor.
    data.notifications.push_back(MakeNotification("Y"));
    DirtyAndUpdate("notifications");
    const ElementList last = ByClass("notification");
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0], first[0]);
    EXPECT_EQ(last[1], first[1]);
    EXPECT_EQ(overlay->GetChild(2), last[2]);
    EXPECT_EQ(overlay->GetChild(3), anchor);
    EXPECT_EQ(TextOf(last[2]->GetFirstChild()), "Y");

    // Each item's own listener passes its own index.
    for (int i : {2, 0, 1})
        last[std::size_t(i)]->DispatchEvent("hide", {});
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(calls[i].arguments.size(), 1u);
        // The events were sent to items 2, 0 and 1, so call 0 belongs to item 2, call 1 to item 0
        // and call 2 to item 1.
        EXPECT_EQ(calls[i].current, last[std::size_t(i == 0 ? 2 : i - 1)]);
    }
    EXPECT_EQ(calls[0].arguments[0].Get<int>(), 2);
    EXPECT_EQ(calls[1].arguments[0].Get<int>(), 0);
    EXPECT_EQ(calls[2].arguments[0].Get<int>(), 1);

    // An empty list leaves only the anchor.
    data.notifications.clear();
    DirtyAndUpdate("notifications");
    // The anchor has to survive an empty list, as later items are inserted before it.
    EXPECT_EQ(overlay->GetNumChildren(), 1);
    EXPECT_EQ(Warnings(), 0u);
}

// Row 12: a dirty variable re-evaluates exactly the views that read it.
TEST_F(DataViews, DirtyVariableReevaluatesOnlyTheViewsThatReadIt)
{
    auto& instancer = Keep<ElementInstancerGeneric<RecordingElement>>();
    // Must precede Load, so that the recorder tag creates a RecordingElement; the static_cast
    // below relies on it.
    Factory::RegisterElementInstancer("recorder", &instancer);
    data.partners = {{{1}, "One", false, {"p", "q"}}, {{2}, "Two", true, {}}};
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService">
        <p id="a">{{a}} and {{count}}</p>
        <p id="b">{{b}}</p>
        <recorder id="same" data-attr-title="a" data-class-on="flag"/>
        <div id="alias" data-alias-first="partners[0]"><span>{{first.name}}</span></div>
        <ul id="list"><li data-for="partner, i : partners" data-class-checked="partner.isChecked">
            <span data-for="tag : partner.tags">{{i}}:{{tag}}</span></li></ul>
    </div>)rml"));
    // Writes the whole list as one string, anchors included: a bracket pair for each child of the
    // list, a star if it is checked, then the text of its children. Partner One with tags p and q
    // gives "[0:p0:q-]"; partner Two, checked and without tags, gives "[*-]".
    const auto list_text = [&] {
        String text;
        Element* list = ById("list");
        for (int i = 0; i < list->GetNumChildren(); ++i) {
            Element* item = list->GetChild(i);
            text += item->IsClassSet("checked") ? "[*" : "[";
            for (int j = 0; j < item->GetNumChildren(); ++j)
                text += TextOf(item->GetChild(j));
            text += "]";
        }
        return text;
    };
    EXPECT_EQ(TextOf(ById("a")), "first and 3");
    EXPECT_EQ(TextOf(ById("alias")->GetFirstChild()), "One");
    // Each item ends with its inner anchor ("-"), the list with the outer one ("[]").
    EXPECT_EQ(list_text(), "[0:p0:q-][*-][]");
    auto* same = static_cast<RecordingElement*>(ById("same"));
    EXPECT_EQ(same->GetAttribute<String>("title", ""), "first");
    EXPECT_TRUE(same->IsClassSet("on"));

    // Changed without being marked: nothing shows. Marked: only its readers run.
    data.a = "changed";
    data.b = "also changed";
    // The counters are reset before each update that is measured, so that they hold the work of
    // that update alone.
    Debug::ResetStats();
    context->Update();
    EXPECT_EQ(Debug::GetStats().data_views_evaluated, 0u);
    EXPECT_EQ(TextOf(ById("a")), "first and 3");
    DirtyAndUpdate("a");
    EXPECT_EQ(Debug::GetStats().data_views_evaluated, 2u); // the text and the title
    EXPECT_EQ(TextOf(ById("a")), "changed and 3");
    EXPECT_EQ(TextOf(ById("b")), "second");
    EXPECT_EQ(same->GetAttribute<String>("title", ""), "changed");

    // Marking the array runs the alias, both loops and the new items.
    data.partners[0].name = "Uno";
    data.partners[0].tags = {"r"};
    // One list shrinks from two tags to one and the other grows from none to two, so the same
    // update removes, keeps and creates inner items.
    data.partners[1].tags = {"s", "t"};
    data.partners[1].isChecked = false;
    Debug::ResetStats();
    DirtyAndUpdate("partners");
    EXPECT_EQ(TextOf(ById("alias")->GetFirstChild()), "Uno");
    EXPECT_EQ(list_text(), "[0:r-][1:s1:t-][]");
    EXPECT_EQ(TextOf(ById("a")), "changed and 3");
    // alias text, outer loop, 2 item classes, 2 inner loops, 1 kept tag, 2 new tags
    EXPECT_EQ(Debug::GetStats().data_views_evaluated, 9u);

    // Equal values write nothing: no attribute hook, nothing restyled.
    const int changes = same->attribute_changes;
    // The text node itself is remembered, to show that an unchanged text is not replaced by a new
    // node.
    Element* a_text = ById("a")->GetFirstChild();
    Debug::ResetStats();
    // Marks every variable, including b, whose new value has been waiting unmarked since the step
    // above. The recorder's attribute and class come out equal, so its hook must stay silent.
    handle.DirtyAllVariables();
    EXPECT_TRUE(handle.IsVariableDirty("b"));
    context->Update();
    EXPECT_FALSE(handle.IsVariableDirty("b"));
    // Shows that the views did run, so the unchanged counts below come from comparing values and
    // not from skipping the work.
    EXPECT_GT(Debug::GetStats().data_views_evaluated, 0u);
    EXPECT_EQ(same->attribute_changes, changes);
    EXPECT_EQ(ById("a")->GetFirstChild(), a_text);
    EXPECT_EQ(Debug::GetStats().elements_restyled, 0u);
    EXPECT_EQ(Warnings(), 0u);
}

// An outer data-for runs before the loops inside its items: the items a shrunk array drops take
// their inner loops with them, so none of these reads an entry that is gone.
TEST_F(DataViews, AShrinkingOuterLoopDropsItsItemsBeforeTheirInnerLoopsRead)
{
    // The inner lists differ in length, so an item that moves to another entry must also resize
    // its own loop.
    data.confirmAlerts = {MakeAlert("A", {"a1", "a2"}), MakeAlert("B", {"b1"}), MakeAlert("C", {"c1", "c2"})};
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService"><div id="alerts">
        <div class="alert" data-for="confirmAlerts"><ul><li data-for="option : it.chooserOptions">{{option}}</li></ul></div>
    </div></div>)rml"));
    const auto options = [&] {
        String text;
        for (Element* option : ByClass("alert")) {
            Element* list = option->GetFirstChild();
            text += "[";
            // Stops one child early to leave out the inner loop's anchor. The outer anchor is
            // missing already, since it has no "alert" class.
            for (int i = 0; i + 1 < list->GetNumChildren(); ++i)
                text += TextOf(list->GetChild(i));
            text += "]";
        }
        return text;
    };
    EXPECT_EQ(options(), "[a1a2][b1][c1c2]");

    data.confirmAlerts.erase(data.confirmAlerts.begin());
    // Entries B and C move to indexes 0 and 1, and item 2 is dropped. If its inner loop ran first,
    // it would ask for entry 2 of a two-entry array and log the out-of-bounds warning checked
    // below.
    DirtyAndUpdate("confirmAlerts");
    EXPECT_EQ(options(), "[b1][c1c2]");
    data.confirmAlerts.clear();
    DirtyAndUpdate("confirmAlerts");
    EXPECT_EQ(options(), "");
    EXPECT_EQ(Warnings("Data array index out of bounds."), 0u);
    EXPECT_EQ(Warnings(), 0u);
}

// Row 13: data-if and data-visible hide an element without destroying it.
TEST_F(DataViews, IfAndVisibleHideWithoutDestroying)
{
    // Set before Load, so the first evaluation already has to hide both elements.
    data.flag = false;
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService">
        <div id="panel" class="panel" data-if="flag"><span id="inner">x</span></div>
        <div id="row" class="row" data-visible="flag"/>
    </div>)rml",
                     ".panel { display: flex; } .row { display: block; visibility: visible; }"));
    Element* panel = ById("panel");
    Element* row = ById("row");
    auto& listener = Keep<CountingListener>();
    panel->AddEventListener("ping", &listener);
    EXPECT_EQ(panel->GetComputedValues().display(), Style::Display::None);
    // data-if hides through a local property on the element, which overrides the sheet's flex.
    EXPECT_NE(panel->GetLocalProperty("display"), nullptr);
    EXPECT_EQ(row->GetComputedValues().visibility(), Style::Visibility::Hidden);
    // data-visible changes visibility alone, so the hidden row keeps its display value and its
    // place in the layout.
    EXPECT_EQ(row->GetComputedValues().display(), Style::Display::Block);

    data.flag = true;
    DirtyAndUpdate("flag");
    EXPECT_EQ(ById("panel"), panel);
    EXPECT_NE(ById("inner"), nullptr);
    // Getting flex back means the local property was removed; writing a fixed value such as block
    // would lose what the sheet asks for.
    EXPECT_EQ(panel->GetComputedValues().display(), Style::Display::Flex); // the cascade's value
    EXPECT_EQ(row->GetComputedValues().visibility(), Style::Visibility::Visible);
    panel->DispatchEvent("ping", {});
    EXPECT_EQ(listener.count, 1);

    data.flag = false;
    DirtyAndUpdate("flag");
    EXPECT_EQ(panel->GetComputedValues().display(), Style::Display::None);
    panel->DispatchEvent("ping", {});
    // A hidden panel still receives events, because it is the same element with the same listener.
    EXPECT_EQ(listener.count, 2);
}

TEST_F(DataViews, AttributeClassAndMarkupViewsWriteTheirValues)
{
    // The arguments are the title, two options, the chosen option, and a disk that is shown and
    // half full.
    data.confirmAlerts = {MakeAlert("T", {"C:", "D:"}, "D:", {true, "Disk", 0.5})};
    data.searchFilter = "<b>bold</b>";
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService">
        <div class="alert" data-for="it : confirmAlerts" data-attr-id="'alert-' + it_index">
            <img data-attr-src="'/' + it.tittle"/>
            <li data-for="option : it.chooserOptions" data-attrif-checked="option == it.chooserValue">{{option}}</li>
            <div class="disk" data-alias-disk="it.primaryDisk" data-if="disk.show">
                <progress data-attr-value="disk.occupied" data-class-good="disk.occupied < 0.9"/>
            </div>
            <p class="markup" data-rml="searchFilter"/>
            <p class="flags" data-attr-flag="flag" data-attr-none="it.missing"/>
        </div>
    </div>)rml"));
    // The id is itself a bound value: 'alert-' joined with index 0.
    Element* alert = ById("alert-0");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->GetChild(0)->GetAttribute<String>("src", ""), "/T");
    // Child 0 is the image and children 1 and 2 are the two options; the option loop's anchor
    // follows them.
    const ElementList options = [&] {
        ElementList items;
        for (int i = 1; i < 3; ++i)
            items.push_back(alert->GetChild(i));
        return items;
    }();
    EXPECT_EQ(TextOf(options[0]), "C:");
    EXPECT_FALSE(options[0]->HasAttribute("checked"));
    EXPECT_TRUE(options[1]->HasAttribute("checked"));
    // The fallback "x" tells an attribute that is present but empty from one that is missing.
    // data-attrif adds the attribute with an empty value when its condition holds, here for "D:".
    EXPECT_EQ(options[1]->GetAttribute<String>("checked", "x"), "");
    ElementList disks;
    alert->GetElementsByClassName(disks, "disk");
    ASSERT_EQ(disks.size(), 1u);
    Element* disk = disks[0];
    EXPECT_EQ(disk->GetFirstChild()->GetAttribute<String>("value", ""), "0.5");
    EXPECT_TRUE(disk->GetFirstChild()->IsClassSet("good"));
    ElementList markup;
    alert->GetElementsByClassName(markup, "markup");
    ASSERT_EQ(markup.size(), 1u);
    ASSERT_EQ(markup[0]->GetNumChildren(), 1);
    EXPECT_EQ(markup[0]->GetFirstChild()->GetTagName(), "b"); // data-rml inserts markup (inert)
    ElementList flags;
    alert->GetElementsByClassName(flags, "flags");
    // A true bool is written to an attribute as "1".
    EXPECT_EQ(flags[0]->GetAttribute<String>("flag", ""), "1");
    EXPECT_EQ(flags[0]->GetAttribute<String>("none", "x"), ""); // a missing member reads as nothing
    EXPECT_EQ(Warnings("no member 'missing'"), 1u);

    // The chooser moves to C:, the disk fills up, the markup carries a binding that stays inert.
    system.ClearMessages();
    data.confirmAlerts[0].chooserValue = "C:";
    data.confirmAlerts[0].primaryDisk.occupied = 0.95;
    data.searchFilter = "<span data-if=\"flag\">{{a}}</span>";
    // Two variables are marked before a single update, so both changes arrive together.
    handle.DirtyVariable("searchFilter");
    DirtyAndUpdate("confirmAlerts");
    EXPECT_TRUE(options[0]->HasAttribute("checked"));
    EXPECT_FALSE(options[1]->HasAttribute("checked"));
    EXPECT_EQ(disk->GetFirstChild()->GetAttribute<String>("value", ""), "0.95");
    // 0.95 is not below 0.9, so the class that 0.5 had earned is taken away.
    EXPECT_FALSE(disk->GetFirstChild()->IsClassSet("good"));
    // Inserted markup is parsed into elements, but its bindings are not: the braces stay as
    // literal text and data-if hides nothing.
    EXPECT_EQ(TextOf(markup[0]->GetFirstChild()), "{{a}}");

    // Markup that escaping made longer than the limit: its text is shown, never the markup before.
    system.ClearMessages();
    // Each of the 61440 braces takes several characters once escaped, so the markup is far longer
    // than the text it stands for.
    data.searchFilter = "<p>" + EscapeRml(String(60 * 1024, '{')) + "</p>";
    DirtyAndUpdate("searchFilter");
    ASSERT_EQ(markup[0]->GetNumChildren(), 1);
    // The only child is now a text node with the braces unescaped and the p tags gone.
    EXPECT_EQ(TextOf(markup[0]), String(60 * 1024, '{'));
    EXPECT_EQ(Warnings("its text is shown without markup"), 1u);

    data.confirmAlerts[0].primaryDisk.show = false;
    DirtyAndUpdate("confirmAlerts");
    // The condition reads the disk through its alias, so marking confirmAlerts has to reach it as
    // well.
    EXPECT_EQ(disk->GetComputedValues().display(), Style::Display::None);
}

TEST_F(DataViews, BrokenBindingsWarnNamingTheElementAndTextAndStayOff)
{
    // Every paragraph but the last breaks in its own way: an unfinished expression, a missing
    // closing brace, an unknown variable, a loop written with "in" for the colon, data-value, a
    // checked binding to an expression, and an unclosed call. The second block names a model that
    // does not exist.
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService">
        <p id="text">{{a +}} stays</p>
        <p id="open">{{a</p>
        <p id="cls" data-class-x="nothing"/>
        <p id="loop" data-for="it in partners">{{it.name}}</p>
        <p id="value" data-value="a"/>
        <p id="check" data-checked="flag &amp;&amp; flag"/>
        <p id="event" data-event-click="f("/>
        <p id="fine">{{a}}</p>
    </div>
    <div data-model="Nothing"><p id="unbound">{{a}}</p></div>)rml"));
    // Text that cannot be bound stays exactly as written, braces included, and the valid paragraph
    // beside it still works.
    EXPECT_EQ(TextOf(ById("text")), "{{a +}} stays");
    EXPECT_EQ(TextOf(ById("unbound")), "{{a}}");
    EXPECT_EQ(TextOf(ById("fine")), "first");
    // Each row pairs the element's label with a piece of the faulty text that its warning must
    // quote. The outer block has no id, so its label is just "div".
    const struct {
        const char* element;
        const char* text;
    } expected[] = {
        {"p#text", "{{a +}} stays"}, {"p#open", "{{a"},    {"p#cls", "nothing"}, {"p#loop", "it in partners"},
        {"p#value", "data-value"},   {"p#check", "flag &&"}, {"p#event", "f("},   {"div", "Nothing"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.element);
        std::size_t found = 0;
        for (const auto& message : system.Messages()) {
            if (message.type == Log::LT_WARNING && message.text.find(String("'") + e.element) != String::npos
                && message.text.find(e.text) != String::npos)
                ++found;
        }
        // Both parts must occur in the same message. The search is case-sensitive, so "nothing"
        // from the class binding and "Nothing" from the model name do not get mixed up.
        EXPECT_EQ(found, 1u);
    }
    // The total rules out follow-up warnings, such as one for it.name inside the loop that failed
    // or for the text under the unknown model.
    EXPECT_EQ(Warnings(), std::size(expected));
}

} // namespace
} // namespace Rml::Testing
