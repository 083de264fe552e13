// The style step: incremental restyling, what OnPropertyChange receives, dirty propagation to
// layout and paint, equal values as no-ops (contract row 30 for the style setters), clones.

#include "style/StyleFixture.h"

#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"
#include "Rml/StyleSheetSpecification.h"

#include <gtest/gtest.h>

#include <functional>

namespace Rml::Testing {
namespace {

/** Records what the style step tells it, as the program's elements read it. */
class Probe : public Element {
public:
    using Element::Element;

    Vector<PropertyIdSet> changes;
    int sheet_changes = 0;
    std::function<void(Probe&, const PropertyIdSet&)> on_change;

protected:
    void OnPropertyChange(const PropertyIdSet& changed) override
    {
        Element::OnPropertyChange(changed);
        changes.push_back(changed);
        if (on_change)
            on_change(*this, changed);
    }
    void OnStyleSheetChange() override { ++sheet_changes; }
};

PropertyIdSet Set(std::initializer_list<PropertyId> ids)
{
    PropertyIdSet set;
    for (const PropertyId id : ids)
        set.Insert(id);
    return set;
}

std::uint32_t DirtyOf(const Element* element)
{
    return Detail::ElementAccess::Data(*element).dirty;
}

class Restyle : public StyleFixture {
protected:
    void SetUp() override
    {
        StyleFixture::SetUp();
        Factory::RegisterElementInstancer("probe", &Keep<ElementInstancerGeneric<Probe>>());
    }

    Probe* ProbeById(const String& id) { return dynamic_cast<Probe*>(ById(id)); }

    std::uint64_t Restyled()
    {
        Debug::ResetStats();
        context->Update();
        return Debug::GetStats().elements_restyled;
    }
};

TEST_F(Restyle, OnPropertyChangeReceivesEverythingFirstThenWhatChanged)
{
    // As the SVG element reads "object-fit" in its OnPropertyChange.
    StyleSheetSpecification::RegisterProperty("object-fit", "fill", false, true).AddParser("keyword", "fill, contain");
    const PropertyId object_fit = StyleSheetSpecification::GetPropertyId("object-fit");
    ASSERT_TRUE(LoadStyled(".contain { object-fit: contain } .red { color: #f00 } .big { font-size: 20px } probe { width: 2em }",
                           R"(<div id="parent"><probe id="p"/></div>)"));
    Probe* probe = ProbeById("p");
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(probe->changes.size(), 1u);
    EXPECT_TRUE(probe->changes[0].Contains(object_fit));
    EXPECT_EQ(probe->changes[0], Detail::StyleSpecification().RegisteredIds());
    EXPECT_EQ(probe->sheet_changes, 1);

    struct Step {
        const char* what;
        std::function<void()> change;
        PropertyIdSet expected;
    };
    Element* parent = ById("parent");
    const Step steps[] = {
        {"own class", [&] { probe->SetClass("contain", true); }, Set({object_fit})},
        {"inherited colour", [&] { parent->SetClass("red", true); }, Set({PropertyId::Color})},
        {"inherited font size",
         [&] { parent->SetClass("big", true); },
         Set({PropertyId::FontSize, PropertyId::LineHeight, PropertyId::Width})},
        {"nothing", [] {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        probe->changes.clear();
        step.change();
        context->Update();
        if (step.expected.Empty()) {
            EXPECT_TRUE(probe->changes.empty());
        } else {
            ASSERT_EQ(probe->changes.size(), 1u);
            EXPECT_EQ(probe->changes[0], step.expected);
        }
    }
    EXPECT_EQ(probe->GetProperty(object_fit)->Get<int>(), 1);
}

TEST_F(Restyle, OnlyElementsWhoseSelectorsChangedAreMatchedAgain)
{
    String rows;
    for (int i = 0; i < 50; ++i)
        rows += R"(<div class="row"><span class="label">x</span></div>)";
    // Features longer than 127 bytes take more than one byte for their length in the element's list.
    const String long_value(300, 'p');
    ASSERT_TRUE(LoadStyled(".row { height: 10px } .row.selected { background-color: #f00 } .open .label { color: #f00 }"
                           "[checked] { left: 1px } .label { top: 0px } probe:hover { left: 2px } [data-path='"
                               + long_value + "'] { left: 3px }",
                           R"(<div id="list">)" + rows + "</div>"));
    ElementList list;
    document->GetElementsByClassName(list, "row");
    ASSERT_EQ(list.size(), 50u);

    struct Case {
        const char* what;
        std::function<void()> change;
        std::uint64_t restyled;
    };
    const Case cases[] = {
        {"a class only subjects test", [&] { list[5]->SetClass("selected", true); }, 1},
        {"an attribute no selector tests", [&] { list[6]->SetAttribute("value", 0.5); }, 0},
        {"a pseudo-class no selector of this element's kind tests", [&] { list[7]->SetPseudoClass("hover", true); }, 1},
        {"an attribute a subject tests", [&] { list[8]->SetAttribute("checked", ""); }, 1},
        {"a class tested left of a subject: its subtree", [&] { list[9]->SetClass("open", true); }, 3},
        {"a class no selector tests", [&] { list[10]->SetClass("whatever", true); }, 0},
        {"a long attribute value a subject tests", [&] { list[13]->SetAttribute("data-path", long_value); }, 1},
        {"another long value", [&] { list[13]->SetAttribute("data-path", long_value + "q"); }, 1},
        {"the same long value again", [&] { list[13]->SetAttribute("data-path", long_value + "q"); }, 0},
        {"a local property", [&] { list[11]->SetProperty("width", "5px"); }, 1},
        {"the inline style", [&] { list[12]->SetAttribute("style", "width: 6px"); }, 1},
        {"an inserted row with its subtree", [&] { ById("list")->AppendChild(list[0]->Clone()); }, 3},
        {"nothing", [] {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(Restyled(), c.restyled);
    }
    EXPECT_EQ(Local(list[5], "background-color"), "#ff0000ff");
    EXPECT_EQ(list[9]->GetChild(0)->GetComputedValues().color(), Colourb(255, 0, 0));
    EXPECT_EQ(list[8]->GetComputedValues().color(), Colourb(255, 255, 255));
    EXPECT_EQ(Local(list[13], "left"), "-");
    list[13]->SetAttribute("data-path", long_value);
    context->Update();
    EXPECT_EQ(Local(list[13], "left"), "3px");
}

TEST_F(Restyle, ElementsWithTheSameValuesUnderOneParentShareAComputedStyleUntilOneChanges)
{
    ASSERT_TRUE(LoadStyled(".row { left: 1px } .warm { color: #f00 }",
                           R"(<div id="list"><div id="a" class="row"/><div id="b" class="row"/></div>)"));
    Element* a = ById("a");
    Element* b = ById("b");
    EXPECT_EQ(&Computed(a), &Computed(b));
    const ComputedValues& values_of_b = b->GetComputedValues(); // stays in place

    b->SetProperty("left", "2px");
    context->Update();
    EXPECT_NE(&Computed(a), &Computed(b));
    EXPECT_EQ(Computed(a).left.value, 1.f);
    EXPECT_EQ(Computed(b).left.value, 2.f);

    ById("list")->SetClass("warm", true);
    context->Update();
    EXPECT_EQ(a->GetComputedValues().color(), Colourb(255, 0, 0));
    EXPECT_EQ(values_of_b.color(), Colourb(255, 0, 0));
    EXPECT_EQ(Computed(b).left.value, 2.f);

    b->RemoveProperty("left");
    ById("list")->SetClass("warm", false);
    context->Update();
    EXPECT_EQ(a->GetComputedValues().color(), Colourb(255, 255, 255));
    EXPECT_EQ(Computed(b).left.value, 1.f);
    EXPECT_EQ(&Computed(a), &Computed(b));
}

TEST_F(Restyle, LayoutChangesDirtyTheLayoutAndOthersThePaintUpToTheDocument)
{
    ASSERT_TRUE(LoadStyled("", R"(<div id="a"><div id="b"/></div>)"));
    Element* a = ById("a");
    Element* b = ById("b");
    Detail::ClearDirty(*document);

    b->SetProperty("width", "5px");
    context->Update();
    EXPECT_NE(DirtyOf(b) & Detail::kDirtyLayout, 0u);
    EXPECT_NE(DirtyOf(a) & Detail::kDirtyLayoutDescendant, 0u);
    EXPECT_NE(DirtyOf(document) & Detail::kDirtyLayoutDescendant, 0u);
    EXPECT_EQ(DirtyOf(b) & (Detail::kDirtyStyleFlags | Detail::kDirtyDescendant), 0u);
    EXPECT_EQ(DirtyOf(document) & Detail::kDirtyDescendant, 0u);

    Detail::ClearDirty(*document);
    b->SetProperty("background-color", "#f00");
    context->Update();
    EXPECT_EQ(DirtyOf(b) & Detail::kDirtyLayout, 0u);
    EXPECT_NE(DirtyOf(b) & Detail::kDirtyPaint, 0u);
    EXPECT_NE(DirtyOf(document) & Detail::kDirtyPaintDescendant, 0u);
    EXPECT_EQ(DirtyOf(document) & Detail::kDirtyLayoutDescendant, 0u);
}

// Contract row 30, the style setters.
TEST_F(Restyle, StyleSettersGivenTheCurrentValueChangeNothing)
{
    ASSERT_TRUE(LoadStyled("#p { z-index: 2 }", R"(<probe id="p" class="a" style="left: 1px"/>)"));
    Probe* probe = ProbeById("p");
    const auto set_all = [&] {
        probe->SetProperty("top", "10px");
        probe->SetProperty(PropertyId::Top, Property(10.f, Unit::PX));
        probe->SetProperty(PropertyId::Top, Property(10, Unit::PX));
        probe->SetProperty("margin", "1px 1px");
        probe->SetProperty("z-index", "2");
        probe->SetProperty(PropertyId::ZIndex, Property(2, Unit::NUMBER));
        probe->SetProperty(PropertyId::Display, Property(Style::Display::Block, Unit::KEYWORD));
        probe->SetProperty("color", "#f00");
        probe->SetProperty(PropertyId::Color, Property(Colourb(255, 0, 0), Unit::COLOUR));
        probe->SetProperty("transform", "none");
        probe->SetProperty(PropertyId::Transform, Transform::MakeProperty({}));
        probe->RemoveProperty("bottom");
        probe->RemoveProperty("padding");
        probe->SetClass("a", true);
        probe->SetAttribute("style", "left: 1px");
    };
    set_all();
    context->Update();
    Detail::ClearDirty(*document);
    probe->changes.clear();

    set_all();
    EXPECT_EQ(DirtyOf(document), 0u);
    EXPECT_EQ(DirtyOf(probe), 0u);
    EXPECT_EQ(Restyled(), 0u);
    EXPECT_TRUE(probe->changes.empty());
    EXPECT_EQ(Warnings(), 0u);
}

TEST_F(Restyle, SetPropertyRefusesUnknownNamesAndValuesThatDoNotFit)
{
    ASSERT_TRUE(LoadStyled("", R"(<div id="e"/>)"));
    Element* element = ById("e");
    EXPECT_FALSE(element->SetProperty("no-such-property", "1px"));
    EXPECT_EQ(Warnings("there is no property 'no-such-property'"), 1u);
    EXPECT_FALSE(element->SetProperty("width", "wide"));
    EXPECT_EQ(Warnings("'wide' is not a valid value of 'width'"), 1u);
    EXPECT_FALSE(element->SetProperty(PropertyId::Invalid, Property(1.f, Unit::PX)));
    EXPECT_FALSE(element->SetProperty(PropertyId::Display, Property(9, Unit::KEYWORD)));
    EXPECT_FALSE(element->SetProperty(PropertyId::Color, Property(1.f, Unit::PX)));
    EXPECT_FALSE(element->SetProperty(PropertyId::Width, Property(1.f, Unit::PX | Unit::EM)));
    EXPECT_FALSE(element->SetProperty(PropertyId::Width, Property(String("1px"), Unit::PX)));
    EXPECT_EQ(Warnings(), 7u);
    EXPECT_EQ(DirtyOf(element) & Detail::kDirtyValues, 0u);
    EXPECT_TRUE(element->SetProperty(PropertyId::Width, Property(3, Unit::EM)));
    EXPECT_EQ(Local(element, "width"), "3em");
}

TEST_F(Restyle, ChangesMadeInOnPropertyChangeAreStyledInTheSameUpdate)
{
    ASSERT_TRUE(LoadStyled(".warm { color: #f00 } .marked { left: 7px }", R"(<probe id="p"/>)"));
    Probe* probe = ProbeById("p");
    probe->on_change = [](Probe& self, const PropertyIdSet& changed) {
        if (changed.Contains(PropertyId::Color))
            self.SetClass("marked", true);
    };
    probe->SetClass("warm", true);
    context->Update();
    EXPECT_EQ(Computed(probe).left, (Detail::StyleLength{Detail::StyleLength::kPx, 7.f}));
    EXPECT_EQ(DirtyOf(document) & Detail::kDirtyDescendant, 0u);
}

TEST_F(Restyle, ClonesKeepLocalPropertiesAndInlineStyle)
{
    ASSERT_TRUE(LoadStyled("", R"(<div id="row" style="top: 2px"/>)"));
    Element* row = ById("row");
    row->SetProperty("left", "4px");
    ElementPtr copy = row->Clone();
    EXPECT_EQ(Local(copy.get(), "left"), "4px");
    Element* clone = document->AppendChild(std::move(copy));
    context->Update();
    EXPECT_EQ(Computed(clone).left, (Detail::StyleLength{Detail::StyleLength::kPx, 4.f}));
    EXPECT_EQ(Computed(clone).top, (Detail::StyleLength{Detail::StyleLength::kPx, 2.f}));
    clone->SetProperty("left", "5px");
    EXPECT_EQ(Local(row, "left"), "4px");
}

/** What the animation module hears of style changes. */
struct RecordedChange {
    String element;
    bool first = false;
    bool rules_changed = false;
    String old_left;
};
Vector<RecordedChange> g_recorded;

TEST_F(Restyle, TheStyleChangeHookTellsWhetherTheMatchedRulesChanged)
{
    g_recorded.clear();
    Detail::SetStyleChangeHook([](Element& element, const Detail::StyleChange& change) {
        const Property* old_left = change.old_declared.Get(PropertyId::Left);
        g_recorded.push_back({element.GetId(), change.first, change.rules_changed, old_left ? old_left->ToString() : "-"});
    });
    ASSERT_TRUE(LoadStyled(".x { left: 100% } .x[open] { left: 0% }", R"(<div id="x" class="x"/>)"));
    ById("x")->SetAttribute("open", "");
    context->Update();
    ById("x")->SetProperty("left", "5px");
    context->Update();
    Detail::SetStyleChangeHook(nullptr);

    ASSERT_EQ(g_recorded.size(), 4u); // the document and x, then x twice
    EXPECT_TRUE(g_recorded[1].first);
    EXPECT_EQ(g_recorded[2].element, "x");
    EXPECT_TRUE(g_recorded[2].rules_changed);
    EXPECT_EQ(g_recorded[2].old_left, "100%");
    EXPECT_FALSE(g_recorded[3].rules_changed);
    EXPECT_EQ(g_recorded[3].old_left, "0%");
}

} // namespace
} // namespace Rml::Testing
