#include "gfx/support/FakeRenderContext.h"
#include "util/rml/UiTestSupport.h"
#include "util/rml/elements/OwnElementsHarness.h"

#include <Rml/ElementDocument.h>
#include <Rml/PropertyDefinition.h>
#include <Rml/StyleSheetSpecification.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>

namespace velk::util::rml {
namespace {

using quarn::gfx::RectF;
using Message = Rml::Log::Type;

using test::pixelAt;

class PictureElementsTest : public ::testing::Test {
protected:
    PictureElementsTest()
    {
        m_harness.addFile("test://wide.svg", test::solidSvg(100, 50));
        m_harness.addFile("test://nosize.svg",
                          "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"10\" height=\"10\"/></svg>");
        m_harness.addFile("test://photo.png", test::solidPng(20, 10, {0, 0, 255, 255}));
    }

    /** The pixels of the texture a culled draw used. */
    const quarn::gfx::Image& textureOf(const tovlin::test::FakeRenderContext::CulledDraw& draw)
    {
        return m_context.textures.at(draw.texture);
    }

    /** Draws one frame; returns the culled draws it made. */
    std::vector<tovlin::test::FakeRenderContext::CulledDraw> frame()
    {
        // Clearing first keeps earlier frames out of the result. The list is returned by value, so
        // a caller's draws survive the next call.
        m_context.culledDraws.clear();
        m_harness.context().Render();
        return m_context.culledDraws;
    }

    std::size_t warnings(std::string_view part) { return m_harness.system().CountMessages(Message::LT_WARNING, part); }

    // Declared before the harness, which draws through it: members are destroyed in reverse order,
    // so the engine shuts down while the context still exists.
    tovlin::test::FakeRenderContext m_context;
    test::OwnElementsHarness m_harness{m_context};
};

TEST_F(PictureElementsTest, ObjectFitContainCentresThePictureAndFillStretchesIt)
{
    const auto* definition = Rml::StyleSheetSpecification::GetProperty(
        Rml::StyleSheetSpecification::GetPropertyId("object-fit"));
    // The inline style below relies on this property being registered, so the test stops here if
    // it is not.
    ASSERT_NE(definition, nullptr);

    struct Case {
        const char* fit;
        RectF bounds;     // where the 40x40 canvas is drawn
        int coveredRows;  // rows of the canvas the 100x50 picture covers
    };
    // The padding puts the 40x40 box at (10, 20) to (50, 60). Contain scales 100x50 by 0.4 to
    // 40x20 and centres it by moving the whole canvas down (40 - 20) / 2 = 10, hence 30 to 70,
    // with the picture in the canvas's top 20 rows. Fill covers all 40 rows. The last case sets no
    // object-fit and expects the same result as fill.
    for (const Case& c : {Case{"contain", {10, 30, 50, 70}, 20}, Case{"fill", {10, 20, 50, 60}, 40}, Case{"", {10, 20, 50, 60}, 40}}) {
        SCOPED_TRACE(c.fit);
        const std::string style = *c.fit ? std::string("object-fit: ") + c.fit + ";" : std::string();
        Rml::ElementDocument* document = m_harness.load(
            "<rml><body style='display: block; margin: 0; padding: 20px 0 0 10px;'><svg src='test://wide.svg' "
            "style='display: block; width: 40px; height: 40px; " + style + "'/></body></rml>");
        ASSERT_NE(document, nullptr);
        const auto draws = frame();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].bounds, c.bounds);
        const quarn::gfx::Image& pixels = textureOf(draws[0]);
        ASSERT_EQ(pixels.view().size, (quarn::gfx::SizeI{40, 40}));
        EXPECT_EQ(pixelAt(pixels, 20, c.coveredRows - 1).alpha, 255);
        // For contain, row 19 is the last opaque one and row 20 must be transparent. A canvas
        // covered to row 39 has no further row to read.
        if (c.coveredRows < 40) {
            EXPECT_EQ(pixelAt(pixels, 20, c.coveredRows).alpha, 0);
        }
        // A closed document is released during the next update; without that step it could still
        // add a draw to the next case, which expects exactly one.
        document->Close();
        m_harness.engine().Step(0);
    }
    // The streamed text is evaluated only when the check fails, so a passing run does not call
    // back() on an empty message list.
    EXPECT_EQ(warnings(""), 0u) << m_harness.system().Messages().back().text;
}

TEST_F(PictureElementsTest, AnEmptySourceKeepsTheSizeAndDrawsNothing)
{
    Rml::ElementDocument* document =
        m_harness.load("<rml><body style='display: block'><svg id='s' src='test://wide.svg' style='display: block'/></body></rml>");
    ASSERT_NE(document, nullptr);
    Rml::Element* svg = document->GetElementById("s");
    // No CSS size is given, so the box takes the picture's own 100x50.
    EXPECT_EQ(svg->GetBox().GetSize(), (Rml::Vector2f{100, 50}));
    EXPECT_EQ(frame().size(), 1u);

    svg->SetAttribute("src", std::string());
    // The box must keep the size of the picture it no longer shows, so clearing a source does not
    // shift the layout around it.
    m_harness.engine().Step(0);
    EXPECT_EQ(svg->GetBox().GetSize(), (Rml::Vector2f{100, 50}));
    EXPECT_TRUE(frame().empty());
}

TEST_F(PictureElementsTest, AnSvgWithoutSizeIsRefusedWithTheWarningAndDrawsNoNaN)
{
    // The CSS size gives the first element a real 40x40 box, so an empty box cannot be the reason
    // nothing is drawn. Contain has to divide by the picture's size, which this file does not
    // state.
    Rml::ElementDocument* document = m_harness.load(
        "<rml><body style='display: block'><svg id='s' src='test://nosize.svg' style='display: block; width: 40px; "
        "height: 40px; object-fit: contain'/><svg src='test://missing.svg'/></body></rml>");
    ASSERT_NE(document, nullptr);
    // The two messages tell the failures apart: the first file is found but its data is refused,
    // the second name was not registered at all.
    EXPECT_EQ(warnings("Could not load SVG data from file test://nosize.svg"), 1u);
    EXPECT_EQ(warnings("Could not load SVG file test://missing.svg"), 1u);
    // If something is drawn after all, this loop shows whether its coordinates are NaN or
    // infinite; the check after it refuses even a finite draw.
    for (const auto& draw : frame()) {
        for (const auto& vertex : draw.geometry.vertices)
            EXPECT_TRUE(std::isfinite(vertex.x) && std::isfinite(vertex.y));
    }
    EXPECT_TRUE(frame().empty());
}

TEST_F(PictureElementsTest, ARasterFileInAnSvgElementIsDrawnAtItsPixelSize)
{
    // Remote partner logos are PNG or WebP as often as SVG; bytes that are no picture stay refused.
    m_harness.addFile("test://logo.webp", test::solidWebp(8, 4, {0, 255, 0, 255}));
    m_harness.addFile("test://junk.png", "not a picture");
    Rml::ElementDocument* document = m_harness.load(
        "<rml><body style='display: block; margin: 0'><svg id='png' src='test://photo.png' style='display: block'/>"
        "<svg id='webp' src='test://logo.webp' style='display: block; width: 32px; height: 32px; object-fit: contain'/>"
        "<svg id='junk' src='test://junk.png' style='display: block'/></body></rml>");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->GetElementById("png")->GetBox().GetSize(), (Rml::Vector2f{20, 10}));
    EXPECT_EQ(warnings("Could not load SVG data from file test://junk.png"), 1u);
    // The shorter text matches both kinds of load warning, so a count of one shows that neither
    // the PNG nor the WebP was refused.
    EXPECT_EQ(warnings("Could not load SVG"), 1u);

    const auto draws = frame();
    // Draws come in document order, PNG then WebP; the junk element adds none.
    ASSERT_EQ(draws.size(), 2u);
    const quarn::gfx::Image& png = textureOf(draws[0]);
    ASSERT_EQ(png.view().size, (quarn::gfx::SizeI{20, 10}));
    // Both opposite corners and the middle are read. The PNG is drawn at its own size, so its
    // colour is compared exactly.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 5}, std::pair{19, 9}}) {
        const test::Rgba pixel = pixelAt(png, x, y);
        EXPECT_EQ((std::array<int, 4>{pixel.red, pixel.green, pixel.blue, pixel.alpha}),
                  (std::array<int, 4>{0, 0, 255, 255})) << x << ", " << y;
    }
    // Contain: the 8 x 4 picture scaled by 4 fills the middle 16 rows of the 32 x 32 box.
    EXPECT_EQ(draws[1].bounds, (RectF{0, 18, 32, 50}));
    // The box begins at y 10, under the PNG, and (32 - 16) / 2 = 8 moves the canvas to 18. The
    // canvas keeps its full height of 32 and ends at 50, so its row 15 is the picture's last and
    // row 16 is blank.
    const quarn::gfx::Image& webp = textureOf(draws[1]);
    EXPECT_GE(pixelAt(webp, 16, 15).green, 250);
    EXPECT_GE(pixelAt(webp, 0, 15).alpha, 250);
    EXPECT_EQ(pixelAt(webp, 16, 16).alpha, 0);
}

TEST_F(PictureElementsTest, ImageRectAndSpriteFailuresShowTheWholeTextureOrNothing)
{
    Rml::ElementDocument* document = m_harness.load(
        "<rml><body style='display: block'><img id='r' src='test://photo.png' rect='1 2 3'/>"
        "<img id='s' src='test://photo.png' sprite='nope'/></body></rml>");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(warnings("has an invalid 'rect' attribute; rect requires 4 space-separated values, found 3."), 1u);
    // Unlike the rect warning, this one may be logged more than once, so the check sets just a
    // lower limit.
    EXPECT_GE(warnings("Could not find sprite 'nope' specified in img element img#s"), 1u);

    // Only the img with the bad rect draws: its whole texture at its own size.
    const auto draws = frame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(m_context.textureSizes.at(draws[0].texture), (quarn::gfx::SizeI{20, 10}));
    EXPECT_EQ(draws[0].bounds.right - draws[0].bounds.left, 20.0f);
    EXPECT_EQ(draws[0].bounds.bottom - draws[0].bounds.top, 10.0f);
    // The start values are the opposite ends of the range, so vertices replace them; a final 0 to
    // 1 means the full texture width is shown.
    float minU = 1, maxU = 0;
    for (const auto& vertex : draws[0].geometry.vertices) {
        minU = std::min(minU, vertex.u);
        maxU = std::max(maxU, vertex.u);
    }
    EXPECT_EQ(minU, 0.0f);
    EXPECT_EQ(maxU, 1.0f);
    // Without its sprite the img has no size of its own and takes up no room.
    EXPECT_EQ(document->GetElementById("s")->GetBox().GetSize(), (Rml::Vector2f{0, 0}));

    // A good rect shows that part of the texture at its size.
    document->GetElementById("r")->SetAttribute("rect", std::string("5 0 10 5"));
    // The rect changes the element's own size, so the layout must be updated before the box and
    // the draw are read.
    m_harness.engine().Step(0);
    EXPECT_EQ(document->GetElementById("r")->GetBox().GetSize(), (Rml::Vector2f{10, 5}));
    const auto cut = frame();
    ASSERT_EQ(cut.size(), 1u);
    maxU = 0;
    for (const auto& vertex : cut[0].geometry.vertices)
        maxU = std::max(maxU, vertex.u);
    // The cut starts at 5 and is 10 wide in a texture 20 wide: (5 + 10) / 20 = 0.75.
    EXPECT_EQ(maxU, 0.75f);
}

// ----------------------------------------------------------------------------------------------
// Counter badges

TEST(CounterDecoratorTest, TheRingIsOneUnitPerSixteenOfTheHeightAndAtLeastOne)
{
    EXPECT_EQ(CounterDecorator::strokeWidth(16), 1);
    // 33 / 16 is just above 2 and gives 2. Heights of 10 and 0 come to less than one unit and are
    // held at 1.
    EXPECT_EQ(CounterDecorator::strokeWidth(33), 2);
    EXPECT_EQ(CounterDecorator::strokeWidth(10), 1);
    EXPECT_EQ(CounterDecorator::strokeWidth(0), 1);
}

// Reuses the picture fixture's context and harness, adding a way to get from inline styles to
// badge textures.
class CounterBadgeTest : public PictureElementsTest {
protected:
    /** Draws one frame of the badges (inline style each); returns the texture of each badge. */
    std::vector<quarn::gfx::Image> badges(const std::vector<std::string>& styles)
    {
        std::string rml = "<rml><body style='display: block'>";
        for (const std::string& style : styles)
            rml += "<div style='display: block; margin-bottom: 4px; " + style + "'/>";
        // A fatal assertion cannot be used in a function that returns a value. After a failed load
        // the callers' size checks stop the test.
        EXPECT_NE(m_harness.load(rml + "</body></rml>"), nullptr);
        std::vector<quarn::gfx::Image> result;
        // The divs have no background, so each draw is a badge and the result follows the order of
        // the styles. The images are copied, not referenced.
        for (const auto& draw : frame())
            result.push_back(textureOf(draw));
        return result;
    }
};

TEST_F(CounterBadgeTest, AStrokeBadgeIsARingInTheTextColourAroundTheBorderColour)
{
    const auto drawn = badges({"width: 16px; height: 16px; color: #ff0000; border-color: #0000ff; "
                               "decorator: product-counter-stroke(update)"});
    ASSERT_EQ(drawn.size(), 1u);
    const test::Rgba centre = pixelAt(drawn[0], 8, 8);
    EXPECT_EQ(centre.red, 0);
    EXPECT_EQ(centre.blue, 255);
    EXPECT_EQ(centre.alpha, 255);
    const test::Rgba ring = pixelAt(drawn[0], 0, 8); // outer radius 8, inner 7
    // This pixel lies on the rim and may be partly covered, so the colours are compared with
    // limits instead of exact values.
    EXPECT_GT(ring.red, 128);
    EXPECT_LT(ring.blue, 64);
    EXPECT_EQ(pixelAt(drawn[0], 0, 0).alpha, 0); // rounded corner
}

TEST_F(CounterBadgeTest, AFillBadgeIsOneGreyPillAndOpacityDoesNotApply)
{
    const auto drawn = badges({"width: 40px; height: 16px; color: #ff0000; border-color: rgb(178, 178, 178); "
                               "opacity: 0.5; decorator: product-counter-fill(selected-items)"});
    ASSERT_EQ(drawn.size(), 1u);
    const quarn::gfx::Image& pill = drawn[0];
    // With a grey border colour, any trace of the red text colour would make the channels differ.
    // The fatal assertion stops at the first bad pixel instead of reporting up to 640.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 40; ++x) {
            const test::Rgba p = pixelAt(pill, x, y);
            ASSERT_TRUE(p.red == p.green && p.green == p.blue) << x << "," << y; // never the text colour
        }
    }
    const test::Rgba centre = pixelAt(pill, 20, 8);
    EXPECT_EQ(centre.red, 178);
    // The element has opacity 0.5, yet the texture must stay fully opaque.
    EXPECT_EQ(centre.alpha, 255);
}

TEST_F(CounterBadgeTest, BadgesOfOneDecoratorKeepTheirOwnCanvasAndColours)
{
    const std::string badge = "width: 20px; height: 16px; decorator: product-counter-fill(update); border-color: ";
    const auto drawn = badges({badge + "#00ff00", badge + "#0000ff"});
    ASSERT_EQ(drawn.size(), 2u);
    // The textures are read after the whole frame. If both badges drew on one canvas, both would
    // now hold the blue drawn last and this check would fail.
    EXPECT_EQ(pixelAt(drawn[0], 10, 8).green, 255);
    EXPECT_EQ(pixelAt(drawn[1], 10, 8).blue, 255);
    EXPECT_EQ(pixelAt(drawn[1], 10, 8).green, 0);
}

} // namespace
} // namespace velk::util::rml
