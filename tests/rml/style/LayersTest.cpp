// The style layers (rules, inline style, local properties, animated values), GetLocalProperty,
// inheritance and the computed values, styles under display: none, and the decorator plumbing.

#include "style/StyleFixture.h"

#include "Rml/Decorator.h"
#include "Rml/DecoratorInstancer.h"
#include "Rml/Factory.h"
#include "Rml/Transform.h"

#include <gtest/gtest.h>

#include <sstream>

namespace Rml::Testing {
namespace {

// Loads small documents through the style fixture and reads each result in two ways: the value an
// element's own layers declare, and the computed value after inheritance and unit conversion.
// Layers are written through style sheets, the style attribute, SetProperty and the Detail
// functions for animated values. Computed values follow a change only after an update, while
// declared values can be read at once. Refused input is checked by counting logged warnings, so a
// test with a second part clears the messages in between. The decorator test registers its
// instancer with the factory before it loads the sheet that names it.
class Layers : public StyleFixture {};

// Contract row 28 (its animated case through the animated layer itself; animations come later).
TEST_F(Layers, LocalPropertyIsWhatAnyLayerDeclaresForTheElementItself)
{
    // The parent declares one inherited property (color) and one that is not inherited
    // (flex-direction), so the child shows both ways a value can exist without being declared on
    // it.
    ASSERT_TRUE(LoadStyled(".panel { flex-direction: column; color: #ff0000 }",
                           R"(<div id="panel" class="panel"><div id="child" style="left: 5px"/></div>)"));
    Element* panel = ById("panel");
    Element* child = ById("child");

    EXPECT_EQ(Local(panel, "flex-direction"), "column");   // a matched rule
    EXPECT_EQ(Local(child, "color"), "-");                  // inherited
    EXPECT_EQ(Value(child, "color"), "#ff0000ff");
    EXPECT_EQ(Local(child, "flex-direction"), "-");         // the default
    EXPECT_EQ(Value(child, "flex-direction"), "row");
    EXPECT_EQ(Local(child, "left"), "5px");                 // inline style

    child->SetProperty("top", "3px");                       // local: readable at once
    EXPECT_EQ(Local(child, "top"), "3px");
    // The animated layer is written directly, without a running animation, and counts as the
    // element's own declaration like the other layers.
    Detail::SetAnimatedProperty(*child, PropertyId::Bottom, Property(1.f, Unit::PX));
    EXPECT_EQ(Local(child, "bottom"), "1px");

    // Unknown names and the Invalid id give null, not a default value, so a caller has to check
    // the pointer.
    EXPECT_EQ(child->GetLocalProperty("no-such-property"), nullptr);
    EXPECT_EQ(child->GetProperty("no-such-property"), nullptr);
    EXPECT_EQ(child->GetLocalProperty(PropertyId::Invalid), nullptr);
}

// Each layer gets its rank as the value: rule 1, inline 2, local 3, animated 4. The number read
// back therefore tells which layer won.
TEST_F(Layers, EachLayerWinsOverTheOnesBelowAndTheCascadeReturnsWhenItGoes)
{
    ASSERT_TRUE(LoadStyled("#e { z-index: 1 }", R"(<div id="e" style="z-index: 2"/>)"));
    Element* element = ById("e");
    // Updates first, because the computed value is stale after a layer changes. It also checks
    // that the declared text and the computed number agree at every step.
    const auto z = [&] {
        context->Update();
        const Style::ZIndex z_index = element->GetComputedValues().z_index();
        EXPECT_EQ(Local(element, "z-index"), Detail::FormatRcssNumber(z_index.value));
        return z_index.value;
    };
    EXPECT_EQ(z(), 2.f);
    element->SetProperty("z-index", "3");
    EXPECT_EQ(z(), 3.f);
    Detail::SetAnimatedProperty(*element, PropertyId::ZIndex, Property(4.f, Unit::NUMBER));
    EXPECT_EQ(z(), 4.f);
    // The layers come off from the top down. Each lower value must have been kept while it was
    // covered, so the reads go 4, 3, 2, 1.
    Detail::RemoveAnimatedProperty(*element, PropertyId::ZIndex);
    EXPECT_EQ(z(), 3.f);
    element->RemoveProperty("z-index");
    EXPECT_EQ(z(), 2.f);
    element->RemoveAttribute("style");
    EXPECT_EQ(z(), 1.f);
    // A bad declaration costs only itself: width is dropped with one warning, and z-index from the
    // same attribute still applies.
    element->SetAttribute("style", "z-index: 5; width: nonsense");
    EXPECT_EQ(z(), 5.f);
    EXPECT_EQ(Warnings("Inline style of 'div#e"), 1u);
}

TEST_F(Layers, NegativeSizesAreRefusedWithAWarningInEveryLayerAndTheValueBeforeHolds)
{
    // Width and height are declared twice, valid and then negative. The refused second declaration
    // must not erase the first one.
    ASSERT_TRUE(LoadStyled("#e { width: 10px; width: -10px; padding-left: -1px; line-height: -2; margin-left: -3px }",
                           R"(<div id="e" style="height: 5px; height: -5px; font-size: -1em"/>)"));
    Element* element = ById("e");
    EXPECT_EQ(Local(element, "width"), "10px");
    EXPECT_EQ(Local(element, "padding-left"), "-");
    EXPECT_EQ(Local(element, "line-height"), "-");
    EXPECT_EQ(Local(element, "margin-left"), "-3px"); // margins may be negative
    EXPECT_EQ(Local(element, "height"), "5px");
    EXPECT_EQ(Local(element, "font-size"), "-");
    // Width, padding-left and line-height are refused in the rule, height and font-size in the
    // inline style: 3 + 2 = 5.
    EXPECT_EQ(Warnings("is not a valid value"), 5u);

    // Drops the five warnings from loading, so that the count below covers the SetProperty calls
    // alone.
    system.ClearMessages();
    EXPECT_FALSE(element->SetProperty("max-width", "-1px"));
    // A ready-made Property skips the text parser, yet it has to meet the same range rule as a
    // string value.
    EXPECT_FALSE(element->SetProperty(PropertyId::MinHeight, Property(-1.f, Unit::PX)));
    EXPECT_FALSE(element->SetProperty(PropertyId::LineHeight, Property(-1.5f, Unit::NUMBER)));
    EXPECT_TRUE(element->SetProperty(PropertyId::MinHeight, Property(1.f, Unit::PX)));
    EXPECT_EQ(Local(element, "max-width"), "-");
    EXPECT_EQ(Local(element, "min-height"), "1px");
    EXPECT_EQ(Local(element, "line-height"), "-");
    EXPECT_EQ(Warnings("SetProperty on 'div#e"), 3u);
}

TEST_F(Layers, DumpStyleWritesTheComputedValuesAndTheLayerOfEachOwnValue)
{
    ASSERT_TRUE(LoadStyled(".a { color: #f00 }", R"(<div id="x" class="a" style="left: 1px"><span>text</span></div>)"));
    ById("x")->SetProperty("top", "2px");
    Detail::SetAnimatedProperty(*ById("x"), PropertyId::Bottom, Property(3.f, Unit::PX));
    context->Update();
    std::ostringstream out;
    Debug::DumpStyle(*document, out);
    // The comparison is exact, so a change to the dump format has to be made here too. Each depth
    // indents by two spaces and an element's own lines by four more. Own values are listed from
    // the strongest layer to the weakest: local, animated, inline, rule. The span declares
    // nothing, so it has no local line, only the colour it inherits. The display rule on body is
    // not part of the sheet passed in here.
    EXPECT_EQ(out.str(), "# rml-style 1\n"
                         "body#doc\n"
                         "    computed: display=block\n"
                         "    local: display: block [rule]\n"
                         "  div#x.a\n"
                         "      computed: color=#ff0000ff\n"
                         "      local: top: 2px [local]; bottom: 3px [animated]; left: 1px [inline]; color: #ff0000ff [rule]\n"
                         "    span\n"
                         "        computed: color=#ff0000ff\n");
}

TEST_F(Layers, StylesAreComputedUnderDisplayNone)
{
    // The hidden parent has no box, but its child still needs valid styles. Its left stays 100
    // percent and is not turned into pixels.
    ASSERT_TRUE(LoadStyled(".x { color: #00ff00; left: 100% } .hidden { display: none }",
                           R"(<div id="h" class="hidden"><span id="in" class="x"/></div>)"));
    EXPECT_EQ(ById("h")->GetComputedValues().display(), Style::Display::None);
    EXPECT_EQ(ById("in")->GetComputedValues().color(), Colourb(0, 255, 0));
    EXPECT_EQ(Computed(ById("in")).left, (Detail::StyleLength{Detail::StyleLength::kPercent, 100.f}));
}

class ComputedValuesTest : public StyleFixture {};

TEST_F(ComputedValuesTest, LengthsResolveAgainstFontSizeAndDpRatioAndInheritAsCssSays)
{
    // The ratio is set before loading, and no update is called afterwards, so the load itself has
    // to compute with 1.5.
    context->SetDensityIndependentPixelRatio(1.5f);
    ASSERT_TRUE(LoadStyled(R"(
        body { font-size: 20px; line-height: 1.5; color: #102030; opacity: 0.5; pointer-events: none;
               visibility: hidden; caret-color: #ffffff }
        #a { font-size: 2em; opacity: 0.5; width: 2em; height: 155dp; min-width: 50%; margin: auto 4px }
        #c { line-height: 30px; pointer-events: auto }
        #d { font-size: 10px }
        #e { font-size: 50%; line-height: normal; transform-origin: left bottom; z-index: 2; flex: 1 }
        #f { max-height: none; border-width: 0.5em; border-color: #fff #000; border-radius: 10%; font-weight: 600 }
    )",
                           R"(<div id="a"><span id="b"/></div><div id="c"><span id="d"/></div><div id="e"/><div id="f"/>)"));
    // For #a, font-size 2em takes the parent's size, 2 * 20 = 40, while width 2em takes the
    // element's own new size, 2 * 40 = 80. The height is 155 * 1.5 = 232.5.
    const auto& a = Computed(ById("a"));
    EXPECT_EQ(a.values.font_size(), 40.f);
    EXPECT_EQ(a.values.line_height().value, 60.f); // the factor is inherited, applied to 40
    EXPECT_EQ(a.values.opacity(), 0.25f);           // multiplied by the parent's
    EXPECT_EQ(a.width, (Detail::StyleLength{Detail::StyleLength::kPx, 80.f}));
    EXPECT_EQ(a.height, (Detail::StyleLength{Detail::StyleLength::kPx, 232.5f}));
    EXPECT_EQ(a.min_width, (Detail::StyleLength{Detail::StyleLength::kPercent, 50.f}));
    // Edge arrays start at the top and run clockwise, so "auto 4px" puts auto at index 0 and 4px
    // at index 1.
    EXPECT_EQ(a.margin[0].type, Detail::StyleLength::kAuto);
    EXPECT_EQ(a.margin[1], (Detail::StyleLength{Detail::StyleLength::kPx, 4.f}));

    // No rule matches #b, so its values come down from #a and, through it, from body. Opacity
    // stays at 0.25 because its own factor is 1.
    const auto& b = Computed(ById("b"));
    EXPECT_EQ(b.values.font_size(), 40.f);
    EXPECT_EQ(b.values.color(), Colourb(0x10, 0x20, 0x30));
    EXPECT_EQ(b.values.opacity(), 0.25f);
    EXPECT_EQ(b.values.pointer_events(), Style::PointerEvents::None);
    EXPECT_EQ(b.values.visibility(), Style::Visibility::Hidden);
    EXPECT_EQ(b.values.caret_color(), Colourb(255, 255, 255));

    EXPECT_EQ(Computed(ById("d")).values.line_height().value, 30.f); // a length is inherited as it is
    // The nearest ancestor decides: #c sets auto again, which hides the none on body.
    EXPECT_EQ(Computed(ById("d")).values.pointer_events(), Style::PointerEvents::Auto);

    const auto& e = Computed(ById("e"));
    // Half of the inherited 20px is 10, and a normal line height is 1.2 times the font size, so
    // 12.
    EXPECT_EQ(e.values.font_size(), 10.f);
    EXPECT_EQ(e.values.line_height().value, 12.f);
    // Position keywords become percentages: left is 0 and bottom is 100.
    EXPECT_EQ(e.transform_origin_x, (Detail::StyleLength{Detail::StyleLength::kPercent, 0.f}));
    EXPECT_EQ(e.transform_origin_y, (Detail::StyleLength{Detail::StyleLength::kPercent, 100.f}));
    EXPECT_EQ(e.values.z_index(), (Style::ZIndex{Style::ZIndex::Number, 2.f}));
    EXPECT_EQ(e.flex_grow, 1.f);
    EXPECT_EQ(e.flex_basis, (Detail::StyleLength{Detail::StyleLength::kPercent, 0.f}));

    const auto& f = Computed(ById("f"));
    EXPECT_EQ(f.max_height.type, Detail::StyleLength::kNone);
    // Index 3 is the left edge, and 0.5em at a font size of 20 gives 10.
    EXPECT_EQ(f.border_width[3], 10.f);
    EXPECT_EQ(f.values.border_top_color(), Colourb(255, 255, 255));
    EXPECT_EQ(f.border_color[1], Colourb(0, 0, 0));
    EXPECT_EQ(f.border_radius[2], (Detail::StyleLength{Detail::StyleLength::kPercent, 10.f}));
    EXPECT_EQ(f.font_weight, Style::FontWeight(600));
}

// When just one axis is visible, that axis computes to auto. Two visible axes stay visible, and
// two other values stay as declared.
TEST_F(ComputedValuesTest, VisibleOverflowBesideAnotherValueComputesToAuto)
{
    using O = Style::Overflow;
    struct Case {
        const char* declared;
        O x;
        O y;
    };
    const Case cases[] = {
        {"overflow-y: auto", O::Auto, O::Auto},
        {"overflow-x: auto", O::Auto, O::Auto},
        {"overflow-x: hidden", O::Hidden, O::Auto},
        {"overflow-y: scroll", O::Auto, O::Scroll},
        {"overflow-x: hidden; overflow-y: scroll", O::Hidden, O::Scroll},
        {"overflow: visible", O::Visible, O::Visible},
        {"overflow: hidden", O::Hidden, O::Hidden},
    };
    // All cases share one document. The index in the id ties a rule, its element and its row
    // together, so "#e2" is the third case.
    String rcss, rml;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        rcss += "#e" + std::to_string(i) + " { " + cases[i].declared + " }\n";
        rml += "<div id=\"e" + std::to_string(i) + "\"/>";
    }
    ASSERT_TRUE(LoadStyled(rcss, rml));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].declared);
        const ComputedValues& values = ById("e" + std::to_string(i))->GetComputedValues();
        EXPECT_EQ(values.overflow_x(), cases[i].x);
        EXPECT_EQ(values.overflow_y(), cases[i].y);
    }
}

TEST_F(ComputedValuesTest, DefaultsBeforeTheFirstUpdateAndForUnstyledElements)
{
    // The element belongs to no document and has never been updated, so these reads depend on the
    // defaults alone.
    ElementPtr loose(new Element("div"));
    const ComputedValues& values = loose->GetComputedValues();
    EXPECT_EQ(values.display(), Style::Display::Inline);
    EXPECT_EQ(values.font_size(), 12.f);
    EXPECT_EQ(values.color(), Colourb(255, 255, 255));
    EXPECT_EQ(values.caret_color(), std::nullopt);
    EXPECT_EQ(values.z_index().type, Style::ZIndex::Auto);
    // The default border colour is black although the text colour is white, so a border does not
    // follow color.
    EXPECT_EQ(Value(loose.get(), "border-top-color"), "#000000ff");
    EXPECT_EQ(Value(loose.get(), "transform"), "none");
}

/** Declares a decorator property "type" taken from the arguments, as the counter decorator does. */
class ArgumentInstancer : public DecoratorInstancer {
public:
    ArgumentInstancer()
    {
        // The empty default is what a declaration without arguments receives. The id is kept so
        // that the test can look the argument up.
        type = RegisterProperty("type", "").AddParser("string").GetId();
        // The text in the parentheses is read through this shorthand, which is how "update" ends
        // up in type.
        RegisterShorthand("decorator", "type", ShorthandType::FallThrough);
    }
    SharedPtr<Decorator> InstanceDecorator(const String&, const PropertyDictionary&, const DecoratorInstancerInterface&) override
    {
        // The test looks only at the parsed declarations, so no decorator has to be built.
        return nullptr;
    }
    PropertyId type = PropertyId::Invalid;
};

class Decorators : public StyleFixture {};

TEST_F(Decorators, DeclarationsResolveToTheirInstancersWithParsedArguments)
{
    // The factory receives a plain pointer, so the instancer must outlive the registration.
    auto& instancer = Keep<ArgumentInstancer>();
    Factory::RegisterDecoratorInstancer("product-counter-stroke", &instancer);
    ASSERT_TRUE(LoadStyled(".badge { decorator: product-counter-stroke(update), product-counter-stroke }"
                           ".bad { decorator: nothing-here(1) }",
                           R"(<span id="badge" class="badge"/><span id="bad" class="bad"/>)"));

    const DecoratorsPtr& decorators = Computed(ById("badge")).decorator;
    ASSERT_TRUE(decorators);
    // The source text is kept whole beside the list, which has one entry for each comma-separated
    // part.
    EXPECT_EQ(decorators->value, "product-counter-stroke(update), product-counter-stroke");
    ASSERT_EQ(decorators->list.size(), 2u);
    for (const DecoratorDeclaration& declaration : decorators->list) {
        EXPECT_EQ(declaration.type, "product-counter-stroke");
        EXPECT_EQ(declaration.instancer, &instancer);
        EXPECT_EQ(declaration.paint_area, BoxArea::Padding);
        // The second declaration has no arguments, yet it must carry the property too, filled with
        // the default.
        ASSERT_NE(declaration.properties.GetProperty(instancer.type), nullptr);
    }
    EXPECT_EQ(decorators->list[0].properties.GetProperty(instancer.type)->Get<String>(), "update");
    EXPECT_EQ(decorators->list[1].properties.GetProperty(instancer.type)->Get<String>(), "");

    EXPECT_EQ(Computed(ById("bad")).decorator, nullptr);
    // One unknown name logs twice: once for the missing decorator and once for the refused
    // declaration, which leaves the computed decorator null.
    EXPECT_EQ(Warnings("There is no decorator named 'nothing-here'"), 1u);
    EXPECT_EQ(Warnings("'nothing-here(1)' is not a valid value of 'decorator'"), 1u);
}

} // namespace
} // namespace Rml::Testing
