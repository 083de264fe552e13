// Documents drawn by the document engine through the program's render interface on OpenGL (EGL
// surfaceless), compared with reference pictures: borders and radii, text at two sizes, clipping
// in a scrolled container, rotation, scale and opacity, and the program's own elements (SVG icons,
// counter badges, a focused text editor). A channel may differ by 3 on at most 0.5 % of the
// pixels. TOVLIN_UPDATE_GOLDENS=1 rewrites the references.

#include "gfx/GpuRenderContext.h"
#include "gfx/gl/OpenGlDevice.h"
#include "gfx/support/EglContext.h"
#include "gfx/support/Framebuffer.h"
#include "support/TestLogger.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/UiTestSupport.h"

#include <Rml/Context.h>
#include <Rml/Core.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Input.h>
#include <Rml/SystemInterface.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velk::util::rml {
namespace {

using quarn::gfx::Image;
using test::matchesReference;
constexpr quarn::gfx::SizeI kSize{256, 256};
constexpr int kChannelTolerance = 3;

class EngineScenePixelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_egl = tovlin::test::EglContext::open(s_failure); }
    static void TearDownTestSuite() { s_egl.reset(); }

    void SetUp() override
    {
        if (!s_egl)
            GTEST_SKIP() << "no OpenGL context: " << s_failure;
        m_gpu = quarn::gfx::GpuRenderContext::create(quarn::gfx::gl::makeOpenGlDevice);
        auto initialized = m_gpu->initialize();
        ASSERT_TRUE(initialized.hasValue()) << initialized.error().message();
        m_interface = std::make_unique<ResourceControllerRmlUiRenderInterface>(
            *m_gpu, ResourceControllerRmlUiRenderInterface::Config{});
        Rml::SetRenderInterface(m_interface.get());
        ASSERT_TRUE(Rml::Initialise());
        ASSERT_TRUE(Rml::LoadFontFace("fonts/inter.ttf", true));
        m_context = Rml::CreateContext("scene", {kSize.width, kSize.height});
        ASSERT_NE(m_context, nullptr);
    }

    void TearDown() override
    {
        if (!m_gpu)
            return;
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
        m_interface.reset();
        m_gpu->shutdown();
    }

    /** Shows the body markup under the sheet, lets `prepare` change it after a first layout, and
        draws one frame. */
    Image draw(const std::string& sheet, const std::string& body,
               const std::function<void(Rml::ElementDocument&)>& prepare = {})
    {
        // A sheet of the scene's own, under a run-time name (embedded ones are immutable).
        const std::string sheetName = "scene://" + std::to_string(++m_sheets) + ".rcss";
        EXPECT_TRUE(m_resources.files().store().addResource(
            "body { display: block; width: 256px; height: 256px; background-color: #ffffff; font-family: Inter; "
            "color: #101010; } div { display: block; } "
                + sheet,
            sheetName));
        Rml::ElementDocument* document = m_context->LoadDocumentFromMemory(
            "<rml><head><link type=\"text/rcss\" href=\"" + sheetName + "\"/></head><body>" + body + "</body></rml>",
            "scene.rml");
        EXPECT_NE(document, nullptr);
        if (!document)
            return {};
        document->Show();
        m_context->Update();
        if (prepare) {
            prepare(*document);
            m_context->Update();
        }
        m_gpu->setClearColor({0, 0, 0, 0});
        m_gpu->beginFrame(kSize, 1.0f);
        EXPECT_TRUE(m_context->Render());
        m_gpu->endFrame();
        tovlin::test::Framebuffer framebuffer(kSize);
        auto rendered = m_gpu->render(framebuffer.swapchain());
        EXPECT_TRUE(rendered.hasValue()) << rendered.error().message();
        return framebuffer.read();
    }

    inline static std::unique_ptr<tovlin::test::EglContext> s_egl;
    inline static std::string s_failure;
    tovlin::test::TestLogger m_log;
    test::InstalledResources m_resources;
    std::unique_ptr<quarn::gfx::GpuRenderContext> m_gpu;
    std::unique_ptr<ResourceControllerRmlUiRenderInterface> m_interface;
    Rml::Context* m_context = nullptr;
    int m_sheets = 0;
};

TEST_F(EngineScenePixelTest, BordersAndRadii)
{
    const Image image = draw(
        "#plain { position: absolute; left: 16px; top: 16px; width: 100px; height: 60px; background-color: #3060c0; "
        "border-width: 4px; border-color: #202020; } "
        "#round { position: absolute; left: 136px; top: 16px; width: 88px; height: 88px; background-color: #e04030; "
        "border-width: 6px; border-color: #ffc000; border-radius: 20px; } "
        "#mixed { position: absolute; left: 16px; top: 136px; width: 192px; height: 76px; background-color: #80ff80; "
        "border-width: 2px 8px 14px 20px; border-color: #ff0000 #008000 #0000ff #000000; "
        "border-radius: 10px 30px 0px 45px; }",
        "<div id=\"plain\"/><div id=\"round\"/><div id=\"mixed\"/>");
    EXPECT_TRUE(matchesReference(image, "borders"));
}

TEST_F(EngineScenePixelTest, TextAt14And28Pixels)
{
    const Image image = draw("p { display: block; margin: 12px; } .small { font-size: 14px; } .large { font-size: 28px; }",
                             "<p class=\"small\">The quick brown fox jumps</p><p class=\"large\">AV Tovlin</p>"
                             "<p class=\"small\">over the lazy dog 0123</p>");
    EXPECT_TRUE(matchesReference(image, "text"));
}

TEST_F(EngineScenePixelTest, ClippingInAScrolledContainer)
{
    const Image image = draw(
        "#box { position: absolute; left: 28px; top: 40px; width: 200px; height: 120px; overflow: hidden; "
        "background-color: #d0d0d0; } "
        ".row { height: 50px; margin-left: -20px; width: 260px; } "
        "#a { background-color: #c03030; } #b { background-color: #30c030; } #c { background-color: #3030c0; } "
        "#d { background-color: #c0c030; }",
        "<div id=\"box\"><div class=\"row\" id=\"a\"/><div class=\"row\" id=\"b\"/><div class=\"row\" id=\"c\"/>"
        "<div class=\"row\" id=\"d\"/></div>",
        [](Rml::ElementDocument& document) { document.GetElementById("box")->SetScrollTop(35); });
    EXPECT_TRUE(matchesReference(image, "scrolled-clip"));
}

TEST_F(EngineScenePixelTest, RotateScaleAndOpacity)
{
    const Image image = draw(
        ".box { position: absolute; width: 60px; height: 60px; } "
        "#rotated { left: 30px; top: 30px; background-color: #2060e0; transform: rotate(30deg); } "
        "#scaled { left: 150px; top: 40px; background-color: #e06020; transform: scale(1.5, 0.75); } "
        "#faded { left: 60px; top: 150px; width: 140px; height: 70px; background-color: #109010; opacity: 0.5; } "
        "#inner { left: 20px; top: 20px; width: 40px; height: 30px; background-color: #000000; opacity: 0.5; }",
        "<div class=\"box\" id=\"rotated\"/><div class=\"box\" id=\"scaled\"/>"
        "<div class=\"box\" id=\"faded\"><div class=\"box\" id=\"inner\"/></div>");
    EXPECT_TRUE(matchesReference(image, "transforms"));
}

/** Time that stands still: a focused editor's caret stays in the shown half of its blink. */
class StillClock final : public Rml::SystemInterface {
public:
    double GetElapsedTime() override { return 0.0; }
};

/** The scenes with the program's own elements and decorators registered as the host registers
    them, the editor's font added to the render context. */
class OwnElementsPixelTest : public EngineScenePixelTest {
protected:
    void SetUp() override
    {
        Rml::SetSystemInterface(&m_clock);
        EngineScenePixelTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_resources.files().LoadFile("fonts/inter.ttf", m_fontBytes));
        auto font = m_gpu->addFont(quarn::gfx::FontSource(
            "default", std::span(reinterpret_cast<const std::uint8_t*>(m_fontBytes.data()), m_fontBytes.size())));
        ASSERT_TRUE(font.hasValue()) << font.error().message();
        m_instancers.emplace(GuiContext{m_context, m_gpu.get(), font.value()});
    }

    void TearDown() override
    {
        EngineScenePixelTest::TearDown();
        Rml::SetSystemInterface(nullptr);
    }

    /** Whether a pixel is within 3 of the colour in every channel. */
    static ::testing::AssertionResult isColour(const Image& image, int x, int y, test::Rgba colour)
    {
        const test::Rgba p = test::pixelAt(image, x, y);
        const auto near = [](int a, int b) { return std::abs(a - b) <= kChannelTolerance; };
        if (near(p.red, colour.red) && near(p.green, colour.green) && near(p.blue, colour.blue)
            && near(p.alpha, colour.alpha))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << int{p.red} << "," << int{p.green}
                                             << "," << int{p.blue} << "," << int{p.alpha};
    }

    StillClock m_clock;
    std::string m_fontBytes;
    std::optional<test::OwnInstancers> m_instancers; // outlive the engine's shutdown (the base's TearDown)
};

constexpr test::Rgba kWhite{255, 255, 255, 255};
constexpr test::Rgba kRed{255, 0, 0, 255};
constexpr test::Rgba kBlue{0, 0, 255, 255};

TEST_F(OwnElementsPixelTest, AnIconWithContainAndWithFill)
{
    // A 100x50 picture, blue with a red circle of radius 25, in two 80x80 boxes: "contain" scales
    // it by 0.8 into a band 20 down (a circle of radius 20); "fill" by (0.8, 1.6) (an ellipse).
    EXPECT_TRUE(m_resources.files().store().addResource(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" )"
        R"(fill="#0000ff"/><circle cx="50" cy="25" r="25" fill="#ff0000"/></svg>)",
        "scene://icon.svg"));
    const Image image = draw(".icon { position: absolute; top: 20px; width: 80px; height: 80px; } "
                             "#contain { left: 20px; object-fit: contain; } #fill { left: 140px; object-fit: fill; }",
                             "<svg class=\"icon\" id=\"contain\" src=\"scene://icon.svg\"/>"
                             "<svg class=\"icon\" id=\"fill\" src=\"scene://icon.svg\"/>");
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(isColour(image, 60, 60, kRed));
    EXPECT_TRUE(isColour(image, 60, 30, kWhite)); // above the band
    EXPECT_TRUE(isColour(image, 60, 90, kWhite)); // below it
    EXPECT_TRUE(isColour(image, 24, 44, kBlue));
    EXPECT_TRUE(isColour(image, 180, 25, kRed)); // the ellipse reaches the top
    EXPECT_TRUE(isColour(image, 144, 24, kBlue));
    EXPECT_TRUE(isColour(image, 150, 60, kBlue)); // past its half width of 20
    EXPECT_TRUE(matchesReference(image, "icons"));
}

TEST_F(OwnElementsPixelTest, AStrokeBadgeAndAFillBadge)
{
    // The stroke badge: a ring in the text colour around the border colour; the fill badge one
    // pill of the border colour whatever its text colour and opacity.
    const Image image = draw(".badge { position: absolute; left: 20px; width: 40px; } "
                             "#stroke { top: 20px; height: 33px; color: #ff0000; border-color: #0000ff; "
                             "decorator: product-counter-stroke(update); } "
                             "#fill { top: 80px; height: 16px; color: #ff0000; border-color: rgb(178, 178, 178); "
                             "opacity: 0.5; decorator: product-counter-fill(selected-items); }",
                             "<div class=\"badge\" id=\"stroke\"/><div class=\"badge\" id=\"fill\"/>");
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(isColour(image, 40, 36, kBlue));
    EXPECT_TRUE(isColour(image, 21, 36, kRed)); // the ring, 2 wide for a height of 33
    EXPECT_TRUE(isColour(image, 20, 20, kWhite)); // rounded corner
    EXPECT_TRUE(isColour(image, 40, 88, {178, 178, 178, 255}));
    EXPECT_TRUE(matchesReference(image, "badges"));
}

TEST_F(OwnElementsPixelTest, TwoSameSizeBadgesInOneFrameKeepTheirOwnColours)
{
    // One decorator, two badges of one size: with a canvas shared by the decorator both would show
    // the pixels drawn last.
    const Image image = draw(".badge { position: absolute; top: 20px; width: 20px; height: 16px; "
                             "decorator: product-counter-fill(update); } "
                             "#green { left: 20px; border-color: #00ff00; } #blue { left: 60px; border-color: #0000ff; }",
                             "<div class=\"badge\" id=\"green\"/><div class=\"badge\" id=\"blue\"/>");
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(isColour(image, 30, 28, {0, 255, 0, 255}));
    EXPECT_TRUE(isColour(image, 70, 28, kBlue));
    EXPECT_TRUE(matchesReference(image, "two-badges"));
}

TEST_F(OwnElementsPixelTest, AFocusedEditorWithASelectionAndItsCaret)
{
    // "Hello pixels" with its first five characters selected (shift+right from the start): the
    // selection in the text colour at a third, the caret (red) after "Hello".
    const Image image = draw(
        "#e { position: absolute; left: 20px; top: 20px; width: 200px; height: 30px; font-size: 16px; "
        "line-height: 20px; color: #101010; background-color: #f0f0f0; caret-color: #ff0000; }",
        "<texteditor id=\"e\" value=\"Hello pixels\"/>",
        [this](Rml::ElementDocument& document) {
            Rml::Element* editor = document.GetElementById("e");
            ASSERT_NE(editor, nullptr);
            EXPECT_TRUE(editor->Focus());
            m_context->ProcessKeyDown(Rml::Input::KI_HOME, 0);
            for (int i = 0; i < 5; ++i)
                m_context->ProcessKeyDown(Rml::Input::KI_RIGHT, Rml::Input::KM_SHIFT);
            EXPECT_EQ(editor->GetAttribute<int>("selectionStart", -1), 0);
            EXPECT_EQ(editor->GetAttribute<int>("selectionEnd", -1), 5);
        });
    ASSERT_FALSE(image.empty());
    int caretColumns = 0;
    for (int x = 20; x < 220; ++x)
        caretColumns += isColour(image, x, 35, kRed) ? 1 : 0;
    EXPECT_GE(caretColumns, 1);
    EXPECT_TRUE(matchesReference(image, "editor"));
}

} // namespace
} // namespace velk::util::rml
