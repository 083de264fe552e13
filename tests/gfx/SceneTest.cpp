// 3D meshes and scenes as the render context records them.

#include "gfx/Errors.h"
#include "gfx/GpuRenderContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quarn::gfx {
namespace {

/** A mesh of one triangle, or of none when `indices` is empty. */
struct TriangleMesh final : public Mesh {
    explicit TriangleMesh(FilterHandle meshFilter, bool hasIndices = true, TextureHandle meshTexture = 0)
        : filterHandle(meshFilter), textureHandle(meshTexture), indexCount(hasIndices ? 3 : 0)
    {
    }

    // The view points into this mesh, so it is valid only while the mesh lives. With an index
    // count of 0 the three vertices remain but no triangle is described.
    GeometryView3D geometry() const override { return {vertices, std::span(indices).first(indexCount)}; }
    FilterHandle filter() const override { return filterHandle; }
    TextureHandle texture() const override { return textureHandle; }

    std::array<Vertex3D, 3> vertices{};
    std::array<std::uint32_t, 3> indices{0, 1, 2};
    FilterHandle filterHandle;
    TextureHandle textureHandle;
    std::size_t indexCount;
};

class GfxScene : public ::testing::Test {
protected:
    // Opens a frame of 200 by 100 for each test. It must record nothing by itself, because the
    // tests below count on their own commands coming first.
    GfxScene()
    {
        m_context->beginFrame({200, 100}, 1.0f);
        EXPECT_TRUE(m_context->recordedCommands().empty());
    }

    // Picks the draws out of the recorded commands in their order, leaving out scissor and
    // viewport changes. The copies stay usable when more is recorded.
    std::vector<DrawCommand> draws() const
    {
        std::vector<DrawCommand> result;
        for (const auto& command : m_context->recordedCommands())
            if (const auto* draw = std::get_if<DrawCommand>(&command))
                result.push_back(*draw);
        return result;
    }

    // The factory only reports an error. That is enough here, since the tests look at recorded
    // commands and never initialize the context or replay a frame.
    std::unique_ptr<GpuRenderContext> m_context =
        GpuRenderContext::create([]() -> Result<std::unique_ptr<gl::Device>> { return Error("no device"); });
};

TEST_F(GfxScene, PerspectiveDividesByDepthAndMapsNearAndFarToZeroAndOne)
{
    // A field of view of 90 degrees, near and far at 1 and 9, and an aspect of 2.
    const Mat4 projection = perspectiveProjection({std::numbers::pi_v<float> / 2, 1.0f, 9.0f}, 2.0f);
    // Multiplies the matrix rows by the point and divides by w. For x, y and z it reads just the
    // diagonal and last column; the full bottom row gives w.
    const auto clip = [&](float x, float y, float z) {
        const float w = projection.at(3, 0) * x + projection.at(3, 1) * y + projection.at(3, 2) * z + projection.at(3, 3);
        return std::array<float, 3>{(projection.at(0, 0) * x + projection.at(0, 3)) / w,
                                    (projection.at(1, 1) * y + projection.at(1, 3)) / w,
                                    (projection.at(2, 2) * z + projection.at(2, 3)) / w};
    };
    // For the point (4, 2, 2), x gives 4 / (2 * 2) = 1 and y gives 2 / 2 = 1, as the tangent of
    // half the field of view is 1.
    EXPECT_EQ(clip(4, 2, 2)[0], 1.0f); // x / (z * aspect)
    EXPECT_EQ(clip(4, 2, 2)[1], 1.0f);
    // With w equal to z, depth is 9/8 - 9/8 / z: 0 at z = 1 and 1 at z = 9.
    EXPECT_FLOAT_EQ(clip(0, 0, 1)[2], 0.0f);
    EXPECT_FLOAT_EQ(clip(0, 0, 9)[2], 1.0f);
}

TEST_F(GfxScene, TrianglesRecordTheirMatrixAndFilterUnchanged)
{
    const TriangleMesh mesh(5, true, 9);
    const Mat4 mvp = Mat4::scaling(2, 3, 4);
    // This transform must not show up in the draws: 3D triangles use only the matrix passed with
    // them.
    m_context->setTransform(Mat4::scaling(7, 7));
    m_context->setColor({1, 1, 1, 0.5f});
    ASSERT_TRUE(m_context->drawTriangles(mesh.geometry(), mvp, 5, 9).hasValue());
    ASSERT_TRUE(m_context->drawTriangles(mesh.geometry(), mvp, 0, 0).hasValue());
    const auto recorded = draws();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].mvp, mvp);
    EXPECT_EQ(recorded[0].filter, 5u);
    EXPECT_EQ(recorded[0].bindings, BindingSet::kTextured3D);
    EXPECT_EQ(recorded[0].texture, 9u);
    // The colour is premultiplied by its alpha: 1 * 0.5 in each channel.
    EXPECT_EQ(recorded[0].tint, (Color{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(recorded[0].range, (BufferRange{0, 0, 3}));
    // Both draws share the frame's buffers. The second starts, in bytes, after the first one's
    // three vertices and after its three indices of 4 bytes each.
    EXPECT_EQ(recorded[1].range, (BufferRange{3 * sizeof(Vertex3D), 3 * 4, 3}));
    // No default filter is put in: the replay skips it.
    EXPECT_EQ(recorded[1].filter, 0u);
    EXPECT_EQ(recorded[1].bindings, BindingSet::kUntextured3D);

    m_context->endFrame();
    EXPECT_EQ(m_context->drawTriangles(mesh.geometry(), mvp, 5, 0).error(), errors::kNotInFrame);
}

TEST_F(GfxScene, ASceneDrawsItsTreeThroughTheCameraIntoItsViewport)
{
    Scene scene;
    scene.camera = {1.0f, 0.5f, 50.0f};
    scene.view = Mat4::translation({0, 0});
    // Element 14 is the translation in z. It moves the scene 10 units away from the camera,
    // between the near plane at 0.5 and the far one at 50.
    scene.view[14] = 10.0f;
    scene.background = {0, 0, 1, 0.5f};
    scene.root.transform = Mat4::scaling(2, 2, 2);
    scene.root.mesh = std::make_shared<TriangleMesh>(0); // not drawn: no filter
    SceneNode hidden;
    hidden.mesh = std::make_shared<TriangleMesh>(3, false); // not drawn: no indices
    SceneNode grandchild;
    grandchild.transform = Mat4::translation({1, 2});
    grandchild.mesh = std::make_shared<TriangleMesh>(4);
    // The parent draws nothing itself, yet its children must still be visited.
    hidden.children.push_back(std::move(grandchild));
    scene.root.children.push_back(std::move(hidden));
    SceneNode second;
    second.mesh = std::make_shared<TriangleMesh>(5);
    scene.root.children.push_back(std::move(second));

    m_context->setScissor({1, 2, 150, 90});
    ASSERT_TRUE(m_context->drawScene({10, 20, 80, 40}, scene).hasValue());
    const auto recorded = draws();
    // The background and the meshes with filters 4 and 5. The root's mesh and the hidden one are
    // left out.
    ASSERT_EQ(recorded.size(), 3u);
    // The background first, premultiplied, over the viewport.
    EXPECT_EQ(recorded[0].tint, (Color{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(recorded[0].bindings, BindingSet::kUntextured2D);
    // The aspect comes from the viewport, 80 / 40 = 2, not from the frame, which happens to have
    // the same ratio.
    const Mat4 projection = perspectiveProjection(scene.camera, 2.0f);
    EXPECT_EQ(recorded[1].filter, 4u);
    // Transforms multiply from the root down, with the child's on the right; the node in between
    // kept its default one and adds nothing.
    EXPECT_EQ(recorded[1].mvp, projection * (scene.view * scene.root.transform * Mat4::translation({1, 2})));
    EXPECT_EQ(recorded[2].filter, 5u);
    // The second child starts again from the root's transform, so the translation of its sibling's
    // child must not leak into it.
    EXPECT_EQ(recorded[2].mvp, projection * (scene.view * scene.root.transform));
    // The caller's scissor is back, the viewport off, the tint white.
    EXPECT_EQ(m_context->getScissor(), (ScissorState{{1, 2, 150, 90}, true}));
    EXPECT_EQ(m_context->getViewport(), (RectI{0, 0, 200, 100}));
    const auto& commands = m_context->recordedCommands();
    // Command 0 is the caller's scissor, so the viewport is the first thing the scene records. At
    // the end the scissor is put back before the viewport is switched off.
    EXPECT_EQ(std::get<ViewportCommand>(commands[1]), (ViewportCommand{{10, 20, 80, 40}, true}));
    EXPECT_EQ(std::get<ScissorCommand>(commands[commands.size() - 2]), (ScissorCommand{{1, 2, 150, 90}, true}));
    EXPECT_EQ(std::get<ViewportCommand>(commands.back()), (ViewportCommand{{}, false}));
}

TEST_F(GfxScene, AnEmptyViewportOrATransparentBackgroundRecordNothingOfTheirOwn)
{
    Scene scene;
    scene.root.mesh = std::make_shared<TriangleMesh>(2);
    // A width of 0 is enough to skip the whole scene, its mesh included, and still counts as
    // success.
    ASSERT_TRUE(m_context->drawScene({0, 0, 0, 50}, scene).hasValue());
    EXPECT_TRUE(m_context->recordedCommands().empty());
    ASSERT_TRUE(m_context->drawScene({0, 0, 50, 50}, scene).hasValue());
    const auto recorded = draws();
    // Only the mesh: the scene's background was left at its default, which adds no draw.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].filter, 2u);

    // Outside a frame nothing is recorded and the scene still succeeds.
    m_context->endFrame();
    // Taken after endFrame, so the comparison sees only what the next call might add. Unlike
    // drawTriangles, drawScene reports no error here.
    const std::size_t count = m_context->recordedCommands().size();
    ASSERT_TRUE(m_context->drawScene({0, 0, 50, 50}, scene).hasValue());
    EXPECT_EQ(m_context->recordedCommands().size(), count);
}

} // namespace
} // namespace quarn::gfx
