/*
 * Checks the arithmetic beneath the animations without letting any time pass: first the easing
 * curves as functions of progress, then Interpolate on pairs of property values. The curves need
 * no engine. The values do need a loaded document, because em and percentages can be turned into
 * pixels only for an element with a font size and a parent.
 */
#include "anim/AnimFixture.h"
#include "anim/Interpolate.h"
#include "style/PropertySpecification.h"

#include "Rml/Tween.h"

// Tweens and the values between two property values.

namespace Rml::Testing {
namespace {

TEST(Tweens, EaseTheProgressAndKeepTheEnds)
{
    struct Case {
        Tween tween;
        float t;
        float expected;
    };
    // An InOut curve is the In curve at half size, followed by its mirror image. Quadratic at 0.25
    // is therefore half of In at 0.5, which is 0.25 / 2 = 0.125.
    const Case cases[] = {
        {Tween{}, 0.3f, 0.3f},
        {Tween(Tween::Quadratic, Tween::In), 0.5f, 0.25f},
        {Tween(Tween::Quadratic, Tween::Out), 0.5f, 0.75f},
        {Tween(Tween::Quadratic, Tween::InOut), 0.5f, 0.5f},
        {Tween(Tween::Quadratic, Tween::InOut), 0.25f, 0.125f},
        {Tween(Tween::Cubic, Tween::In), 0.5f, 0.125f},
        {Tween(Tween::Cubic, Tween::Out), 0.5f, 0.875f},
        {Tween(Tween::Sine, Tween::In), 1.f / 3.f, 0.1339746f}, // 1 - cos(30°)
        {Tween(Tween::Sine, Tween::InOut), 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tween.ToString() + " at " + std::to_string(c.t));
        EXPECT_NEAR(c.tween(c.t), c.expected, 1e-5f);
        // The start has to be exactly 0, while the end is allowed a rounding error.
        EXPECT_EQ(c.tween(0.f), 0.f);
        EXPECT_NEAR(c.tween(1.f), 1.f, 1e-6f);
        EXPECT_EQ(c.tween(-1.f), 0.f); // clamped
    }
}

class Interpolation : public AnimFixture {
protected:
    // Sends the text through the style sheet parser, so the cases can be written as a sheet would
    // write them. Only the first parsed property is returned, so the name has to be one that sets
    // a single property, not a shorthand.
    static Property Parse(const String& name, const String& value)
    {
        Detail::PropertyVector parsed;
        EXPECT_TRUE(Detail::StyleSpecification().ParseDeclaration(name, value, parsed)) << name << ": " << value;
        return parsed.begin()->second;
    }
};

TEST_F(Interpolation, SameUnitsStayMixedUnitsGoThroughPixelsColoursArePremultipliedTransformsByPrimitive)
{
    ElementDocument* document = Load(".box { width: 200px; font-size: 10px; }", R"(<div class="box"><div id="e"/></div>)");
    Element* element = document->GetElementById("e");

    struct Case {
        const char* property;
        const char* from;
        const char* to;
        float t;
        const char* expected;
    };
    // The element inherits the 10px font, so 2em is 20px and the middle from 10px is 15px.
    // Likewise 50% of 200px is 100px, and halfway to 40px is 70px. With equal alpha, a quarter of
    // the way from red to blue leaves 0.75 * 255 = 191 (bf) red and 64 (40) blue. A transform of
    // none acts as the identity of the other side's primitives, so scale runs from 1 to 2.
    const Case cases[] = {
        {"left", "100%", "0%", 0.5f, "50%"}, // no layout needed
        {"width", "10px", "2em", 0.5f, "15px"},
        {"left", "50%", "40px", 0.5f, "70px"}, // 50% of the parent's 200px
        {"opacity", "0", "1", 0.25f, "0.25"},
        // Premultiplied: red fades in from transparent without passing through dark red.
        {"color", "rgba(0, 0, 0, 0)", "#ff0000", 0.5f, "#ff000080"},
        {"color", "#ff000080", "#0000ff80", 0.25f, "#bf004080"},
        {"transform", "none", "scale(2)", 0.5f, "scale(1.5, 1.5)"},
        {"transform", "translateX(10px) rotate(90deg)", "none", 0.5f, "translateX(5px) rotate(45deg)"},
        // Different primitives and keywords switch at the midpoint.
        {"transform", "rotate(90deg)", "translateX(10px)", 0.49f, "rotate(90deg)"},
        {"transform", "rotate(90deg)", "translateX(10px)", 0.5f, "translateX(10px)"},
        {"display", "block", "none", 0.49f, "block"},
        {"display", "block", "none", 0.5f, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String(c.property) + ": " + c.from + " -> " + c.to);
        const PropertyId id = Detail::StyleSpecification().GetPropertyId(c.property);
        const Property value = Detail::Interpolate(*element, id, Parse(c.property, c.from), Parse(c.property, c.to), c.t);
        // Comparing the text makes the unit part of the check: 50% must not come back as 100px.
        EXPECT_EQ(value.ToString(), c.expected);
    }
}

} // namespace
} // namespace Rml::Testing
