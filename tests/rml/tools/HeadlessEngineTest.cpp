/*
 * Tests the headless engine and the render interface that records its calls as text. Documents are
 * loaded from memory, time moves only through Step, and results are read as dumps. Shutdown
 * returns a report that must be empty, and it has to come before the final check of an outside
 * render interface, since resources are still held until then.
 */
#include "testing/HeadlessEngine.h"

#include "Rml/Core.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Rml::Testing {
namespace {

TEST(HeadlessEngine, LoadsStepsAndDumpsTheShownDocuments)
{
    HeadlessEngine engine;
    engine.Files().Add("gui/a.rml", "<rml><body id='a'><p>One</p></body></rml>");
    ElementDocument* a = engine.LoadFile("gui/a.rml");
    ASSERT_NE(a, nullptr);
    ElementDocument* b = engine.Load("<rml><body id='b'><span class='x'>Two</span></body></rml>");
    ASSERT_NE(b, nullptr);
    // Show() gives the last shown document the focus.
    EXPECT_EQ(engine.Dump(), "body#a\n  p\n    \"One\"\nbody#b:focus\n  span.x\n    \"Two\"\n");

    // Hiding takes a document out of the dump but leaves it in the context, while closing removes
    // it. After the Step below, `a` must not be used any more.
    b->Hide();
    a->Close();
    engine.Step(0.5);
    EXPECT_EQ(engine.System().GetElapsedTime(), 0.5);
    EXPECT_EQ(engine.Dump(), "");
    EXPECT_EQ(engine.GetContext().GetDocument("b"), b);
    EXPECT_EQ(engine.GetContext().GetDocument("a"), nullptr);

    EXPECT_EQ(engine.Shutdown(), "");
    EXPECT_EQ(GetFileInterface(), nullptr); // the next engine can start
    HeadlessEngine next;
    EXPECT_NE(next.Load("<rml><body/></rml>"), nullptr);
}

TEST(HeadlessEngine, DrawsThroughTheRenderInterfaceItIsGiven)
{
    // Declared before the engine so that it is destroyed after it; the engine releases its
    // resources through this object.
    RecordingRenderInterface program;
    HeadlessEngine::Options options;
    options.render_interface = &program;
    HeadlessEngine engine(options);
    ASSERT_NE(engine.Load("<rml><body><div style='display: block; width: 10px; height: 10px; background-color: red;'/>"
                          "</body></rml>"),
              nullptr);
    engine.Step(0);
    EXPECT_EQ(engine.DumpDraw(), ""); // the engine's own recording stays empty
    EXPECT_TRUE(std::ranges::any_of(program.Log(), [](const String& line) { return line.starts_with("RenderGeometry"); }));
    EXPECT_EQ(engine.Shutdown(), "");
    EXPECT_EQ(program.LeakReport(), "");
}

TEST(RecordingRenderInterface, RecordsCallsAndReportsLeaksPerHandle)
{
    RecordingRenderInterface render;
    // Only names added here can be loaded. The two placeholders share the fixed handle 99, and a
    // name not added loads as handle 0.
    render.AddTexture("a.png", {64, 32});
    render.AddTexture("placeholder-1", {8, 8}, 99);
    render.AddTexture("placeholder-2", {8, 8}, 99);
    Vector2i size;
    const TextureHandle a = render.LoadTexture(size, "a.png");
    EXPECT_EQ(size, Vector2i(64, 32));
    EXPECT_EQ(render.LoadTexture(size, "placeholder-1"), 99u);
    EXPECT_EQ(render.LoadTexture(size, "placeholder-2"), 99u);
    EXPECT_EQ(render.LoadTexture(size, "missing.png"), 0u);
    const Vertex vertices[4] = {};
    const int indices[6] = {0, 1, 2, 0, 2, 3};
    const CompiledGeometryHandle quad = render.CompileGeometry(vertices, indices);
    render.RenderGeometry(quad, {10.5f, -2.f}, a);
    render.SetScissorRegion(Rectanglei::FromPositionSize({1, 2}, {30, 40}));
    render.SetTransform(nullptr);

    // Textures and geometry draw their handles from one counter, so the first texture is 1 and the
    // quad is 2, while the fixed 99 and the failed load use up no number.
    EXPECT_EQ(render.Log(), (StringList{"LoadTexture a.png -> 1 64x32", "LoadTexture placeholder-1 -> 99 8x8",
                                        "LoadTexture placeholder-2 -> 99 8x8", "LoadTexture missing.png -> 0",
                                        "CompileGeometry 2 vertices=4 indices=6", "RenderGeometry 2 at 10.5,-2 texture=1",
                                        "SetScissorRegion 1,2 30x40", "SetTransform none"}));
    // Counts loads minus releases for each handle, so 99, loaded under two names, is missing two
    // releases.
    EXPECT_EQ(render.LeakReport(), "geometry 2: 1 not released\ntexture 1: 1 not released\ntexture 99: 2 not released\n");

    render.ReleaseGeometry(quad);
    render.ReleaseTexture(a);
    render.ReleaseTexture(99);
    render.ReleaseTexture(99); // one handle for two sources: released once per load
    EXPECT_EQ(render.LeakReport(), "");
    // The third release for two loads brings the count to -1, which is reported instead of being
    // ignored.
    render.ReleaseTexture(99);
    EXPECT_EQ(render.LeakReport(), "texture 99: -1 released too often\n");
    // Rounding to two decimals must not leave a minus sign in front of zero.
    EXPECT_EQ(FormatNumber(-0.001), "0");
    EXPECT_EQ(FormatNumber(2.345), "2.35");
}

} // namespace
} // namespace Rml::Testing
