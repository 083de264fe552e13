// Frame recording read through the recorded command list, and the replay's bookkeeping against a
// device without a GPU. The pictures themselves are checked on OpenGL in gl/ReplayTest.cpp.

#include "debug/Log.h"
#include "gfx/Errors.h"
#include "gfx/FilterContext.h"
#include "gfx/GpuRenderContext.h"
#include "gfx/support/StubDevice.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace quarn::gfx {
namespace {

using tovlin::test::StubDevice;

// Width and height differ, so a mix-up of the two shows in the results.
constexpr SizeI kFrame{200, 100};
constexpr Color32 kWhite{255, 255, 255, 255};

// Makes four vertices and six indices. The view taken from the result only refers to it, so the
// geometry has to live until the call that uses the view returns; a temporary inside the same
// expression does.
Geometry rect(float left, float top, float right, float bottom)
{
    Geometry geometry;
    geometry.appendRect({left, top}, {right, bottom}, kWhite);
    return geometry;
}

/** Where the matrix puts a point (x and y of the product, no perspective division). */
Vec2 project(const Mat4& matrix, Vec2 point)
{
    // The matrix is stored by columns: elements 12 and 13 are the translation, and 0, 4 and 12
    // together give x.
    return {matrix[0] * point.x + matrix[4] * point.y + matrix[12], matrix[1] * point.x + matrix[5] * point.y + matrix[13]};
}

/** The kinds of the recorded commands, as their variant indices (0 draw ... 4 layer). */
std::vector<std::size_t> kinds(std::span<const RenderCommand> commands)
{
    std::vector<std::size_t> result;
    for (const auto& command : commands)
        result.push_back(command.index());
    return result;
}

// These must follow the order of the alternatives in RenderCommand, since kinds() returns the
// variant's bare index. Reordering the variant means renumbering them.
constexpr std::size_t kDraw = 0;
constexpr std::size_t kStencil = 1;
constexpr std::size_t kScissor = 2;
constexpr std::size_t kViewport = 3;
constexpr std::size_t kLayer = 4;

// Gives each test a context whose device factory makes a StubDevice. The factory runs when the
// context is initialised, so many tests record frames without any device, and m_failPrograms can
// be set just before initialize. A later initialize gets a fresh stub with counters at zero.
class GfxGpuRenderContext : public ::testing::Test {
protected:
    GfxGpuRenderContext()
        : m_context(GpuRenderContext::create([this]() -> Result<std::unique_ptr<gl::Device>> {
              auto device = std::make_unique<StubDevice>();
              device->failPrograms = m_failPrograms;
              // Runs when the context lets go of the device. It keeps the number of objects still
              // alive and clears the pointer, so that a null m_device tells a test that the device
              // is gone.
              device->onDestroy = [this](const StubDevice& destroyed) {
                  m_liveAtDestruction = destroyed.liveObjects();
                  m_device = nullptr;
              };
              // Taken before the move below, which empties the unique_ptr.
              m_device = device.get();
              return std::unique_ptr<gl::Device>(std::move(device));
          }))
    {
    }

    // Shuts down while all members still exist. The stub's onDestroy writes to m_liveAtDestruction
    // and m_device, which are destroyed before m_context because they are declared after it.
    ~GfxGpuRenderContext() override { m_context->shutdown(); }

    GpuRenderContext& context() { return *m_context; }
    std::span<const RenderCommand> commands() const { return m_context->recordedCommands(); }

    // Reads a recorded command as the kind the test expects. std::get throws
    // std::bad_variant_access for another kind, but the index is not checked, so it must be below
    // the number of commands.
    template<typename Command>
    const Command& command(std::size_t index) const
    {
        return std::get<Command>(commands()[index]);
    }

    /** A frame whose recording starts empty (the reset of the first frame records nothing). */
    void begin(SizeI size = kFrame, float ratio = 1.0f)
    {
        context().beginFrame(size, ratio);
        // Holds only if the previous frame left no mask, scissor or viewport to reset. Tests that
        // leave one call beginFrame directly. A failed assertion ends this helper, not the test.
        ASSERT_TRUE(commands().empty());
    }

    std::unique_ptr<GpuRenderContext> m_context;
    StubDevice* m_device = nullptr; // owned by the context while it is initialised
    int m_liveAtDestruction = -1;   // objects the last device still had when it was destroyed
    bool m_failPrograms = false;
    tovlin::test::TestLogger m_log;
};

// Covers the frame's boundaries: drawing needs an open frame, a nested begin is ignored, and the
// finished list stays readable after endFrame until the next begin empties it.
TEST_F(GfxGpuRenderContext, FramesOpenAndCloseOnceAndTheFirstDeltaIsZero)
{
    const auto square = rect(0, 0, 10, 10);
    EXPECT_EQ(context().drawGeometry(square.view(), 0).error(), errors::kNotInFrame);
    begin();
    EXPECT_EQ(context().getFrameDelta(), 0.0);
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    // A second begin while the frame is open changes nothing.
    context().beginFrame({10, 10}, 3.0f);
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_EQ(context().getPixelRatio(), 1.0f);
    context().endFrame();
    EXPECT_EQ(context().getFrameStats().commandCount, 1u);
    EXPECT_GT(context().getFrameStats().frameStartNanoseconds, 0);

    // Outside a frame nothing is recorded.
    context().setScissor({1, 2, 3, 4});
    context().fillViewport();
    context().drawLayer(2);
    EXPECT_EQ(context().setClipMask(square.view(), false).error(), errors::kNotInFrame);
    EXPECT_EQ(context().intersectClipMask(square.view()).error(), errors::kNotInFrame);
    // Still the one draw from before endFrame. The scissor was not merely left unrecorded: its
    // state has not changed either.
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_FALSE(context().getScissor().enabled);

    context().beginFrame(kFrame, 1.0f);
    // Zero is allowed, since two frames may begin on the same tick of the clock.
    EXPECT_GE(context().getFrameDelta(), 0.0);
    EXPECT_TRUE(commands().empty());
}

// Frame coordinates have y pointing down and clip space has it pointing up, so (0, 0) goes to (-1,
// 1) and the frame's centre, (400, 300), to (0, 0). The colour is multiplied by its alpha when the
// draw is recorded: red 1 at alpha 0.5 becomes 0.5.
TEST_F(GfxGpuRenderContext, ProjectionMapsTheFrameOntoClipSpaceAndTheTintIsPremultiplied)
{
    begin({800, 600});
    context().setColor({1.0f, 0.0f, 0.0f, 0.5f});
    context().setBlendMode(BlendMode::kReplace);
    const auto square = rect(0, 0, 10, 10);
    ASSERT_TRUE(context().drawGeometry(square.view(), 7).hasValue());
    const auto& draw = command<DrawCommand>(0);
    EXPECT_EQ(project(draw.mvp, {0, 0}), (Vec2{-1, 1}));
    EXPECT_EQ(project(draw.mvp, {800, 600}), (Vec2{1, -1}));
    EXPECT_EQ(draw.tint, (Color{0.5f, 0, 0, 0.5f}));
    EXPECT_EQ(draw.blend, BlendMode::kReplace);
    EXPECT_EQ(draw.bindings, BindingSet::kTextured2D);
    EXPECT_EQ(draw.texture, 7u);
    EXPECT_FALSE(draw.isLayer);
    // The full-screen quad is the staging buffer's first geometry.
    EXPECT_EQ(draw.range, (BufferRange{4 * sizeof(Vertex), 6 * 4, 6}));

    // Each new transform applies to points before the ones already set: (0, 0) is first moved to
    // (10, 0) and then doubled to (20, 0). The other order would give (10, 0).
    context().setTransform(Mat4::scaling(2, 2));
    context().translate({10, 0});
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    EXPECT_EQ(project(command<DrawCommand>(1).mvp, {0, 0}), project(draw.mvp, {20, 0}));
    // Texture 0 stands for no texture and selects the untextured bindings.
    EXPECT_EQ(command<DrawCommand>(1).bindings, BindingSet::kUntextured2D);
}

TEST_F(GfxGpuRenderContext, ScissorChangesInARowCollapseAndAnEmptyScissorRecordsNothing)
{
    begin();
    const auto square = rect(0, 0, 10, 10);
    // With no draw between them, the second scissor replaces the first in the list. After the draw
    // below, the third has to be added as a command of its own, because the draw depends on the
    // one before it.
    context().setScissor({1, 1, 5, 5});
    context().setScissor({2, 2, 6, 6});
    ASSERT_EQ(kinds(commands()), (std::vector{kScissor}));
    EXPECT_EQ(command<ScissorCommand>(0), (ScissorCommand{{2, 2, 6, 6}, true}));
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    context().setScissor({3, 3, 7, 7});
    EXPECT_EQ(kinds(commands()), (std::vector{kScissor, kDraw, kScissor}));

    // Set while the scissor still has an area, so that the calls below meet an existing mask.
    ASSERT_TRUE(context().setClipMask(square.view(), false).hasValue());
    context().setScissor({0, 0, 0, 10});
    // Counted after the empty scissor itself. The calls that follow report success but record
    // nothing, since no pixel could change.
    const std::size_t recorded = commands().size();
    EXPECT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    EXPECT_TRUE(context().setClipMask(rect(5, 5, 8, 8).view(), true).hasValue());
    EXPECT_TRUE(context().intersectClipMask(square.view()).hasValue());
    context().fillViewport();
    context().drawLayer(2);
    EXPECT_EQ(commands().size(), recorded);

    // The viewport is the frame while none is set.
    EXPECT_EQ(context().getViewport(), (RectI{0, 0, kFrame.width, kFrame.height}));
    // Viewports in a row collapse like scissors, which is why two calls add only one command.
    context().setViewport({4, 5, 6, 7});
    context().setViewport({5, 6, 7, 8});
    EXPECT_EQ(context().getViewport(), (RectI{5, 6, 7, 8}));
    EXPECT_EQ(std::get<ViewportCommand>(commands().back()), (ViewportCommand{{5, 6, 7, 8}, true}));
    EXPECT_EQ(commands().size(), recorded + 1);
}

// A geometry whose bounds lie outside the view is dropped with success. As this happens before the
// check for an open frame, the error depends on visibility: invisible bounds succeed outside a
// frame, visible ones fail.
TEST_F(GfxGpuRenderContext, CullingLooksAtAllFourCornersAndComesBeforeTheFrameCheck)
{
    const auto square = rect(0, 0, 10, 10);
    // Left of the last frame's view: nothing to draw, and no complaint outside a frame.
    begin();
    context().endFrame();
    EXPECT_TRUE(context().drawGeometryCulled(square.view(), 0, {-50, 0, -10, 10}).hasValue());
    EXPECT_EQ(context().drawGeometryCulled(square.view(), 0, {0, 0, 10, 10}).error(), errors::kNotInFrame);
    begin();
    EXPECT_TRUE(context().drawGeometryCulled(square.view(), 0, {-50, 0, -10, 10}).hasValue());
    // The frame is 100 high, so bounds from y = 120 to 130 lie below it.
    EXPECT_TRUE(context().drawGeometryCulled(square.view(), 0, {0, 120, 10, 130}).hasValue());
    EXPECT_TRUE(commands().empty());

    // Turned by 45 degrees and moved left, the diagonal from (0, 0) to (100, 100) lies left of
    // the view while the corner (100, 0) lies inside it.
    const float c = std::numbers::sqrt2_v<float> / 2;
    Mat4 rotation = Mat4::identity();
    rotation[0] = c;
    rotation[1] = c;
    rotation[4] = -c;
    rotation[5] = c;
    // The rotation applies to points first and the shift after it. The corners (0, 0) and (100,
    // 100) land at x = -10, while (100, 0) lands at about (60.7, 70.7), inside the 200 by 100
    // frame. A test of only two opposite corners would drop the draw.
    context().translate({-10, 0});
    context().applyTransform(rotation);
    EXPECT_TRUE(context().drawGeometryCulled(square.view(), 0, {0, 0, 100, 100}).hasValue());
    EXPECT_EQ(kinds(commands()), (std::vector{kDraw}));
}

// Fills each staging buffer to the last element and then asks for one more. The sizes are exact:
// 8388608 / 20 gives 419430 whole vertices, less 4, and 4194304 / 4 gives 1048576 indices, less 6.
// A change to the vertex size or the fixed quad moves these numbers.
TEST_F(GfxGpuRenderContext, StagingBufferHoldsWhatTheFrameHasRoomFor)
{
    // 8 MiB of 20-byte vertices less the full-screen quad's 4.
    constexpr std::size_t kRoom = 419426;
    // Many vertices but only three indices, so the vertex buffer fills up while the index buffer
    // stays almost empty.
    Geometry fill;
    fill.vertices.resize(kRoom);
    fill.indices = {0, 1, 2};
    begin();
    ASSERT_TRUE(context().drawGeometry(fill.view(), 0).hasValue());
    const auto one = rect(0, 0, 1, 1);
    // A view without indices still needs room for its vertices, so a single one is enough to be
    // refused.
    EXPECT_EQ(context().drawGeometry(GeometryView{std::span(one.vertices).first(1), {}}, 0).error(),
              errors::kVertexBufferExhausted);
    EXPECT_EQ(context().setClipMask(one.view(), false).error(), errors::kVertexBufferExhausted);
    context().drawLayer(1); // no room for its quad: nothing recorded, nothing reported
    // The refused calls leave no half-recorded commands behind, and the first draw keeps its
    // range.
    EXPECT_EQ(kinds(commands()), (std::vector{kDraw}));
    EXPECT_EQ(command<DrawCommand>(0).range.indexCount, 3u);

    // 4 MiB of indices less the quad's 6.
    context().endFrame();
    begin();
    Geometry indices;
    indices.vertices.resize(3);
    indices.indices.resize(1048570);
    ASSERT_TRUE(context().drawGeometry(indices.view(), 0).hasValue());
    indices.indices.resize(1);
    EXPECT_EQ(context().drawGeometry(indices.view(), 0).error(), errors::kIndexBufferExhausted);
}

// No device is ever made here, so nothing takes the frames over. Each puts 100000 vertices of 20
// bytes, 2000000 bytes, into an 8 MiB buffer: if frames piled up, the fifth would no longer fit.
TEST_F(GfxGpuRenderContext, FramesThatAreNeverReplayedDoNotFillTheStagingBuffers)
{
    Geometry large;
    large.vertices.resize(100000);
    large.indices = {0, 1, 2};
    GeometryView3D mesh;
    // The mesh only refers to these vertices and to the other geometry's indices, so both have to
    // outlive the loop.
    const std::vector<Vertex3D> vertices(20000);
    mesh.vertices = vertices;
    mesh.indices = large.indices;
    for (int frame = 0; frame < 100; ++frame) {
        context().beginFrame(kFrame, 1.0f);
        ASSERT_TRUE(context().drawGeometry(large.view(), 0).hasValue()) << frame;
        ASSERT_TRUE(context().drawTriangles(mesh, Mat4::identity(), 1, 0).hasValue()) << frame;
        context().endFrame();
    }
}

// Layers are numbered from 1, the base layer, to 8. Requests outside that range fail and record
// nothing. Switching to another layer repeats the scissor, viewport and mask after the layer
// command, so that they hold on the new target too.
TEST_F(GfxGpuRenderContext, LayersAreOneToEightAndASwitchRecordsTheStateAgain)
{
    EXPECT_EQ(context().getBaseLayer(), kBaseLayer);
    begin();
    EXPECT_EQ(context().getLayer(), 1u);
    EXPECT_EQ(context().popLayer().error(), errors::kInvalidLayer);
    EXPECT_EQ(context().setLayer(9).error(), errors::kInvalidLayer);
    EXPECT_EQ(context().setLayer(0).error(), errors::kInvalidLayer);
    EXPECT_TRUE(commands().empty());

    const auto clip = rect(1, 1, 9, 9);
    context().setScissor({1, 2, 30, 40});
    context().setViewport({0, 0, 50, 50});
    ASSERT_TRUE(context().setClipMask(clip.view(), false).hasValue());
    // A copy, because the list goes on growing while its commands are compared further down.
    const auto before = std::vector(commands().begin(), commands().end());
    ASSERT_EQ(context().setLayer(3).value(), 3u);
    // Choosing the current layer again records nothing; otherwise the list below would hold more
    // than one layer command.
    EXPECT_EQ(context().setLayer(3).value(), 3u);
    const auto after = commands().subspan(before.size());
    ASSERT_EQ(kinds(after), (std::vector{kLayer, kScissor, kViewport, kStencil, kStencil}));
    EXPECT_EQ(std::get<LayerCommand>(after[0]).layer, 3u);
    EXPECT_EQ(std::get<ScissorCommand>(after[1]), (ScissorCommand{{1, 2, 30, 40}, true}));
    // The mask was set last, so its two stencil commands are the last two of the copy, and they
    // come back in the same order.
    EXPECT_EQ(after[3], before[before.size() - 2]);
    EXPECT_EQ(after[4], before[before.size() - 1]);

    // Pushing goes up by one from layer 3, so five pushes reach layer 8. The sixth fails and
    // leaves the layer where it is.
    for (LayerHandle layer = 4; layer <= kLayerCount; ++layer)
        EXPECT_EQ(context().pushLayer().value(), layer);
    EXPECT_EQ(context().pushLayer().error(), errors::kInvalidLayer);
    EXPECT_EQ(context().getLayer(), kLayerCount);

    // drawLayer: the frame's rectangle, t = 1 at the top, the default filter for 0.
    context().disableScissor();
    context().drawLayer(0);
    // For a layer draw the texture field holds the number passed to drawLayer. The draw uses the
    // textured bindings even for 0, unlike drawGeometry, where 0 means no texture.
    const auto& draw = std::get<DrawCommand>(commands().back());
    EXPECT_TRUE(draw.isLayer);
    EXPECT_EQ(draw.texture, 0u);
    EXPECT_EQ(draw.bindings, BindingSet::kTextured2D);
    context().endFrame();
    // A new frame starts on the base layer.
    context().beginFrame(kFrame, 1.0f);
    EXPECT_EQ(context().getLayer(), kBaseLayer);
}

// Drawing passes where the stencil is zero. A normal mask therefore sets the whole target and
// clears the geometry's area, and an inverse one does the opposite. Both take two commands, so the
// order within the pair carries the meaning.
TEST_F(GfxGpuRenderContext, ClipMasksRecordTheirStencilCommands)
{
    const auto g = rect(0, 0, 50, 50);
    const auto h = rect(25, 25, 75, 75);
    struct Case {
        const char* name;
        bool inverse;
        std::vector<StencilPipeline> pipelines;
    };
    for (const auto& [name, inverse, pipelines] :
         {Case{"normal", false, {StencilPipeline::kSet, StencilPipeline::kClear}},
          Case{"inverse", true, {StencilPipeline::kClear, StencilPipeline::kSet}}}) {
        SCOPED_TRACE(name);
        begin();
        ASSERT_TRUE(context().setClipMask(g.view(), inverse).hasValue());
        ASSERT_EQ(kinds(commands()), (std::vector{kStencil, kStencil}));
        EXPECT_EQ(command<StencilCommand>(0).pipeline, pipelines[0]);
        EXPECT_EQ(command<StencilCommand>(0).mvp, Mat4::identity()); // the whole target
        EXPECT_EQ(command<StencilCommand>(1).pipeline, pipelines[1]);
        EXPECT_EQ(command<StencilCommand>(1).range.indexCount, 6u);
        // Geometry without indices keeps the mask.
        EXPECT_TRUE(context().setClipMask(GeometryView{g.vertices, {}}, inverse).hasValue());
        EXPECT_EQ(commands().size(), 2u);
        // Only the first call records a clear, as the second finds no mask. It also leaves nothing
        // for the next frame to reset, which begin() requires.
        context().disableClipMask();
        context().disableClipMask();
        ASSERT_EQ(kinds(commands()), (std::vector{kStencil, kStencil, kStencil}));
        EXPECT_EQ(command<StencilCommand>(2).pipeline, StencilPipeline::kClear);
        context().endFrame();
    }

    // Without a mask, intersecting sets one; with one, it increments everywhere and decrements
    // inside the geometry; without indices only the increment is left (nothing passes).
    begin();
    // With g and then h, a point inside both goes 1, 0, 1, 0 and passes. One inside g only ends at
    // 1, and one inside h only goes 1, 1, 2, 1, so both are blocked.
    ASSERT_TRUE(context().intersectClipMask(g.view()).hasValue());
    ASSERT_TRUE(context().intersectClipMask(h.view()).hasValue());
    ASSERT_TRUE(context().intersectClipMask(GeometryView{h.vertices, {}}).hasValue());
    std::vector<StencilPipeline> recorded;
    for (std::size_t i = 0; i < commands().size(); ++i)
        recorded.push_back(command<StencilCommand>(i).pipeline);
    EXPECT_EQ(recorded, (std::vector{StencilPipeline::kSet, StencilPipeline::kClear, StencilPipeline::kIncrement,
                                     StencilPipeline::kDecrement, StencilPipeline::kIncrement}));
}

// The stencil holds only the result of the mask commands, so restoring an outer mask means
// recording its commands again. Scissor and viewport are recorded again only if they differ from
// the state being restored.
TEST_F(GfxGpuRenderContext, PoppingTheStateRebuildsTheMaskScissorAndViewportItRestores)
{
    const auto g = rect(0, 0, 50, 50);
    const auto h = rect(25, 25, 75, 75);
    begin();
    ASSERT_TRUE(context().setClipMask(g.view(), false).hasValue());
    context().pushState();
    ASSERT_TRUE(context().intersectClipMask(h.view()).hasValue());
    context().setScissor({1, 1, 10, 10});
    context().setColor({0, 1, 0, 1});
    context().popState();
    // Commands 0 and 1 are the mask g, 2 and 3 the intersection with h, 4 the scissor. The pop
    // adds the last three.
    ASSERT_EQ(kinds(commands()), (std::vector{kStencil, kStencil, kStencil, kStencil, kScissor, kStencil, kStencil,
                                              kScissor}));
    // The first mask's two commands again, then the scissor turned off.
    EXPECT_EQ(commands()[5], commands()[0]);
    EXPECT_EQ(commands()[6], commands()[1]);
    EXPECT_EQ(command<ScissorCommand>(7), (ScissorCommand{{}, false}));
    // Turning the scissor off leaves its rectangle in the state. Only the enabled flag says
    // whether it applies, while the recorded command carries an empty rectangle.
    EXPECT_EQ(context().getScissor(), (ScissorState{{1, 1, 10, 10}, false}));
    EXPECT_EQ(context().getTransform(), Mat4::identity());

    // Popping back to a state without a mask clears the stencil; an unchanged state records
    // nothing.
    context().pushState();
    context().popState();
    EXPECT_EQ(commands().size(), 8u);
    context().pushState();
    context().disableClipMask();
    context().setViewport({2, 2, 20, 20});
    context().popState();
    // The first two come from the calls after the push: the clear and the viewport. The other
    // three are the pop's: the mask's pair and the viewport turned back.
    EXPECT_EQ(kinds(commands().subspan(8)), (std::vector{kStencil, kViewport, kStencil, kStencil, kViewport}));

    // An unbalanced pop leaves the default state, which draws nothing visible, and turns off
    // the mask and scissor it leaves behind.
    context().setScissor({3, 3, 30, 30});
    const std::size_t recorded = commands().size();
    context().popState();
    // The default state's matrix is a default Mat4, not the identity a new frame starts with, and
    // its tint is a default Color.
    EXPECT_EQ(context().getTransform(), Mat4{});
    EXPECT_EQ(kinds(commands().subspan(recorded)), (std::vector{kStencil, kScissor}));
    EXPECT_EQ(command<StencilCommand>(recorded).pipeline, StencilPipeline::kClear);
    ASSERT_TRUE(context().drawGeometry(g.view(), 0).hasValue());
    EXPECT_EQ(std::get<DrawCommand>(commands().back()).tint, Color{});
    EXPECT_EQ(std::get<DrawCommand>(commands().back()).mvp, Mat4{});
}

// State left over from one frame must not reach the next. beginFrame restores the defaults and
// records a command for each thing that was still on: the mask, the scissor and the viewport.
TEST_F(GfxGpuRenderContext, ANewFrameResetsTheStateAndRecordsTheResetFirst)
{
    begin();
    const auto g = rect(0, 0, 50, 50);
    ASSERT_TRUE(context().setClipMask(g.view(), false).hasValue());
    context().setScissor({1, 1, 10, 10});
    context().setViewport({2, 2, 20, 20});
    context().setBlendMode(BlendMode::kReplace);
    context().setTransform(Mat4::scaling(3, 3));
    context().pushState();
    context().endFrame();
    // Outside a frame the layer changes but nothing is recorded: the frame is the OpenGL
    // thread's until the next one begins.
    ASSERT_EQ(context().setLayer(4).value(), 4u);
    context().popState();
    // The mask's pair, the scissor and the viewport. Neither the layer change nor the pop after
    // endFrame has added to them.
    EXPECT_EQ(commands().size(), 4u);

    // Called directly, because the helper would fail on the reset commands that this test is
    // about.
    context().beginFrame(kFrame, 1.0f);
    EXPECT_EQ(kinds(commands()), (std::vector{kStencil, kScissor, kViewport}));
    EXPECT_EQ(context().getLayer(), kBaseLayer);
    EXPECT_EQ(context().getTransform(), Mat4::identity());
    EXPECT_FALSE(context().getScissor().enabled);
    ASSERT_TRUE(context().drawGeometry(g.view(), 0).hasValue());
    const auto& draw = std::get<DrawCommand>(commands().back());
    EXPECT_EQ(draw.blend, BlendMode::kBlend);
    EXPECT_EQ(draw.tint, (Color{1, 1, 1, 1}));
}

// Follows one context through its whole life: refused before initialize, again after a failed
// attempt, then drawing, then shut down. A failed initialize can be repeated, and a second
// successful one or a second shutdown changes nothing.
TEST_F(GfxGpuRenderContext, InitialiseRenderAndShutDownFollowTheirOrder)
{
    EXPECT_EQ(context().render({}).error(), errors::kRenderContextNotInitialized);
    context().shutdown(); // before initialize: nothing

    m_failPrograms = true;
    EXPECT_EQ(context().initialize().error(), Error("Failed to create clip shader"));
    EXPECT_FALSE(context().isInitialized());
    m_failPrograms = false;
    ASSERT_TRUE(context().initialize().hasValue());
    ASSERT_TRUE(context().isInitialized());
    EXPECT_TRUE(context().initialize().hasValue());

    // Nothing finished yet and no target for the base layer: nothing is drawn.
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->passes, 0);

    // The default filter is made by the first replay that takes over a frame.
    begin();
    const auto square = rect(0, 0, 10, 10);
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    // The default filter's handle is already fixed when the draw is recorded, although the filter
    // itself is made on the device only at replay.
    EXPECT_EQ(command<DrawCommand>(0).filter, 1u);
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->renderTargetsMade, 1);
    EXPECT_EQ(m_device->passes, 2); // the base layer, the swapchain
    EXPECT_EQ(m_device->draws, 2);  // the square, the blit
    // One update for the vertices and one for the indices of the whole frame. Replaying the same
    // frame again uses the buffers as they are, so this number stays at 2 while the draws double.
    EXPECT_EQ(m_device->bufferUpdates, 2);
    // Again without a new frame: drawn again, nothing uploaded.
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->draws, 4);
    EXPECT_EQ(m_device->bufferUpdates, 2);

    context().shutdown();
    context().shutdown();
    EXPECT_FALSE(context().isInitialized());
    EXPECT_EQ(context().render({}).error(), errors::kRenderContextNotInitialized);
}

// Counts what the device still holds at the moment it is destroyed, once after programs fail to
// compile and once after a frame with a texture and a second layer.
TEST_F(GfxGpuRenderContext, AFailedInitialisationAndAShutdownLeaveNothingOnTheDevice)
{
    m_failPrograms = true;
    ASSERT_FALSE(context().initialize().hasValue());
    EXPECT_EQ(m_device, nullptr);
    EXPECT_EQ(m_liveAtDestruction, 0);

    m_failPrograms = false;
    ASSERT_TRUE(context().initialize().hasValue());
    const std::array<std::uint8_t, 4> pixel{1, 2, 3, 4};
    (void)context().createTexture({pixel.data(), {1, 1}, PixelFormat::kRgba8});
    context().beginFrame(kFrame, 1.0f);
    // Using layer 2 makes the replay work with more than the base target, so that shutdown has
    // more to release.
    ASSERT_TRUE(context().setLayer(2).hasValue());
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    context().shutdown();
    // The count was already 0 from the failed attempt. The null pointer shows that onDestroy has
    // run again and written a new one.
    EXPECT_EQ(m_device, nullptr);
    EXPECT_EQ(m_liveAtDestruction, 0);
}

// Targets are made when a replayed frame uses their layer, kept while frames go on using it, and
// destroyed by the first frame that does not. The stub's counters are totals, so every expectation
// includes the earlier frames.
TEST_F(GfxGpuRenderContext, LayerTargetsFollowTheLayersEachFrameUses)
{
    ASSERT_TRUE(context().initialize().hasValue());
    const auto frame = [&](bool useLayerThree, SizeI size = kFrame) {
        context().beginFrame(size, 1.0f);
        if (useLayerThree) {
            // Selecting the layer is enough; nothing has to be drawn on it for its target to be
            // made.
            ASSERT_TRUE(context().setLayer(3).hasValue());
            ASSERT_TRUE(context().setLayer(1).hasValue());
        }
        context().endFrame();
        ASSERT_TRUE(context().render({}).hasValue());
    };
    // The totals run like this: the base target makes 1, layer 3 makes 2, the same frame again
    // adds nothing, and a frame without layer 3 destroys 1. The new size then replaces the base
    // target, for 3 made and 2 destroyed.
    frame(false);
    EXPECT_EQ(m_device->renderTargetsMade, 1);
    frame(true);
    EXPECT_EQ(m_device->renderTargetsMade, 2);
    frame(true);
    EXPECT_EQ(m_device->renderTargetsMade, 2);
    frame(false);
    EXPECT_EQ(m_device->renderTargetsDestroyed, 1);
    // A new size makes the targets anew.
    frame(false, {300, 100});
    EXPECT_EQ(m_device->renderTargetsMade, 3);
    EXPECT_EQ(m_device->renderTargetsDestroyed, 2);
}

// A frame that cannot be drawn for want of a size must still be used up. If it stayed waiting, it
// would be tried again on each render, or its commands would show up in a later frame.
TEST_F(GfxGpuRenderContext, AFrameWithoutABaseTargetIsDroppedNotKeptWaiting)
{
    ASSERT_TRUE(context().initialize().hasValue());
    const auto square = rect(0, 0, 10, 10);
    context().beginFrame(kFrame, 1.0f);
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    const int drawsOfOneReplay = m_device->draws;

    // A window of size 0: the frame is taken and dropped, nothing is drawn or uploaded, and
    // the frame is not taken again.
    context().beginFrame({0, 0}, 1.0f);
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    context().endFrame();
    // Taken after recording, so the comparison covers only the two renders that follow.
    const int updates = m_device->bufferUpdates;
    ASSERT_TRUE(context().render({}).hasValue());
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->draws, drawsOfOneReplay);
    EXPECT_EQ(m_device->bufferUpdates, updates);
    // The base target of the earlier frame is given up as well, so as many are destroyed as were
    // made.
    EXPECT_EQ(m_device->renderTargetsMade, m_device->renderTargetsDestroyed);

    // A pixel ratio that is not a number gives no size either.
    context().beginFrame(kFrame, std::nanf(""));
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->draws, drawsOfOneReplay);

    // The next frame with a size draws only its own commands.
    context().beginFrame(kFrame, 1.0f);
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->draws, drawsOfOneReplay + 1); // the blit alone
}

/** A filter whose pipelines were never made. */
class UnmadeFilter final : public FilterContext {
public:
    Result<Nothing> create(gl::Device&) override { return {}; }
    void release(gl::Device&) override {}
    // Hands out a real slot, not null, so the replay has to notice that the slot holds no
    // pipeline.
    const PipelineSlot* getPipeline(std::uint8_t, std::uint8_t) const override { return &m_slot; }
    void apply(gl::Device&, const Mat4&, const Color&, SizeI, float) override {}

private:
    PipelineSlot m_slot;
};

// Each draw in this frame lacks one thing it needs, except the last. Replay skips the incomplete
// ones without failing, so the number of draws shows that just the complete ones reached the
// device.
TEST_F(GfxGpuRenderContext, DrawsWithoutTextureFilterPipelineOrTargetAreSkipped)
{
    ASSERT_TRUE(context().initialize().hasValue());
    // The base layer takes the only target allowed, so layer 2 gets none.
    m_device->maxRenderTargets = 1; // the base layer's
    const auto unmade = context().addFilter(std::make_unique<UnmadeFilter>()).value();
    const auto square = rect(0, 0, 10, 10);
    const std::array<Vertex3D, 3> vertices{};
    const std::array<std::uint32_t, 3> indices{0, 1, 2};
    context().beginFrame(kFrame, 1.0f);
    ASSERT_TRUE(context().drawGeometry(square.view(), 77).hasValue());                               // no texture
    ASSERT_TRUE(context().drawTriangles({vertices, indices}, Mat4::identity(), 0, 0).hasValue());      // no filter
    ASSERT_TRUE(context().drawTriangles({vertices, indices}, Mat4::identity(), unmade, 0).hasValue()); // no pipeline
    ASSERT_TRUE(context().setLayer(2).hasValue());
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue()); // into a layer without a target
    // Recorded while layer 2 is current, where it cannot be drawn. The switch back to layer 1
    // records the mask again, and those two commands do reach the device.
    ASSERT_TRUE(context().setClipMask(square.view(), false).hasValue());
    ASSERT_TRUE(context().setLayer(1).hasValue());
    context().drawLayer(2); // sampling it
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    // On the base layer: the mask's two stencil commands recorded again, the last square; the blit.
    EXPECT_EQ(m_device->draws, 2 + 1 + 1);
}

// Losing the upload costs one frame: render returns the device's error and logs it once, and the
// frame's commands are thrown away, because their ranges refer to data the device never received.
TEST_F(GfxGpuRenderContext, AFrameWhoseGeometryCannotBeUploadedIsDroppedAndReported)
{
    ASSERT_TRUE(context().initialize().hasValue());
    const auto square = rect(0, 0, 10, 10);
    context().beginFrame(kFrame, 1.0f);
    ASSERT_TRUE(context().drawGeometry(square.view(), 0).hasValue());
    context().endFrame();
    // Stays on to the end of the test. That the second render succeeds therefore also shows that
    // it tries no upload.
    m_device->failBufferUpdates = true;
    EXPECT_EQ(context().render({}).error(), Error("Buffer update refused by the stub"));
    EXPECT_EQ(m_log.count(quarn::debug::kError, "could not be uploaded"), 1u);
    // Drawn again, the dropped frame leaves nothing to draw but the clear and the blit.
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->draws, 1);
}

// A texture gets its handle before anything is uploaded, so a failed upload appears only at
// replay. Draws that use it are skipped and the rest of the frame goes on.
TEST_F(GfxGpuRenderContext, ATextureThatFailsToUploadIsSkippedAndLaterFramesGoOn)
{
    ASSERT_TRUE(context().initialize().hasValue());
    // Enough for 5000 by 1 pixels of four bytes. The 2 by 2 texture reads just the first 16.
    std::vector<std::uint8_t> pixels(4 * 5000, 255);
    const auto tooWide = context().createTexture({pixels.data(), {5000, 1}, PixelFormat::kRgba8}).value();
    const auto fine = context().createTexture({pixels.data(), {2, 2}, PixelFormat::kRgba8}).value();
    const auto square = rect(0, 0, 10, 10);
    // The second frame shows that the failed texture is not tried again: there is still one
    // warning, and its queue is empty.
    for (int frame = 0; frame < 2; ++frame) {
        context().beginFrame(kFrame, 1.0f);
        ASSERT_TRUE(context().drawGeometry(square.view(), tooWide).hasValue());
        ASSERT_TRUE(context().drawGeometry(square.view(), fine).hasValue());
        context().endFrame();
        const int draws = m_device->draws;
        ASSERT_TRUE(context().render({}).hasValue());
        EXPECT_EQ(m_device->draws, draws + 2) << frame; // the fine texture and the blit
    }
    EXPECT_EQ(m_log.count(quarn::debug::kWarn, "could not be uploaded"), 1u);
    EXPECT_EQ(context().getFrameStats().texturesToUpload, 0u);
}

// Handles given to the caller stay valid over a shutdown. The next initialize puts the textures
// and filters on the new device, without waiting for a frame to be replayed.
TEST_F(GfxGpuRenderContext, ShutdownKeepsTexturesAndFiltersForTheNextInitialisation)
{
    ASSERT_TRUE(context().initialize().hasValue());
    const std::array<std::uint8_t, 4> pixel{1, 2, 3, 4};
    const auto texture = context().createTexture({pixel.data(), {1, 1}, PixelFormat::kRgba8}).value();
    context().beginFrame(kFrame, 1.0f);
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    context().shutdown();

    ASSERT_TRUE(context().initialize().hasValue());
    // The white texture and the restored one; the default filter is registered once.
    EXPECT_EQ(m_device->texturesMade, 2);
    // Counted on the new device alone, since each initialize makes its own stub.
    EXPECT_EQ(m_device->programsMade, 2 + 3);
    EXPECT_EQ(context().getTextureSize(texture), (SizeI{1, 1}));
    context().beginFrame(kFrame, 1.0f);
    const auto square = rect(0, 0, 10, 10);
    ASSERT_TRUE(context().drawGeometry(square.view(), texture).hasValue());
    EXPECT_EQ(command<DrawCommand>(0).filter, 1u);
}

// The context is not initialised here, so the textures can only queue up. Releasing one before its
// upload takes it out of neither count: both still wait for upload, and the release shows in no
// number yet.
TEST_F(GfxGpuRenderContext, FrameStatisticsCountTheQueuesAndCommands)
{
    begin();
    const std::array<std::uint8_t, 4> pixel{};
    const auto texture = context().createTexture({pixel.data(), {1, 1}, PixelFormat::kRgba8}).value();
    (void)context().createTexture({pixel.data(), {1, 1}, PixelFormat::kRgba8});
    context().releaseTexture(texture);
    context().fillViewport();
    context().endFrame();
    const auto stats = context().getFrameStats();
    EXPECT_EQ(stats.texturesToUpload, 2u);
    EXPECT_EQ(stats.texturesToDestroy, 0u); // released ones wait one replay
    EXPECT_EQ(stats.commandCount, 1u);
}

// Four zero bytes are not a font, so adding them fails and the name stays unknown. Text calls then
// give zeros instead of errors, even in an open frame, and record nothing.
TEST_F(GfxGpuRenderContext, WithoutAFontTextIsNeitherDrawnNorMeasured)
{
    const std::array<std::uint8_t, 4> bytes{};
    EXPECT_EQ(context().addFont({"default", bytes}).error(), errors::kFailedToCreateFont);
    EXPECT_EQ(context().findFont("default").error(), errors::kFontNotFound);
    begin();
    EXPECT_EQ(context().drawText({0, 0}, "abc"), 0.0f);
    EXPECT_EQ(context().getLineHeight(), 0.0f);
    EXPECT_EQ(context().measureText("abc"), RectF{});
    EXPECT_TRUE(commands().empty());
}

/** Three triangles (9 indices) at x: no fixed geometry (stencil quads, the blit) has as many. */
Geometry threeTriangles(float x)
{
    Geometry geometry;
    geometry.vertices = {{x, 0, kWhite, 0, 0}, {x + 4, 0, kWhite, 1, 0}, {x + 4, 4, kWhite, 1, 1},
                         {x, 4, kWhite, 0, 1},  {x + 2, 6, kWhite, 0.5f, 1}};
    // The first two triangles make a 4 by 4 square from the first four vertices. The third joins
    // its lower edge to the point at y = 6.
    geometry.indices = {0, 1, 2, 0, 2, 3, 3, 2, 4};
    return geometry;
}

// Draws of the same state share one vertex offset, and their indices follow each other without a
// gap, so replay can send them as one draw. The second shape's indices are therefore moved up by
// the first shape's 5 vertices, and each range starts 9 * 4 = 36 bytes after the one before.
TEST_F(GfxGpuRenderContext, AlikeDrawsInARowReplayAsOneDrawOfOneUpload)
{
    ASSERT_TRUE(context().initialize().hasValue());
    begin();
    std::vector<Geometry> shapes;
    for (int i = 0; i < 5; ++i)
        shapes.push_back(threeTriangles(10.0f * static_cast<float>(i)));
    for (const auto& shape : shapes)
        ASSERT_TRUE(context().drawGeometry(shape.view(), 0).hasValue());
    // Each draw keeps its command; their indices count from the first shape's first vertex.
    ASSERT_EQ(kinds(commands()), (std::vector<std::size_t>(5, kDraw)));
    const BufferRange first = command<DrawCommand>(0).range;
    for (std::size_t i = 0; i < 5; ++i) {
        const BufferRange range = command<DrawCommand>(i).range;
        EXPECT_EQ(range, (BufferRange{first.vertexOffset, static_cast<std::uint32_t>(first.indexOffset + i * 9 * 4), 9}))
            << i;
    }
    context().endFrame();
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->drawnIndexCounts, (std::vector<std::uint32_t>{45, 6})); // the shapes, the blit
    EXPECT_EQ(m_device->bufferUpdates, 2);                                      // vertices, indices
    // The same frame again: the same single draw.
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->drawnIndexCounts, (std::vector<std::uint32_t>{45, 6, 45, 6}));
    EXPECT_EQ(m_device->bufferUpdates, 2);
}

// Draws may be joined only if nothing that affects them has changed in between. Each case changes
// one thing between two shapes of 9 indices: two draws of 9 mean that they stayed apart, one of 18
// that they were joined.
TEST_F(GfxGpuRenderContext, AChangeOfStateBetweenDrawsEndsTheirBatch)
{
    ASSERT_TRUE(context().initialize().hasValue());
    const std::array<std::uint8_t, 4> pixel{1, 2, 3, 4};
    const auto texture = context().createTexture({pixel.data(), {1, 1}, PixelFormat::kRgba8});
    ASSERT_TRUE(texture.hasValue());
    const auto mask = rect(0, 0, 50, 50);
    struct Case {
        const char* name;
        std::function<void(GpuRenderContext&)> change;
        // Used by the texture case alone, where the difference lies in the draw call itself and
        // not in the context's state.
        TextureHandle secondTexture = 0;
    };
    const Case cases[] = {
        {"tint", [](GpuRenderContext& c) { c.setColor({1, 0, 0, 1}); }},
        {"blend mode", [](GpuRenderContext& c) { c.setBlendMode(BlendMode::kReplace); }},
        {"transform", [](GpuRenderContext& c) { c.setTransform(Mat4::translation({1, 0})); }},
        {"texture", [](GpuRenderContext&) {}, texture.value()},
        {"scissor", [](GpuRenderContext& c) { c.setScissor({0, 0, 50, 50}); }},
        {"viewport", [](GpuRenderContext& c) { c.setViewport({0, 0, 50, 50}); }},
        {"clip mask", [&](GpuRenderContext& c) { ASSERT_TRUE(c.setClipMask(mask.view(), false).hasValue()); }},
        {"layer", [](GpuRenderContext& c) { ASSERT_TRUE(c.setLayer(2).hasValue()); }},
        {"a state change undone", [](GpuRenderContext& c) {
             // The scissor ends up off, as it was at the start, but the commands recorded in
             // between still separate the two draws.
             c.setScissor({0, 0, 50, 50});
             c.disableScissor();
         }},
    };
    const auto left = threeTriangles(0);
    const auto right = threeTriangles(10);
    // The cases do not disturb each other, because each beginFrame puts tint, blend mode,
    // transform and layer back to their defaults.
    for (const auto& [name, change, secondTexture] : cases) {
        SCOPED_TRACE(name);
        // The last case's scissor, viewport and mask are turned off first, outside the batches.
        context().beginFrame(kFrame, 1.0f);
        ASSERT_TRUE(context().drawGeometry(left.view(), 0).hasValue());
        change(context());
        ASSERT_TRUE(context().drawGeometry(right.view(), secondTexture).hasValue());
        context().endFrame();
        // Emptied after recording, so that only this case's replay is counted.
        m_device->drawnIndexCounts.clear();
        ASSERT_TRUE(context().render({}).hasValue());
        // Both shapes are drawn, each on its own.
        EXPECT_EQ(std::ranges::count(m_device->drawnIndexCounts, 9u), 2);
        EXPECT_EQ(std::ranges::count(m_device->drawnIndexCounts, 18u), 0);
    }

    // Never reordered: the tint back after a draw in another one starts a batch of its own.
    context().beginFrame(kFrame, 1.0f);
    ASSERT_TRUE(context().drawGeometry(left.view(), 0).hasValue());
    context().setColor({1, 0, 0, 1});
    ASSERT_TRUE(context().drawGeometry(right.view(), 0).hasValue());
    // The tint now equals the first draw's, but the red draw lies between them. Joining across it
    // would change what covers what, so the last two shapes form a batch of their own: 9, 9, 18
    // and the blit's 6.
    context().setColor({1, 1, 1, 1});
    ASSERT_TRUE(context().drawGeometry(left.view(), 0).hasValue());
    ASSERT_TRUE(context().drawGeometry(right.view(), 0).hasValue());
    context().endFrame();
    m_device->drawnIndexCounts.clear();
    ASSERT_TRUE(context().render({}).hasValue());
    EXPECT_EQ(m_device->drawnIndexCounts, (std::vector<std::uint32_t>{9, 9, 18, 6}));
}

} // namespace
} // namespace quarn::gfx
