// The render interface's drawing on OpenGL (EGL surfaceless): solid and textured geometry, the
// scissor, transforms with vertex opacity, and a layer composited through the blur filter. Each
// scene is drawn through the interface's own calls, as the document engine makes them.

#include "gfx/support/GlRenderTest.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/UiTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace velk::util::rml {
namespace {

using Pixel = std::array<std::uint8_t, 4>;
// Every probed coordinate has to stay below 64 across and 48 down, and the scissor test's green
// quad is sized to cover exactly this frame.
constexpr quarn::gfx::SizeI kSize{64, 48};
// Two triangles that share the diagonal from corner 0 to corner 2, so the indices fit only the
// corner order that `quad` returns.
constexpr std::array<int, 6> kQuadIndices{0, 1, 2, 0, 2, 3};

// Corners run from the top left through top right and bottom right to bottom left. The texture
// coordinates go from 0 to 1 along both sides, so a texture is stretched once over the whole quad.
std::array<Rml::Vertex, 4> quad(float left, float top, float right, float bottom, Rml::ColourbPremultiplied colour)
{
    return {Rml::Vertex{{left, top}, colour, {0, 0}}, Rml::Vertex{{right, top}, colour, {1, 0}},
            Rml::Vertex{{right, bottom}, colour, {1, 1}}, Rml::Vertex{{left, bottom}, colour, {0, 1}}};
}

// Reads four bytes per pixel from rows that follow each other without padding, row 0 being the
// top. In a picture 64 wide, (13, 15) starts at byte (15 * 64 + 13) * 4 = 3892. The caller must
// pass a position inside the picture.
Pixel pixelAt(const quarn::gfx::Image& image, int x, int y)
{
    const auto bytes = image.bytes();
    const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.view().size.width)
                     + static_cast<std::size_t>(x))
                    * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

class RenderInterfacePixelTest : public tovlin::test::GlRenderTest {
protected:
    void SetUp() override
    {
        GlRenderTest::SetUp();
        m_interface = std::make_unique<ResourceControllerRmlUiRenderInterface>(context(),
                                                                               ResourceControllerRmlUiRenderInterface::Config{});
        // A fully transparent background lets the tests tell an untouched pixel, {0, 0, 0, 0},
        // from a drawn one.
        context().setClearColor({0, 0, 0, 0});
        // The frame is opened here and stays open for the test's drawing calls; each test closes
        // it with `endAndRender` before it reads pixels.
        context().beginFrame(kSize, 1.0f);
    }

    void TearDown() override
    {
        // The handles belong to the interface, so they go back before it is destroyed, and the
        // interface goes before the base class tears down the context it was built on.
        for (const auto geometry : m_geometry)
            m_interface->ReleaseGeometry(geometry);
        m_interface.reset();
        GlRenderTest::TearDown();
    }

    /** Draws a quad of one colour (premultiplied), with the texture. */
    void drawQuad(float left, float top, float right, float bottom, Rml::ColourbPremultiplied colour,
                  Rml::Vector2f translation = {}, Rml::TextureHandle texture = 0)
    {
        const auto vertices = quad(left, top, right, bottom, colour);
        // The handle is kept until `TearDown`, so the geometry still exists when `endAndRender`
        // finishes the frame.
        m_geometry.push_back(m_interface->CompileGeometry(vertices, kQuadIndices));
        m_interface->RenderGeometry(m_geometry.back(), translation, texture);
    }

    test::InstalledResources m_resources;
    std::unique_ptr<ResourceControllerRmlUiRenderInterface> m_interface;
    std::vector<Rml::CompiledGeometryHandle> m_geometry;
};

TEST_F(RenderInterfacePixelTest, SolidAndTexturedGeometryLandWhereTheTranslationPutsIt)
{
    // Moved by (4, 6), the quad covers x 4 to 13 and y 6 to 15: (13, 15) is its last pixel and
    // (14, 16) the first one diagonally outside.
    drawQuad(0, 0, 10, 10, {255, 0, 0, 255}, {4, 6});
    const std::vector<Rml::byte> blue{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    const Rml::TextureHandle texture = m_interface->GenerateTexture(blue, {2, 2});
    ASSERT_NE(texture, 0u);
    // White vertices leave the texture's colour unchanged, so the blue arrives as it was uploaded.
    drawQuad(30, 20, 40, 30, {255, 255, 255, 255}, {}, texture);
    const auto image = endAndRender(kSize);
    EXPECT_EQ(pixelAt(image, 4, 6), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 13, 15), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 14, 16), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 3, 6), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 35, 25), (Pixel{0, 0, 255, 255}));
    // Released only after the frame that draws with it has been rendered.
    m_interface->ReleaseTexture(texture);
}

TEST_F(RenderInterfacePixelTest, TheScissorClipsAndTransformsScaleWithVertexOpacity)
{
    m_interface->EnableScissorRegion(true);
    // The right and bottom corners are exclusive: x 10 to 29 and y 20 to 29 are kept.
    m_interface->SetScissorRegion(Rml::Rectanglei::FromCorners({10, 20}, {30, 30}));
    drawQuad(0, 0, 64, 48, {0, 255, 0, 255});
    // The red quad below lies at y 0 to 9, above the region, and would be clipped away if the
    // scissor stayed on.
    m_interface->EnableScissorRegion(false);

    const Rml::Matrix4f scaled = Rml::Matrix4f::Scale(2, 2);
    m_interface->SetTransform(&scaled);
    drawQuad(20, 0, 25, 5, {128, 0, 0, 128}); // half-opaque red: x 40..50, y 0..10
    m_interface->SetTransform(nullptr);
    const auto image = endAndRender(kSize);
    // Inside the region and clearly outside it (the graphics library's clip edges may cover
    // half a pixel more on the left and at the bottom).
    EXPECT_EQ(pixelAt(image, 10, 20), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(image, 29, 29), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(image, 30, 25), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 20, 19), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 8, 25), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 20, 31), (Pixel{0, 0, 0, 0}));
    // The colour is premultiplied and lands on a transparent background, so blending leaves its
    // values as they are.
    EXPECT_EQ(pixelAt(image, 49, 9), (Pixel{128, 0, 0, 128}));
    EXPECT_EQ(pixelAt(image, 50, 9), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 39, 0), (Pixel{0, 0, 0, 0}));
}

TEST_F(RenderInterfacePixelTest, AnIconLoadsFromTheResourcesAndALayerBlursOntoTheBase)
{
    Rml::Vector2i dimensions;
    const Rml::TextureHandle icon = m_interface->LoadTexture(dimensions, "svg/product-thumbnail-placeholder.svg");
    ASSERT_NE(icon, 0u);
    EXPECT_EQ(dimensions, (Rml::Vector2i{356, 320}));
    // The picture's corner is its background colour, #2a2f3a.
    drawQuad(0, 0, 16, 16, {255, 255, 255, 255}, {}, icon);

    const Rml::LayerHandle layer = m_interface->PushLayer();
    ASSERT_EQ(layer, 2u);
    // Drawn into the pushed layer, so the blur reaches this square and not the icon already on the
    // base.
    drawQuad(36, 16, 52, 32, {255, 255, 255, 255});
    const std::array filters{m_interface->CompileFilter("blur", {{"radius", Rml::Variant(4.0f)}})};
    // The layer is composited onto the base, handle 0, while it is still on the stack; popping it
    // ends its use.
    m_interface->CompositeLayers(layer, 0, Rml::BlendMode::Blend, filters);
    m_interface->PopLayer();
    const auto image = endAndRender(kSize);

    EXPECT_EQ(pixelAt(image, 1, 1), (Pixel{0x2a, 0x2f, 0x3a, 255}));
    // The square's middle stays white; its edge spreads out beyond it, fading.
    const Pixel middle = pixelAt(image, 44, 24);
    // The middle lies 8 pixels from each edge of the square, twice the blur radius, so it may lose
    // only a little.
    EXPECT_GE(middle[0], 235);
    EXPECT_GE(middle[3], 235);
    // The square's last column is 51, so this is two pixels past it, where the alpha must be
    // partial.
    const Pixel justOutside = pixelAt(image, 53, 24);
    EXPECT_GT(justOutside[3], 10);
    EXPECT_LT(justOutside[3], 200);
    // Twelve columns past the square, the blur has run out completely.
    EXPECT_EQ(pixelAt(image, 63, 24)[3], 0);
}

} // namespace
} // namespace velk::util::rml
