// The render interface against recorded frames (a render context on a device without a GPU) and
// against a fake render context that keeps textures and filters: geometry, scissor, layers, the
// blur filter and synchronous texture loading.

#include "gfx/BlurFilterContext.h"
#include "gfx/GpuRenderContext.h"
#include "gfx/support/FakeRenderContext.h"
#include "gfx/support/StubDevice.h"
#include "support/TestLogger.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/UiTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <variant>
#include <vector>

namespace velk::util::rml {
namespace {

using quarn::gfx::DrawCommand;
using quarn::gfx::LayerCommand;
using quarn::gfx::RenderCommand;
using quarn::gfx::ScissorCommand;

// The second and third vertices fix the x range at -3 to 25, the first and second the y range at 5
// to 40; the culling test counts on these numbers. The offset moves only the first vertex, so a
// small one leaves the x range as it is.
std::array<Rml::Vertex, 3> triangle(float offset = 0)
{
    const Rml::ColourbPremultiplied white(255, 255, 255, 255);
    return {Rml::Vertex{{10 + offset, 5}, white, {0, 0}}, Rml::Vertex{{-3, 40}, white, {1, 0}},
            Rml::Vertex{{25, 12}, white, {0, 1}}};
}

constexpr std::array<int, 3> kTriangleIndices{0, 1, 2};

// A recorded frame mixes draws, scissors, layers and stencil work in one list of variants.
// Counting a single alternative keeps a test independent of whatever else the context records
// between the draws.
template <typename Command>
std::size_t countOf(std::span<const RenderCommand> commands)
{
    return static_cast<std::size_t>(
        std::ranges::count_if(commands, [](const RenderCommand& command) { return std::holds_alternative<Command>(command); }));
}

/** The render interface over a render context that records frames for a device without a GPU. */
class RecordedRenderInterfaceTest : public ::testing::Test {
protected:
    // The members are initialised in the order they are declared, so the context exists before the
    // interface takes a reference to it. The context gets a factory instead of a device, and the
    // factory hands back the stub as a pointer to its base class.
    RecordedRenderInterfaceTest()
        : m_context(quarn::gfx::GpuRenderContext::create(
              []() -> quarn::Result<std::unique_ptr<quarn::gfx::gl::Device>> {
                  return std::unique_ptr<quarn::gfx::gl::Device>(std::make_unique<tovlin::test::StubDevice>());
              })),
          m_interface(*m_context, {})
    {
        // The frame is opened here and covers 200 x 100 pixels at scale 1. Each test records into
        // this one frame, and the culling checks measure against its edges.
        m_context->beginFrame({200, 100}, 1.0f);
    }

    // The span has the length the recording had when it was asked for. Tests therefore call this
    // again after each step they check, since a kept span would not show later commands.
    std::span<const RenderCommand> commands() const { return m_context->recordedCommands(); }

    // Declared first and so destroyed last: the logger is still there while the interface and the
    // context are taken down.
    tovlin::test::TestLogger m_log;
    std::unique_ptr<quarn::gfx::GpuRenderContext> m_context;
    ResourceControllerRmlUiRenderInterface m_interface;
};

TEST_F(RecordedRenderInterfaceTest, GeometryIsCopiedWithItsBoundsAndEmptyGeometryDrawsNothing)
{
    const auto vertices = triangle();
    // Vertices without indices still compile to a usable handle. The emptiness only shows when the
    // geometry is rendered, which then records no draw.
    const auto empty = m_interface.CompileGeometry(vertices, {});
    ASSERT_NE(empty, 0u);
    m_interface.RenderGeometry(empty, {5, 5}, 0);
    EXPECT_EQ(countOf<DrawCommand>(commands()), 0u);
    m_interface.ReleaseGeometry(empty);
    // Handle 0 belongs to no geometry. Releasing it must be accepted; nothing is checked beyond
    // the call coming back.
    m_interface.ReleaseGeometry(0);

    const auto geometry = m_interface.CompileGeometry(vertices, kTriangleIndices);
    // Culling uses the bounds (-3, 5)-(25, 40): translated out of the frame, nothing is drawn.
    m_interface.RenderGeometry(geometry, {-26, 0}, 0);
    EXPECT_EQ(countOf<DrawCommand>(commands()), 0u);
    // The right edge now lies at 25 - 24 = 1, inside the frame by one pixel, where the call before
    // left it at 25 - 26 = -1. The pair of values pins the culling to the geometry's own bounds.
    m_interface.RenderGeometry(geometry, {-24, 0}, 0);
    ASSERT_EQ(countOf<DrawCommand>(commands()), 1u);
    // The draw is looked up by its type because other commands may stand before it in the frame.
    const auto drawn = std::ranges::find_if(
        commands(), [](const RenderCommand& command) { return std::holds_alternative<DrawCommand>(command); });
    const auto& draw = std::get<DrawCommand>(*drawn);
    EXPECT_EQ(draw.range.indexCount, 3u);
    EXPECT_EQ(draw.texture, 0u);
    // The translation applies after the frame's transform and is undone afterwards.
    EXPECT_EQ(m_context->getTransform(), quarn::gfx::Mat4::identity());
    m_interface.ReleaseGeometry(geometry);
}

TEST_F(RecordedRenderInterfaceTest, ScissorTakesTwoCornersAndClipMasksRestoreTheTransform)
{
    m_interface.EnableScissorRegion(true);
    m_interface.SetScissorRegion(Rml::Rectanglei::FromCorners({10, 20}, {110, 70}));
    // Calling back() on an empty span is undefined, so the test stops here if the scissor recorded
    // nothing.
    ASSERT_FALSE(commands().empty());
    // The corners (10, 20) and (110, 70) become a position and a size: 110 - 10 = 100 wide and 70
    // - 20 = 50 high. Passing the second corner through as a size would give 110 x 70.
    EXPECT_EQ(std::get<ScissorCommand>(commands().back()), (ScissorCommand{{10, 20, 100, 50}, true}));
    m_interface.EnableScissorRegion(false);
    EXPECT_FALSE(m_context->getScissor().enabled);

    const auto vertices = triangle();
    const auto geometry = m_interface.CompileGeometry(vertices, kTriangleIndices);
    const auto before = m_context->getTransform();
    // Each operation gets a translation that is not zero, so a transform left behind by any of the
    // three shows up in the comparison with the one saved before the loop.
    for (const auto operation :
         {Rml::ClipMaskOperation::Set, Rml::ClipMaskOperation::SetInverse, Rml::ClipMaskOperation::Intersect}) {
        m_interface.RenderToClipMask(operation, geometry, {7, 9});
        EXPECT_EQ(m_context->getTransform(), before);
    }
    // One stencil command for each of the three operations is the least that can be right. The
    // bound is open upwards because an operation may take more than one.
    EXPECT_GE(countOf<quarn::gfx::StencilCommand>(commands()), 3u);
    m_interface.EnableClipMask(false);
    m_interface.ReleaseGeometry(geometry);

    const Rml::Matrix4f moved = Rml::Matrix4f::Translate(3, 4);
    m_interface.SetTransform(&moved);
    // In a column-major 4 x 4 matrix element 12 is the x part of the translation, here the 3 of
    // Translate(3, 4).
    EXPECT_EQ(m_context->getTransform().elements[12], 3.0f);
    // A null matrix means that no transform applies, so the context has to go back to the identity
    // and not keep the last matrix.
    m_interface.SetTransform(nullptr);
    EXPECT_EQ(m_context->getTransform(), quarn::gfx::Mat4::identity());
}

TEST_F(RecordedRenderInterfaceTest, LayersCompositeDownwardsOnlyAndBlurDrawsThroughTwoLayers)
{
    // The context numbers its base layer 1, so the first pushed layer is 2. The engine calls the
    // base layer 0, and the interface has to translate that, as the composite onto 0 below shows.
    const Rml::LayerHandle layer = m_interface.PushLayer();
    EXPECT_EQ(layer, 2u);
    // A destination above the current layer: nothing at all.
    const std::size_t recorded = commands().size();
    m_interface.CompositeLayers(layer, 3, Rml::BlendMode::Blend, {});
    EXPECT_EQ(commands().size(), recorded);
    EXPECT_EQ(m_context->getLayer(), 2u);

    // Onto the base layer (0) through the blur: layer 2 blurred along x into 3, along y into 4,
    // then 4 drawn onto 1, and the current layer is 2 again.
    const Rml::CompiledFilterHandle blur = m_interface.CompileFilter("blur", {{"radius", Rml::Variant(8.0f)}});
    const std::array filters{blur};
    m_interface.CompositeLayers(layer, 0, Rml::BlendMode::Blend, filters);
    std::vector<std::uint32_t> sampled;
    std::vector<quarn::gfx::LayerHandle> targets;
    // Only what was recorded since the push is looked at. The draws tell which layer's texture was
    // read and the layer commands where the output went; together they give the path of the two
    // blur passes.
    for (const auto& command : commands().subspan(recorded)) {
        // Draws of ordinary geometry are left out, as their texture number would not name a layer.
        if (const auto* draw = std::get_if<DrawCommand>(&command); draw != nullptr && draw->isLayer)
            sampled.push_back(draw->texture);
        if (const auto* target = std::get_if<LayerCommand>(&command))
            targets.push_back(target->layer);
    }
    // Three draws: layer 2 is read for the pass along x, 3 for the pass along y, and 4 for the
    // final composite.
    EXPECT_EQ(sampled, (std::vector<std::uint32_t>{2, 3, 4}));
    // The last entry is the switch back to layer 2. Without it, whatever is drawn after the
    // composite would land on the base layer.
    EXPECT_EQ(targets, (std::vector<quarn::gfx::LayerHandle>{3, 4, 1, 2}));
    EXPECT_EQ(m_context->getLayer(), 2u);
    m_interface.PopLayer();
    EXPECT_EQ(m_context->getLayer(), 1u);

    // Unknown filter handles are skipped.
    const std::size_t beforeUnknown = commands().size();
    const std::array unknown{Rml::CompiledFilterHandle{0}};
    m_interface.CompositeLayers(1, 1, Rml::BlendMode::Replace, unknown);
    // One draw is the composite itself. A blur would have added its two passes, as the three draws
    // above show, so the handle was dropped without dropping the composite.
    EXPECT_EQ(countOf<DrawCommand>(commands().subspan(beforeUnknown)), 1u);
}

/** The render interface over a render context that keeps textures and filters, with the
    compiled-in resources as the engine's files. */
class FakeRenderInterfaceTest : public ::testing::Test {
protected:
    tovlin::test::TestLogger m_log;
    test::InstalledResources m_resources;
    tovlin::test::FakeRenderContext m_context;
    // Built after the resources and the context it works with, and destroyed before them.
    ResourceControllerRmlUiRenderInterface m_interface{m_context, {}};
};

TEST_F(FakeRenderInterfaceTest, TheFirstBlurFixesTheRadiusAndOtherFiltersAndShadersAreUnsupported)
{
    const auto first = m_interface.CompileFilter("blur", {{"radius", Rml::Variant(8.0f)}});
    const auto second = m_interface.CompileFilter("blur", {{"radius", Rml::Variant(2.0f)}});
    EXPECT_NE(first, 0u);
    // The second call asks for radius 2 and gets the first handle back, and the context still
    // holds two filters, one for each axis. A later radius therefore has no effect on the blur.
    EXPECT_EQ(first, second);
    ASSERT_EQ(m_context.filters.size(), 2u);
    // The cast gives null for a filter of another type, and the assertion below stops the test
    // before either pointer is used.
    const auto* horizontal = dynamic_cast<const quarn::gfx::BlurFilterContext*>(m_context.filters[0].get());
    const auto* vertical = dynamic_cast<const quarn::gfx::BlurFilterContext*>(m_context.filters[1].get());
    ASSERT_TRUE(horizontal != nullptr && vertical != nullptr);
    // The radius of 8 arrives as 4, half of it, with one filter along x and the other along y.
    EXPECT_EQ(horizontal->direction(), (quarn::gfx::Vec2{4, 0}));
    EXPECT_EQ(vertical->direction(), (quarn::gfx::Vec2{0, 4}));
    m_interface.ReleaseFilter(first);

    // Names are compared exactly: a capital letter or a trailing space is enough for a name to be
    // unknown, and an unknown name gives handle 0.
    for (const char* name : {"drop-shadow", "Blur", "blur ", "opacity"})
        EXPECT_EQ(m_interface.CompileFilter(name, {}), 0u) << name;
    EXPECT_EQ(m_interface.CompileShader("linear-gradient", {}), 0u);
    EXPECT_EQ(m_interface.SaveLayerAsTexture(), 0u);
    EXPECT_EQ(m_interface.SaveLayerAsMaskImage(), 0u);
}

TEST_F(FakeRenderInterfaceTest, ABlurWithoutARadiusHasSigmaOne)
{
    EXPECT_NE(m_interface.CompileFilter("blur", {}), 0u);
    ASSERT_EQ(m_context.filters.size(), 2u);
    // Cast to a reference, a filter of another type throws std::bad_cast, which fails the test
    // without a separate null check.
    EXPECT_EQ(dynamic_cast<const quarn::gfx::BlurFilterContext&>(*m_context.filters[0]).direction(),
              (quarn::gfx::Vec2{1, 0}));
}

TEST_F(FakeRenderInterfaceTest, TexturesLoadSynchronouslyAndThePlaceholderIsNeverReleased)
{
    // The width of 8193 is what makes this image fail below, since p.png is made the same way with
    // 6 x 4 pixels and loads.
    ASSERT_TRUE(m_resources.files().store().addResource(test::solidPng(8193, 10, {1, 2, 3, 255}), "https://h/wide.png"));
    ASSERT_TRUE(m_resources.files().store().addResource(test::solidSvg(6, 4), "https://h/caps.SVG"));
    ASSERT_TRUE(m_resources.files().store().addResource(test::solidPng(6, 4, {1, 2, 3, 255}), "https://h/p.png"));

    // The value -1 cannot come from an image, so it tells whether a load wrote the dimensions at
    // all.
    Rml::Vector2i dimensions{-1, -1};
    const Rml::TextureHandle icon = m_interface.LoadTexture(dimensions, "svg/close-icon.svg");
    // The placeholder was made first, as texture 1.
    EXPECT_EQ(icon, 2u);
    EXPECT_EQ(dimensions, (Rml::Vector2i{24, 24}));
    EXPECT_EQ(m_context.textureSizes.at(1), (quarn::gfx::SizeI{356, 320}));

    // Four different reasons to fail: an image too wide, an extension in capitals, a name that
    // does not exist, and a resource that exists but is no image. Each must return 0 and leave the
    // caller's dimensions untouched.
    for (const char* failing : {"https://h/wide.png", "https://h/caps.SVG", "svg/missing.svg", "css/app.rcss"}) {
        SCOPED_TRACE(failing);
        dimensions = {-1, -1};
        EXPECT_EQ(m_interface.LoadTexture(dimensions, failing), 0u);
        EXPECT_EQ(dimensions, (Rml::Vector2i{-1, -1}));
    }
    // Handle 3 follows directly on the icon's 2, so none of the four failed loads left a texture
    // behind in the context.
    EXPECT_EQ(m_interface.LoadTexture(dimensions, "https://h/p.png"), 3u);
    EXPECT_EQ(dimensions, (Rml::Vector2i{6, 4}));

    // The placeholder is shared, so releasing its handle must not reach the context, and neither
    // must handle 0. Only the icon ends up in the released list.
    m_interface.ReleaseTexture(1);
    m_interface.ReleaseTexture(0);
    m_interface.ReleaseTexture(icon);
    EXPECT_EQ(m_context.released, (std::vector<quarn::gfx::TextureHandle>{static_cast<quarn::gfx::TextureHandle>(icon)}));

    // The same icon loaded before, so what fails now is making the texture and not reading the
    // file. The dimensions stay unwritten in this case as well.
    m_context.failTextureCreation = true;
    dimensions = {-1, -1};
    EXPECT_EQ(m_interface.LoadTexture(dimensions, "svg/close-icon.svg"), 0u);
    EXPECT_EQ(dimensions, (Rml::Vector2i{-1, -1}));
}

TEST_F(FakeRenderInterfaceTest, GeneratedTexturesNeedTheirWholePixelBytes)
{
    const std::vector<Rml::byte> pixels(2 * 3 * 4, 0x80);
    // Handle 1 is free here, although the load test finds the placeholder on it: neither building
    // the interface nor generating a texture makes the placeholder.
    EXPECT_EQ(m_interface.GenerateTexture(pixels, {2, 3}), 1u);
    EXPECT_EQ(m_context.textureSizes.at(1), (quarn::gfx::SizeI{2, 3}));
    EXPECT_EQ(m_interface.GenerateTexture({}, {2, 3}), 0u);
    // With a width of 0 the needed byte count is 0 and the 24 bytes given would pass a size check
    // alone, so empty dimensions have to be refused separately.
    EXPECT_EQ(m_interface.GenerateTexture(pixels, {0, 3}), 0u);
    EXPECT_EQ(m_interface.GenerateTexture(pixels, {3, 3}), 0u); // fewer bytes than 3 x 3 pixels
}

TEST_F(FakeRenderInterfaceTest, AGeneratedTextureThatChangesIsMadeMutableOnceThenChangedInItsRows)
{
    std::vector<Rml::byte> pixels(2 * 4 * 4, 0x10);
    const auto generated = m_interface.GenerateTexture(pixels, {2, 4});
    std::ranges::fill(pixels, 0x20);
    // The first update gives a new handle and releases the old texture, because the generated one
    // cannot be changed in place. Callers must go on with the returned handle.
    const auto updated = m_interface.UpdateTexture(generated, pixels, {2, 4}, 0, 4);
    ASSERT_NE(updated, 0u);
    EXPECT_NE(updated, generated);
    EXPECT_EQ(m_context.released, std::vector<quarn::gfx::TextureHandle>{static_cast<quarn::gfx::TextureHandle>(generated)});
    EXPECT_TRUE(m_context.createdMutable);

    // Only the rows named are taken.
    std::ranges::fill(pixels, 0x30);
    // The row range is half open: 1 to 2 means the second row alone. The texture is mutable by
    // now, so the handle stays the same.
    EXPECT_EQ(m_interface.UpdateTexture(updated, pixels, {2, 4}, 1, 2), updated);
    const auto held = m_context.textures.at(static_cast<quarn::gfx::TextureHandle>(updated)).bytes();
    std::vector<Rml::byte> expected(2 * 4 * 4, 0x20);
    // A row is 2 pixels of 4 bytes, 8 bytes in all, so the second row fills bytes 8 to 15 and the
    // fill reaches from byte 8 over 16 bytes.
    std::fill_n(expected.begin() + 8, 16, Rml::byte{0x30});
    EXPECT_EQ(std::vector<Rml::byte>(held.begin(), held.end()), expected);

    // Other dimensions make a new texture; too few bytes none, and the old one goes either way.
    const auto larger = m_interface.UpdateTexture(updated, std::vector<Rml::byte>(4 * 4 * 4), {4, 4}, 0, 4);
    EXPECT_NE(larger, updated);
    EXPECT_EQ(m_context.textureSizes.at(static_cast<quarn::gfx::TextureHandle>(larger)), (quarn::gfx::SizeI{4, 4}));
    // Only one row is named, but 4 x 4 pixels need 64 bytes and the buffer has 32. The size is
    // checked for the whole image, not for the rows taken.
    EXPECT_EQ(m_interface.UpdateTexture(larger, pixels, {4, 4}, 0, 1), 0u);
    // The generated texture, its mutable successor and the larger one: the last was released even
    // though its update returned 0.
    EXPECT_EQ(m_context.released.size(), 3u);
}

} // namespace
} // namespace velk::util::rml
