// Reading RCSS: the sheet structure and its recovery from malformed parts, and the values of
// every parser and shorthand as the style sheets and the program write them.

#include "parse/PropertyParsers.h"
#include "parse/RcssParser.h"
#include "style/PropertySpecification.h"
#include "support/EngineFixture.h"

#include "Rml/StyleSheetSpecification.h"

#include <gtest/gtest.h>

namespace Rml::Testing {
namespace {

using Detail::ParseRcss;

// Checks RCSS reading in two stages. ParseRcss splits a sheet into rules, declarations and
// keyframes and recovers from broken parts without judging property names or values.
// ParseDeclaration then turns one name and value into typed properties, or refuses them. Small
// helpers flatten both results to text, so that tables of cases can be compared as strings. The
// later tests register properties, parsers and shorthands through StyleSheetSpecification and read
// them back through the same declaration parser, so both work on one shared specification, whose
// program-registered part lasts until Shutdown.
class Rcss : public EngineFixture {};

/** The rules' selectors, joined with " | ". */
String Selectors(const Detail::RcssSheet& sheet)
{
    // Stays empty for a sheet without rules, which is what the case that has only a selector
    // expects.
    String joined;
    for (const Detail::RcssRule& rule : sheet.rules)
        joined += (joined.empty() ? "" : " | ") + rule.selectors;
    return joined;
}

TEST_F(Rcss, ReadsRulesDeclarationsAndKeyframesWithTheirLines)
{
    const auto sheet = ParseRcss("/* head */\n"
                                 ".a, div > .b:hover { COLOR: red; width: 1px }\n"
                                 "svg { decorator: image(\"x/*y*/.svg\") }\n"
                                 "@keyframes slide-in {\n"
                                 "  from { left: 100% }\n"
                                 "  50%, 75% { left: 20% }\n"
                                 "  to { left: 0% }\n"
                                 "}\n",
                                 "a.rcss");
    // The keyframes block is stored in its own list and does not count as a third rule.
    ASSERT_EQ(sheet.rules.size(), 2u);
    // A selector list stays one string at this stage, comma included, so ".a, div > .b:hover" is a
    // single rule.
    EXPECT_EQ(Selectors(sheet), ".a, div > .b:hover | svg");
    EXPECT_EQ(sheet.rules[0].line, 2);
    ASSERT_EQ(sheet.rules[0].declarations.size(), 2u);
    // Property names are lowercased while reading: COLOR becomes color.
    EXPECT_EQ(sheet.rules[0].declarations[0].name, "color");
    EXPECT_EQ(sheet.rules[0].declarations[0].value, "red");
    // A comment opener inside a string is text.
    EXPECT_EQ(sheet.rules[1].declarations[0].value, "image(\"x/*y*/.svg\")");
    ASSERT_EQ(sheet.keyframes.size(), 1u);
    EXPECT_EQ(sheet.keyframes[0].name, "slide-in");
    ASSERT_EQ(sheet.keyframes[0].keyframes.size(), 3u);
    // A keyframe with several positions is likewise one entry with its text unsplit, so four
    // positions give three keyframes.
    EXPECT_EQ(sheet.keyframes[0].keyframes[1].selectors, "50%, 75%");
    EXPECT_EQ(sheet.keyframes[0].keyframes[2].line, 7);
    EXPECT_EQ(Warnings(), 0u);
}

TEST_F(Rcss, SkipsWhatItCannotReadWithAWarningAndReadsOn)
{
    // The selectors field lists the rules that must survive, in order. A null warning means that
    // the row does not pin the wording of a message.
    struct Case {
        const char* text;
        const char* selectors;
        const char* warning;
    };
    // The declaration "x: y" names no real property and still passes, because only the structure
    // is read here. Recovery happens at the smallest broken part: a declaration without a colon
    // ends at its semicolon and the rule lives on, while "a ;" is dropped up to the semicolon and
    // b is read next. A rule or comment still open at the end of the text keeps the rules read so
    // far, including the open one.
    const Case cases[] = {
        {"a { color: red } } b { color: blue }", "a | b", "unexpected '}'"},
        {"a { color red; width: 1px } b { x: y }", "a | b", "no ':'"},
        {"@media screen { a { x: y } } b { x: y }", "b", "'@media' is not supported"},
        {"@import \"x.rcss\"; b { x: y }", "b", "'@import' is not supported"},
        {"a ; b { x: y }", "b", "expected '{'"},
        {"a { x: y", "a", "not closed"},
        {"a { x: y } /* open", "a", "comment is not closed"},
        {"a { color: red !important; width: 1px }", "a", "'!important' is not supported"},
        {"{ x: y } b { x: y }", "b", "without selectors"},
        {"@keyframes { from { x: y } } b { x: y }", "b", "needs a name"},
        {"a { : y; x: }", "a", "has no value"},
        {"a { x: \"unclosed\n y: z }", "a", nullptr},
        {"b", "", "no declaration block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The log is shared by all rows, so it has to be emptied before each one, or an earlier
        // row's warning could satisfy a later one.
        system.ClearMessages();
        const auto sheet = ParseRcss(c.text, "bad.rcss");
        EXPECT_EQ(Selectors(sheet), c.selectors);
        if (c.warning) {
            EXPECT_GE(Warnings(c.warning), 1u);
        }
        // The count of warnings with the sheet name and line must equal the count of all warnings,
        // so a single message without its position fails the row.
        EXPECT_EQ(Warnings("bad.rcss', line 1"), Warnings()) << "every warning names the sheet and the line";
    }
}

/** "name: value; ..." for each property the declaration sets, or "refused". */
String Parse(const char* name, const char* value)
{
    // This is the shared specification, so properties registered by a test can be parsed here as
    // well.
    const Detail::PropertySpecification& specification = Detail::StyleSpecification();
    Detail::PropertyVector parsed;
    // A refused declaration yields one word and no partial result, even when some parts of a
    // shorthand were valid, as in "1px -1px".
    if (!specification.ParseDeclaration(name, value, parsed))
        return "refused";
    String text;
    // A shorthand gives several entries, written in the order they were set, so the expected
    // strings fix that order too.
    for (const auto& [id, property] : parsed)
        text += (text.empty() ? "" : "; ") + specification.GetPropertyName(id) + ": " + property.ToString();
    return text;
}

TEST_F(Rcss, ParsersReadEveryValueFormOfTheSubset)
{
    // The expected text is the normal form of the value and not an echo of the input: keywords are
    // lowercased, colours are written with eight digits, and left-out parts are filled in.
    struct Case {
        const char* name;
        const char* value;
        const char* expected;
    };
    // A bare number depends on the property: width reads 12 as 12px, while line-height keeps 0 as
    // a factor without a unit. Minus zero is not negative, so it passes as 0px. Alpha has three
    // spellings with one result: 0.5 and 50% of 255 round to 128, which is 80 in hex, the same as
    // a plain 128. A single number in flex is the grow factor and sets the basis to 0%, whereas a
    // single percentage is the basis. A shorthand in a transition expands to one entry for each
    // property it covers.
    const Case cases[] = {
        // Lengths, percentages, numbers
        {"width", "10px", "width: 10px"},
        {"width", "0", "width: 0px"},
        {"width", "12", "width: 12px"},
        {"margin-left", "-2.5em", "margin-left: -2.5em"},
        {"left", "-10%", "left: -10%"},
        {"width", "155dp", "width: 155dp"},
        {"width", "50%", "width: 50%"},
        {"width", "AUTO", "width: auto"},
        {"width", "10qx", "refused"},
        {"width", "1e3px", "refused"},
        {"width", "px", "refused"},
        {"opacity", ".5", "opacity: 0.5"},
        {"opacity", "1px", "refused"},
        {"flex-grow", "+2", "flex-grow: 2"},
        {"border-top-width", "5%", "refused"},
        {"line-height", "1.5", "line-height: 1.5"},
        {"line-height", "20px", "line-height: 20px"},
        {"line-height", "normal", "line-height: normal"},
        {"font-weight", "600", "font-weight: 600"},
        {"font-weight", "bold", "font-weight: bold"},
        // Sizes, edges, gaps, flex factors and text sizes take no negative value
        {"width", "-2.5em", "refused"},
        {"width", "-0", "width: 0px"},
        {"height", "-1px", "refused"},
        {"min-width", "-1px", "refused"},
        {"min-height", "-5%", "refused"},
        {"max-width", "-1px", "refused"},
        {"max-height", "-1dp", "refused"},
        {"padding-left", "-1px", "refused"},
        {"padding", "1px -1px", "refused"},
        {"border-top-width", "-1px", "refused"},
        {"border-width", "-2px", "refused"},
        {"border", "-1px #fff", "refused"},
        {"border-top-left-radius", "-3px", "refused"},
        {"row-gap", "-4px", "refused"},
        {"gap", "-4px", "refused"},
        {"flex-basis", "-10px", "refused"},
        {"flex-grow", "-1", "refused"},
        {"flex-shrink", "-1", "refused"},
        {"flex", "1 1 -10px", "refused"},
        {"flex", "-1", "refused"},
        {"line-height", "-1.5", "refused"},
        {"line-height", "-20px", "refused"},
        {"line-height", "0", "line-height: 0"},
        {"font-size", "-12px", "refused"},
        {"font-size", "0px", "font-size: 0px"},
        // Keywords
        {"display", "inline-block", "display: inline-block"},
        {"display", "FLEX", "display: flex"},
        {"display", "grid", "refused"},
        {"z-index", "auto", "z-index: auto"},
        {"z-index", "-3", "z-index: -3"},
        {"white-space", "pre-line", "white-space: pre-line"},
        {"caret-color", "auto", "caret-color: auto"},
        // Colours
        {"color", "#f00", "color: #ff0000ff"},
        {"color", "#f008", "color: #ff000088"},
        {"color", "#12345678", "color: #12345678"},
        {"color", "rgb(255, 0, 10)", "color: #ff000aff"},
        {"color", "rgba(0, 0, 0, 0.5)", "color: #00000080"},
        {"color", "rgba(0, 0, 0, 128)", "color: #00000080"},
        {"color", "rgba(100%, 0%, 0%, 50%)", "color: #ff000080"},
        {"color", "Navy", "color: #000080ff"},
        {"color", "transparent", "color: #00000000"},
        {"color", "#12", "refused"},
        {"color", "#ggg", "refused"},
        {"color", "rgb(1, 2)", "refused"},
        {"color", "hsl(1, 2%, 3%)", "refused"},
        // Strings
        {"font-family", "\"Inter\"", "font-family: Inter"},
        {"cursor", "pointer", "cursor: pointer"},
        // Transforms
        {"transform", "translateX(10px) scale(1.1) rotate(45deg)", "transform: translateX(10px) scale(1.1, 1.1) rotate(45deg)"},
        {"transform", "translate(1px, 50%) translateY(2dp) scaleX(2) scaleY(0.5) rotate(1rad)",
         "transform: translate(1px, 50%) translateY(2dp) scaleX(2) scaleY(0.5) rotate(1rad)"},
        {"transform", "none", "transform: none"},
        {"transform", "skew(10deg)", "refused"},
        {"transform", "rotate(45deg", "refused"},
        {"transform", "translate(1px, 2px, 3px)", "refused"},
        // Transitions and animations
        {"transition", "left 0.45s quadratic-in-out", "transition: left 0.45s 0s quadratic-in-out"},
        {"transition", "all 1s 0.5s", "transition: all 1s 0.5s linear"},
        {"transition", "margin 1s, opacity 2s sine-in",
         "transition: margin-top 1s 0s linear, margin-right 1s 0s linear, margin-bottom 1s 0s linear, margin-left 1s 0s linear, "
         "opacity 2s 0s sine-in"},
        {"transition", "left 1s bounce-in", "refused"},
        {"transition", "left", "refused"},
        {"transition", "none", "transition: none"},
        {"animation", "0.8s 5s cubic-out 2 alternate slide-in", "animation: 0.8s 5s cubic-out 2 alternate slide-in"},
        {"animation", "1s infinite pulse, 2s fade", "animation: 1s 0s linear infinite pulse, 2s 0s linear 1 fade"},
        {"animation", "1s", "refused"},
        {"animation", "1s one two", "refused"},
        {"animation", "1s 1.5 pulse", "refused"},
        // Shorthands: every property they cover, defaults for what a value leaves out
        {"margin", "1px 2px", "margin-top: 1px; margin-right: 2px; margin-bottom: 1px; margin-left: 2px"},
        {"margin", "1px 2px 3px", "margin-top: 1px; margin-right: 2px; margin-bottom: 3px; margin-left: 2px"},
        {"padding", "1px 2px 3px 4px", "padding-top: 1px; padding-right: 2px; padding-bottom: 3px; padding-left: 4px"},
        {"padding", "1px 2px 3px 4px 5px", "refused"},
        {"border-radius", "4px", "border-top-left-radius: 4px; border-top-right-radius: 4px; border-bottom-right-radius: 4px; "
                                 "border-bottom-left-radius: 4px"},
        {"border-top", "2px", "border-top-width: 2px; border-top-color: #000000ff"},
        {"border", "1px #fff",
         "border-top-width: 1px; border-right-width: 1px; border-bottom-width: 1px; border-left-width: 1px; "
         "border-top-color: #ffffffff; border-right-color: #ffffffff; border-bottom-color: #ffffffff; "
         "border-left-color: #ffffffff"},
        {"border", "1px solid #fff", "refused"},
        {"overflow", "hidden auto", "overflow-x: hidden; overflow-y: auto"},
        {"overflow", "scroll", "overflow-x: scroll; overflow-y: scroll"},
        {"gap", "4px", "row-gap: 4px; column-gap: 4px"},
        {"flex", "1", "flex-grow: 1; flex-shrink: 1; flex-basis: 0%"},
        {"flex", "2 3 10px", "flex-grow: 2; flex-shrink: 3; flex-basis: 10px"},
        {"flex", "30%", "flex-grow: 1; flex-shrink: 1; flex-basis: 30%"},
        {"flex", "none", "flex-grow: 0; flex-shrink: 0; flex-basis: auto"},
        {"flex", "auto", "flex-grow: 1; flex-shrink: 1; flex-basis: auto"},
        {"flex", "1 2 3 4", "refused"},
        {"transform-origin", "left top", "transform-origin-x: left; transform-origin-y: top"},
        {"transform-origin", "bottom", "transform-origin-x: 50%; transform-origin-y: bottom"},
        // Names
        {"no-such-property", "1px", "refused"},
    };
    for (const Case& c : cases) {
        // Every row fails at the same statement, so the trace is needed to tell which declaration
        // was wrong.
        SCOPED_TRACE(String(c.name) + ": " + c.value);
        EXPECT_EQ(Parse(c.name, c.value), c.expected);
    }
}

// A name is either "linear" alone or a curve with a direction. Reading it and writing it again
// must give the same text.
TEST_F(Rcss, TweenNamesReadAndWriteBothWays)
{
    for (const char* name : {"linear", "quadratic-in", "cubic-out", "sine-in-out", "quadratic-out"}) {
        const auto tween = Detail::ParseTween(name);
        ASSERT_TRUE(tween) << name;
        EXPECT_EQ(tween->ToString(), name);
    }
    EXPECT_EQ(Tween(Tween::Quadratic, Tween::Out).ToString(), "quadratic-out");
    // A default-constructed tween is linear, which matches the transitions above that name no
    // tween.
    EXPECT_EQ(Tween().ToString(), "linear");
    EXPECT_FALSE(Detail::ParseTween("bounce-in"));
    // A known curve without a direction is refused as well, so no direction is assumed.
    EXPECT_FALSE(Detail::ParseTween("quadratic"));
}

TEST_F(Rcss, ProgramRegisteredPropertiesParseAndKeepTheirIdsWhenRegisteredAgain)
{
    // As the image element registers "object-fit".
    PropertyDefinition& definition = StyleSheetSpecification::RegisterProperty("object-fit", "fill", false, true);
    // Keywords are numbered by their place in this list: fill is 0 and contain is 1. The default
    // "fill" was given before the parser existed, yet it has to resolve to 0 once the parser is
    // added.
    definition.AddParser("keyword", "fill, contain");
    const PropertyId id = StyleSheetSpecification::GetPropertyId("object-fit");
    ASSERT_NE(id, PropertyId::Invalid);
    // Ids for registered properties start at FirstCustomId, which keeps them apart from the
    // built-in ones.
    EXPECT_GE(int(id), int(PropertyId::FirstCustomId));
    EXPECT_EQ(definition.GetDefaultValue()->Get<int>(), 0);
    EXPECT_EQ(Parse("object-fit", "contain"), "object-fit: contain");
    EXPECT_EQ(Parse("object-fit", "cover"), "refused");

    // An unknown parser name is reported and does not stop the program.
    definition.AddParser("no-such-parser");
    EXPECT_EQ(Warnings("no property parser named 'no-such-parser'"), 1u);

    // Registering the name again replaces the definition but keeps the id, so ids stored earlier
    // stay valid. The new default, contain, shows up as 1 instead of 0. It is fetched by id here,
    // not through the reference from the first registration.
    StyleSheetSpecification::RegisterProperty("object-fit", "contain", false, true).AddParser("keyword", "fill, contain");
    EXPECT_EQ(StyleSheetSpecification::GetPropertyId("object-fit"), id);
    EXPECT_EQ(StyleSheetSpecification::GetProperty(id)->GetDefaultValue()->Get<int>(), 1);
    EXPECT_EQ(StyleSheetSpecification::GetPropertyName(id), "object-fit");

    // The order of the names matters, since a box shorthand hands out its values as top, right,
    // bottom, left. Two values fill opposite sides: 1px for top and bottom, 2px for right and
    // left.
    const ShorthandId inset = StyleSheetSpecification::RegisterShorthand("inset", "top, right, bottom, left", ShorthandType::Box);
    EXPECT_EQ(StyleSheetSpecification::GetShorthandId("inset"), inset);
    EXPECT_EQ(Parse("inset", "1px 2px"), "top: 1px; right: 2px; bottom: 1px; left: 2px");
    // One unknown member refuses the whole shorthand, although top exists. This logs an error, not
    // a warning, so it is counted separately.
    EXPECT_EQ(StyleSheetSpecification::RegisterShorthand("broken", "top, nothing", ShorthandType::Box), ShorthandId::Invalid);
    EXPECT_EQ(Errors("'nothing' is neither a property nor a shorthand"), 1u);
    // Names and ids of built-in entries still resolve after the custom registrations.
    EXPECT_EQ(StyleSheetSpecification::GetShorthandId("gap"), ShorthandId::Gap);
    EXPECT_EQ(StyleSheetSpecification::GetPropertyName(PropertyId::RowGap), "row-gap");
}

TEST_F(Rcss, ShutdownForgetsTheProgramsPropertiesAndKeepsTheBuiltInOnes)
{
    // Registered before the shutdown so that there is something to forget. The same call in the
    // test above yields a valid id.
    StyleSheetSpecification::RegisterProperty("object-fit", "fill", false, true).AddParser("keyword", "fill, contain");
    Shutdown();
    ASSERT_TRUE(Initialise());
    // Shutdown ends the context the fixture was holding, so the member has to point to a new one
    // before anything uses it again.
    context = CreateContext("main", {800, 600});
    // The lookup must give Invalid after the restart, so a program has to register its properties
    // again after each Initialise.
    EXPECT_EQ(StyleSheetSpecification::GetPropertyId("object-fit"), PropertyId::Invalid);
    EXPECT_EQ(StyleSheetSpecification::GetPropertyId("display"), PropertyId::Display);
}

} // namespace
} // namespace Rml::Testing
