/*
 * The tests run an engine without a window and check what it draws by reading the text log of a
 * recording render interface. The usual path is to load a document, call Step to update and lay it
 * out, then draw with DumpDraw or Render, and compare log lines, their order or their counts.
 * Where no render call shows the point, they read the Debug counters, or the messages the system
 * interface kept. Custom elements and a decorator write their own marks into the same log through
 * one global recorder pointer. One test calls the background mesh generator directly, with no
 * engine.
 */
#include "paint/BoxGeometry.h"
#include "testing/HeadlessEngine.h"
#include "text/FontEngineInterface.h"

#include "Rml/Core.h"
#include "Rml/Debug.h"
#include "Rml/Decorator.h"
#include "Rml/DecoratorInstancer.h"
#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

// Paint through the recording render interface (fixed font metrics: no glyphs, but for the glyph
// atlas's uploads): the render state custom drawing inherits, textures by joined source, and
// geometry made only when it changes.

namespace Rml::Testing {
namespace {

// Points into the engine of the running test. Each test that registers probes sets it again before
// loading its document, because the engine it pointed to before is gone by then.
RecordingRenderInterface* g_recorder = nullptr;

/** A custom element that marks where its OnRender runs. */
class ProbeElement : public Element {
public:
    using Element::Element;

protected:
    // The mark goes into the same log as the render calls, so its place there shows which state
    // was set before the element drew. ProbesPainted relies on this exact prefix, including the
    // space.
    void OnRender() override { g_recorder->Mark("OnRender " + GetId()); }
};

// Marks where a decorator runs among the render calls. The handle made in GenerateElementData
// comes back in RenderElement, so the logged value tells which box area the data was made for.
class MarkDecorator : public Decorator {
public:
    DecoratorDataHandle GenerateElementData(Element*, BoxArea area) const override
    {
        // Only the padding area gives 1, so a log line with "data=1" also proves that this area
        // was asked for. The handle is a plain number that owns nothing, which is why releasing it
        // needs no work.
        return area == BoxArea::Padding ? 1 : 0;
    }
    void ReleaseElementData(DecoratorDataHandle) const override {}
    void RenderElement(Element* element, DecoratorDataHandle data) const override
    {
        g_recorder->Mark("decorator " + element->GetId() + " data=" + std::to_string(data));
    }
};

class MarkInstancer : public DecoratorInstancer {
public:
    // The name and properties are ignored: a bare "decorator: mark" is enough, and each call makes
    // a new decorator.
    SharedPtr<Decorator> InstanceDecorator(const String&, const PropertyDictionary&, const DecoratorInstancerInterface&) override
    {
        return std::make_shared<MarkDecorator>();
    }
};

// Returns the index of the first line with the prefix, or log.size() when there is none. A missing
// line therefore compares as later than every real one, and a caller has to check the bound
// itself.
std::size_t IndexOf(const StringList& log, std::string_view prefix)
{
    const auto found = std::ranges::find_if(log, [&](const String& line) { return line.starts_with(prefix); });
    return std::size_t(found - log.begin());
}

// Matches the start of the line only, so a short prefix such as "LoadTexture" counts the lines for
// every source, and a longer one narrows it to a single source.
std::size_t Count(const StringList& log, std::string_view prefix)
{
    return std::size_t(std::ranges::count_if(log, [&](const String& line) { return line.starts_with(prefix); }));
}

TEST(RenderState, ScissorAndTransformComeBeforeDecoratorsAndOnRender)
{
    // The Factory receives the address of each instancer. Being static, they outlive the engine,
    // which is a local of the test.
    static ElementInstancerGeneric<ProbeElement> probes;
    static MarkInstancer marks;
    HeadlessEngine engine;
    g_recorder = &engine.Render();
    // Both registrations come before Load, since the document names the probe tag and the mark
    // decorator.
    Factory::RegisterElementInstancer("probe", &probes);
    Factory::RegisterDecoratorInstancer("mark", &marks);
    ASSERT_NE(engine.Load(R"rml(<rml><body style="display: block">
        <div id="clip" style="display: block; overflow: hidden; width: 100px; height: 50px;
                              transform: translate(10px, 20px) scale(2);">
          <probe id="p" style="display: block; height: 10px; decorator: mark; transform: translateX(1px)"/>
        </div></body></rml>)rml"),
              nullptr);
    engine.Step(0);
    engine.DumpDraw();
    const StringList& log = engine.Render().Log();
    // The clip: the padding box scaled about its centre (50, 25), then moved by (10, 20); the
    // probe's transform: the parent's, then 1 px to the right (2 px on screen).
    const std::size_t scissor = IndexOf(log, "SetScissorRegion -40,-5 200x100");
    // Scaling by 2 about (50, 25) sends x to 2x - 50 and y to 2y - 25, and the move by (10, 20)
    // makes that 2x - 40 and 2y - 5. The probe's own 1 px is scaled too: 2(x + 1) - 40 = 2x - 38.
    // The translation stands in the last four numbers of the matrix.
    const std::size_t transform = IndexOf(log, "SetTransform 2,0,0,0,0,2,0,0,0,0,1,0,-38,-5,0,1");
    const std::size_t decorator = IndexOf(log, "decorator p data=1");
    const std::size_t on_render = IndexOf(log, "OnRender p");
    // IndexOf gives log.size() for a missing line, so this bound together with the three
    // comparisons below proves that all four lines exist: each index is less than the next, and
    // the last is inside the log.
    ASSERT_LT(on_render, log.size()) << ::testing::PrintToString(log);
    EXPECT_LT(scissor, transform);
    EXPECT_LT(transform, decorator);
    EXPECT_LT(decorator, on_render);
    // The clip must not leak out of the frame: the last call switches the scissor off.
    EXPECT_EQ(log.back(), "EnableScissorRegion off");
    EXPECT_EQ(engine.Shutdown(), "");
}

TEST(Documents, PaintByZIndexThenLoadOrderAndSkipHiddenAndClosingOnes)
{
    HeadlessEngine engine;
    // The left margin serves as the document's signature in the log. It has to stay a single
    // digit, because only one character is read back from the draw position.
    const auto load = [&](const char* id, const char* z, const char* x) {
        return engine.Load(String("<rml><body id='") + id + "' style='display: block; z-index: " + z
                           + "'><div style='display: block; width: 5px; height: 5px; margin-left: " + x
                           + "; background-color: red'/></body></rml>");
    };
    load("top", "7", "1px");
    load("low", "1", "2px");
    load("mid", "3", "3px");
    load("same", "3", "4px");
    ElementDocument* hidden = load("hidden", "0", "5px");
    ElementDocument* closing = load("closing", "9", "6px");
    engine.Step(0);
    hidden->Hide();
    // No Step follows Hide and Close, so the draw itself has to leave both documents out. Their
    // z-indexes, 0 and 9, would put them first and last if they were still painted.
    closing->Close();
    engine.DumpDraw();
    StringList draws;
    for (const String& line : engine.Render().Log()) {
        // Takes the first digit after " at ", the x position of the draw. With z-indexes 1, 3, 3,
        // 7 the margins read 2, 3, 4, 1: "mid" and "same" tie at 3 and keep their load order.
        if (line.starts_with("RenderGeometry"))
            draws.push_back(line.substr(line.find(" at ") + 4, 1));
    }
    EXPECT_EQ(draws, (StringList{"2", "3", "4", "1"}));
}

// A host draws only when NeedsRender says the picture may have changed: every change that shows
// must say so, an update that changes nothing must not.
TEST(Documents, NeedsRenderAfterEveryChangeThatShowsAndNeverAfterAnIdleUpdate)
{
    HeadlessEngine engine;
    engine.Render().AddTexture("gui/a.png", {4, 4});
    ElementDocument* document = engine.Load(R"rml(<rml><body style="display: block">
        <div id="box" style="display: block; width: 10px; height: 10px; background-color: red"/>
        <div id="list" style="display: block; height: 10px; overflow: auto">
            <div style="display: block; height: 40px"/></div>
        <img src="a.png"/></body></rml>)rml",
                                            "gui/main.rml");
    // A second document, so that hiding, showing and closing it leaves the box, the list and the
    // image of the first one in place for the other cases.
    ElementDocument* overlay = engine.Load("<rml><body style='display: block'/></rml>");
    ASSERT_NE(document, nullptr);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(engine.GetContext().NeedsRender()); // never drawn
    Element* box = document->GetElementById("box");
    Element* list = document->GetElementById("list");

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases run in order on one engine and build on each other: the overlay is hidden before
    // it is shown, and closed only after both. Releasing the texture returns true because the
    // Render at the top of that round has the image loaded. The list holds 40 px of content in 10
    // px, so a scroll to 5 is within its range.
    const Case cases[] = {
        {"a style change", [&] { box->SetProperty("background-color", "blue"); }},
        {"a layout change", [&] { box->SetProperty("width", "20px"); }},
        {"a text change", [&] { box->SetInnerText("text"); }},
        {"a scroll", [&] { list->SetScrollTop(5.f); }},
        {"a hidden document", [&] { overlay->Hide(); }},
        {"a shown document", [&] { overlay->Show(); }},
        {"a released texture", [&] { EXPECT_TRUE(Rml::ReleaseTexture("gui/a.png")); }},
        {"a new size", [&] { engine.GetContext().SetDimensions({500, 400}); }},
        {"a closed document", [&] { overlay->Close(); }},
        {"a render asked for", [&] { engine.GetContext().RequestRender(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.Step(0.2);
        // Drawing settles whatever the previous case or the load left pending. Without it the
        // check for false below would see the old change.
        engine.GetContext().Render();
        engine.Step(0.2); // an update with nothing to do
        // Covers two things at once: Render cleared the request, and the idle update after it did
        // not raise a new one.
        EXPECT_FALSE(engine.GetContext().NeedsRender());
        c.change();
        engine.Step(0);
        EXPECT_TRUE(engine.GetContext().NeedsRender());
    }
    EXPECT_EQ(engine.Shutdown(), "");
}

TEST(Textures, OneLoadPerJoinedSourceAndAReleaseReloadsWithOneLayout)
{
    HeadlessEngine engine;
    // The images have no size in their style, so their boxes take the texture's size. That lets
    // the widths below show which version of the texture was used.
    engine.Render().AddTexture("gui/images/a.png", {20, 10});
    engine.Render().AddTexture("https://h/p.png", {8, 8});
    ElementDocument* document = engine.Load(R"rml(<rml><body>
        <img id="a" src="images/a.png"/><img id="b" src="images/a.png"/><img id="c" src="/https://h/p.png"/>
        <div style="display: block; width: 40px; height: 40px; decorator: image(images/a.png contain)"/>
        </body></rml>)rml",
                                            "gui/main.rml");
    ASSERT_NE(document, nullptr);
    engine.Step(0);
    engine.GetContext().Render();
    EXPECT_EQ(document->GetElementById("a")->GetBox().GetSize().x, 20.f);
    EXPECT_EQ(document->GetElementById("c")->GetBox().GetSize().x, 8.f);
    // Two images and a decorator share one texture; "/https://h/p.png" loads "https://h/p.png".
    EXPECT_EQ(Count(engine.Render().Log(), "LoadTexture gui/images/a.png"), 1u);
    // The prefix runs on to the arrow after the source, so it matches this exact source and
    // nothing longer.
    EXPECT_EQ(Count(engine.Render().Log(), "LoadTexture https://h/p.png -> "), 1u);
    // From here the log holds only the release and the reload, so the counts at the end start from
    // zero.
    engine.Render().ClearLog();

    // The same source now has another width, 40 instead of 20. Only a real reload followed by a
    // layout can give "b" the new width.
    engine.Render().AddTexture("gui/images/a.png", {40, 10});
    EXPECT_TRUE(Rml::ReleaseTexture("gui/images/a.png"));
    EXPECT_TRUE(Rml::ReleaseTexture("https://h/p.png"));
    EXPECT_FALSE(Rml::ReleaseTexture("https://h/p.png")); // not loaded again yet
    Debug::ResetStats();
    // The first Step after the release must lay out again with the new size. The second one, after
    // the counters are reset, must find nothing left to do.
    engine.Step(0);
    EXPECT_GT(Debug::GetStats().boxes_laid_out, 0u);
    EXPECT_EQ(document->GetElementById("b")->GetBox().GetSize().x, 40.f);
    Debug::ResetStats();
    engine.Step(0);
    EXPECT_EQ(Debug::GetStats().boxes_laid_out, 0u); // exactly one extra layout
    engine.GetContext().Render();
    // One release for each of the two sources, and one new load for each, although the first
    // source has three users.
    const StringList& log = engine.Render().Log();
    EXPECT_EQ(Count(log, "ReleaseTexture"), 2u);
    EXPECT_EQ(Count(log, "LoadTexture gui/images/a.png"), 1u);
    EXPECT_EQ(Count(log, "LoadTexture https://h/p.png"), 1u);
    EXPECT_EQ(engine.Shutdown(), "");
    // After Shutdown no texture is held any more, so the release reports that it found nothing.
    EXPECT_FALSE(Rml::ReleaseTexture("gui/images/a.png"));
}

TEST(Textures, AnImageThatFailsToLoadDrawsNothingAndWarnsForTheElementAndTheDecorator)
{
    HeadlessEngine engine;
    engine.Render().AddTexture("gui/ok.png", {4, 4});
    // The broken image has a fixed size, so it has an area that could be painted by mistake. Two
    // elements name gone.png, one with "contain" and one without, to cover both ways of fitting.
    ElementDocument* document = engine.Load(R"rml(<rml><body>
        <img id="broken" src="missing.png" style="width: 20px; height: 20px"/>
        <div id="deco" style="display: block; width: 40px; height: 40px; decorator: image(gone.png)"/>
        <div id="fit" style="display: block; width: 40px; height: 40px; decorator: image(gone.png contain)"/>
        <img id="good" src="ok.png"/>
        </body></rml>)rml",
                                            "gui/main.rml");
    ASSERT_NE(document, nullptr);
    engine.Step(0);
    engine.GetContext().Render();
    // Only the image that loaded is drawn: a failed one is no opaque rectangle.
    EXPECT_EQ(Count(engine.Render().Log(), "RenderGeometry"), 1u);
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "'gui/missing.png' could not be loaded"), 1u);
    // Both decorators use this source, yet its load failure is logged once. The decorator's own
    // warning, checked next, comes once for each element.
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "'gui/gone.png' could not be loaded"), 1u);
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "image decorator on 'div#deco"), 1u);
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "image decorator on 'div#fit"), 1u);
    // Drawn again, nothing more is logged.
    engine.System().ClearMessages();
    // The failure has to be remembered: a second frame that tried again or reported again would
    // log a warning here.
    engine.GetContext().Render();
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING), 0u);
    EXPECT_EQ(engine.Shutdown(), "");
}

TEST(Textures, OneHandleForThreeSourcesIsReleasedThreeTimes)
{
    HeadlessEngine engine;
    // All three sources get the same handle, 77. They remain three loads, and each one is owed its
    // own release, so releases may not be merged by handle.
    for (const char* source : {"x.png", "y.png", "z.png"})
        engine.Render().AddTexture(source, {4, 4}, 77);
    ElementDocument* document =
        engine.Load(R"(<rml><body><img src="x.png"/><img src="y.png"/><img id="z" src="z.png"/></body></rml>)", "d.rml");
    ASSERT_NE(document, nullptr);
    engine.Step(0);
    engine.DumpDraw();
    EXPECT_EQ(Count(engine.Render().Log(), "RenderGeometry"), 3u);
    // An image the program keeps detached past Shutdown gave its geometry back when it left.
    ElementPtr kept = document->RemoveChild(document->GetElementById("z"));
    EXPECT_EQ(Count(engine.Render().Log(), "ReleaseGeometry"), 1u);
    // The geometry release was checked above; clearing leaves only the calls Shutdown makes.
    engine.Render().ClearLog();
    EXPECT_EQ(engine.Shutdown(), "");
    EXPECT_EQ(Count(engine.Render().Log(), "ReleaseTexture 77"), 3u);
    // The element is destroyed only now, with the engine already shut down. It must not need the
    // render interface any more.
    kept.reset();
}

TEST(Textures, AnAtlasPageIsGeneratedOnceThenUpdatedInTheRowsItsNewGlyphsTook)
{
    // Declared before the engine, because the options pass its address and it has to outlive the
    // engine that reads the font through it.
    MemoryFileInterface files;
    {
        std::ifstream font(RML_INTER_FONT, std::ios::binary);
        std::ostringstream bytes;
        bytes << font.rdbuf();
        files.Add("inter.ttf", bytes.str());
    }
    HeadlessEngine::Options options;
    options.files = &files;
    options.font_file = "inter.ttf";
    HeadlessEngine engine(options);
    ElementDocument* document =
        engine.Load(R"(<rml><body style="display: block; font-family: Inter"><p id="t" style="font-size: 14px">Text</p></body></rml>)");
    ASSERT_NE(document, nullptr);
    Element& text = *document->GetElementById("t");
    engine.Step(0);
    engine.GetContext().Render();
    ASSERT_EQ(Count(engine.Render().Log(), "GenerateTexture 1024x1024"), 1u);
    ASSERT_EQ(Detail::GetFontEngine().GetAtlasPageCount(), 1);
    // A copy, not a reference: it stands for what the texture holds on the render side, and each
    // step compares the live page with it.
    Vector<byte> uploaded = Detail::GetFontEngine().GetAtlasPage(0)->pixels;

    // New glyphs at growing sizes fill the open row and open new ones below it (the alphabet at
    // 40 px is wider than the page). Each frame sends only the rows that changed.
    const std::array<std::pair<const char*, int>, 4> steps{{{"Quick brown fox", 20},
                                                            {"ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz", 40},
                                                            {"0123456789 jumps", 56},
                                                            {"Text", 14}}};
    // The first row of the latest upload. It may only grow or stay, since new glyphs go into the
    // open row or below it.
    int lastFirst = 0;
    for (const auto& [words, size] : steps) {
        SCOPED_TRACE(words);
        text.SetProperty("font-size", std::to_string(size) + "px");
        text.SetInnerRML(words);
        engine.Render().ClearLog();
        engine.Step(0);
        engine.GetContext().Render();
        const StringList& log = engine.Render().Log();
        EXPECT_EQ(Count(log, "GenerateTexture"), 0u);
        EXPECT_EQ(Count(log, "ReleaseTexture"), 0u);
        const GlyphAtlasPage& page = *Detail::GetFontEngine().GetAtlasPage(0);
        // A step whose glyphs are all in the atlas already must upload nothing. The last step is
        // meant for this, as it repeats the text and size of the first frame. The copy and
        // lastFirst stay as they are.
        if (page.pixels == uploaded) { // nothing new to draw
            EXPECT_EQ(Count(log, "UpdateTexture"), 0u);
            continue;
        }
        ASSERT_EQ(Count(log, "UpdateTexture"), 1u);
        int first = -1;
        int count = -1;
        // The number after "UpdateTexture" is skipped with %*d and is not counted, so two
        // converted values mean that both the first row and the row count were read.
        ASSERT_EQ(std::sscanf(log[IndexOf(log, "UpdateTexture")].c_str(), "UpdateTexture %*d rows=%d+%d", &first, &count), 2);
        EXPECT_GE(first, lastFirst);
        // Every changed pixel lies in the rows sent.
        const std::size_t rowBytes = std::size_t(page.dimensions.x) * 4;
        for (std::size_t at = 0; at < page.pixels.size(); ++at) {
            // A pixel takes four bytes, so a page 1024 wide has 4096 bytes in a row: byte 409600
            // lies in row 100.
            const int row = int(at / rowBytes);
            if (page.pixels[at] != uploaded[at]) {
                // The range is half open. With first 100 and count 20, rows 100 to 119 were sent,
                // and a change in row 120 fails.
                ASSERT_TRUE(row >= first && row < first + count) << "row " << row << " changed outside " << first << "+" << count;
            }
        }
        // Only after the comparison may the copy move on; the next step then looks for changes
        // made since this upload.
        uploaded = page.pixels;
        lastFirst = first;
    }
    EXPECT_GT(lastFirst, 0); // rows were left behind for good
    EXPECT_EQ(engine.Shutdown(), "");
}

TEST(Geometry, AFrameWithoutChangesCompilesNothingAndAChangeOnlyItsElement)
{
    HeadlessEngine engine;
    ElementDocument* document = engine.Load(R"(<rml><body style="display: block">
        <div id="a" style="display: block; height: 10px; background-color: red; border: 2px blue; border-radius: 4px"/>
        <div id="b" style="display: block; height: 10px; background-color: green"/></body></rml>)");
    engine.Step(0);
    const String first = engine.DumpDraw();
    EXPECT_EQ(Count(engine.Render().Log(), "CompileGeometry"), 3u) << first; // a: background and border; b: background
    Debug::ResetStats();
    engine.DumpDraw();
    // The second draw is checked by the counter, which was reset just before it, so the three
    // geometries of the first frame do not count.
    EXPECT_EQ(Debug::GetStats().geometry_compiled, 0u);
    document->GetElementById("b")->SetProperty("background-color", "yellow");
    engine.Step(0);
    engine.DumpDraw();
    // The count is 1 and not 4 because the log no longer holds the first frame's calls. The old
    // background of "b" is released once in exchange, and "a" is left alone.
    EXPECT_EQ(Count(engine.Render().Log(), "CompileGeometry"), 1u);
    EXPECT_EQ(Count(engine.Render().Log(), "ReleaseGeometry"), 1u);
    // Removed elements give their geometry back at once.
    document->GetElementById("a")->GetParentNode()->RemoveChild(document->GetElementById("a"));
    engine.Step(0);
    EXPECT_EQ(engine.Shutdown(), "");
}

TEST(Geometry, TheBackgroundFillsTheBorderBoxUnderTheBorder)
{
    struct Case {
        const char* name;
        std::array<float, 4> radius;
    };
    // Radii of 6 on a box 20 px high leave at least 8 px of every side straight, so the rounded
    // shape still touches all four edges and both cases expect the same extent.
    for (const Case& c : {Case{"square", {}}, Case{"rounded", {6.f, 6.f, 6.f, 6.f}}}) {
        SCOPED_TRACE(c.name);
        Detail::BoxPaint paint;
        paint.border_box_size = {40.f, 20.f};
        paint.border = {2.f, 3.f, 4.f, 5.f};
        // The border is translucent, so a background that stopped at its inner edge would be seen.
        // All four widths are above zero: such a background would start above 0 and end short of
        // 40 and 20.
        paint.border_colour.fill(Colourb(0, 0, 255, 128).ToPremultiplied());
        paint.background = Colourb(255, 0, 0).ToPremultiplied();
        paint.radius = c.radius;
        Mesh mesh;
        Detail::GenerateBackground(paint, mesh);
        ASSERT_FALSE(mesh.vertices.empty());
        // Both corners start at a real vertex, which is why the mesh has to be checked for being
        // empty first.
        Vector2f low = mesh.vertices[0].position, high = low;
        for (const Vertex& vertex : mesh.vertices) {
            low = {std::min(low.x, vertex.position.x), std::min(low.y, vertex.position.y)};
            high = {std::max(high.x, vertex.position.x), std::max(high.y, vertex.position.y)};
        }
        EXPECT_NEAR(low.x, 0.f, 1e-4f);
        EXPECT_NEAR(low.y, 0.f, 1e-4f);
        EXPECT_NEAR(high.x, 40.f, 1e-4f);
        EXPECT_NEAR(high.y, 20.f, 1e-4f);
    }
}

/** The ids of the probes whose OnRender ran in one frame, in paint order. */
StringList ProbesPainted(HeadlessEngine& engine)
{
    // The log order is the paint order, so the ids need no sorting. The 9 cut off below is the
    // length of "OnRender " with its space.
    engine.DumpDraw();
    StringList ids;
    for (const String& line : engine.Render().Log()) {
        if (line.starts_with("OnRender "))
            ids.push_back(line.substr(9));
    }
    return ids;
}

TEST(Culling, SubtreesOutsideAScrollContainersClipAreSkippedUnlessTheyDrawIntoIt)
{
    static ElementInstancerGeneric<ProbeElement> probes;
    HeadlessEngine engine;
    g_recorder = &engine.Render();
    Factory::RegisterElementInstancer("probe", &probes);
    // Rows of 40 px in a 100 px clip; r6's child is shifted back into view, r8's is transformed;
    // r4 places an absolute box below its child back in view.
    String rows;
    for (int i = 0; i < 10; ++i) {
        // Row i starts at 40 * i. The child of r6 moves from 240 to 40 and the child of r8 from
        // 320 to 20, both inside the clip of 0 to 100 although their rows are not.
        const char* child = i == 6 ? "position: relative; top: -200px;" : i == 8 ? "transform: translateY(-300px);" : "";
        const String row = i == 4 ? "position: relative; " : "";
        // r4 is positioned, so the box is placed from its top at 160: 160 - 150 = 10, inside the
        // clip. Its parent c4 stays at 160, out of view.
        const String inside = i == 4 ? "<probe id='a4' style='display: block; position: absolute; top: -150px; "
                                       "width: 10px; height: 10px'/>"
                                     : "";
        rows += "<probe id='r" + std::to_string(i) + "' style='display: block; height: 40px; " + row + "'><probe id='c"
                + std::to_string(i) + "' style='display: block; height: 10px; " + child + "'>" + inside + "</probe></probe>";
    }
    ElementDocument* document = engine.Load("<rml><body style='display: block'><div id='list' style='display: block; "
                                            "overflow: hidden; width: 100px; height: 100px'>"
                                            + rows + "</div></body></rml>");
    ASSERT_NE(document, nullptr);
    engine.Step(0);
    Debug::ResetStats();
    // r0 to r2 overlap the clip. r4, r6 and r8 do not, but must be painted for the sake of what
    // they contain. The positioned and transformed boxes come after the plain ones, which is why
    // r4, c4, a4, c6 and c8 are at the end.
    EXPECT_EQ(ProbesPainted(engine),
              (StringList{"r0", "c0", "r1", "c1", "r2", "c2", "r6", "r8", "r4", "c4", "a4", "c6", "c8"}));
    EXPECT_EQ(Debug::GetStats().subtrees_culled, 4u); // r3, r5, r7, r9
    EXPECT_EQ(Debug::GetStats().elements_painted, 15u); // and the body and the list

    // At 215 px: r5 shows, its child (200-210) does not; r6's shifted child has left the view.
    document->GetElementById("list")->SetScrollTop(215.f);
    engine.Step(0);
    Debug::ResetStats();
    // The view now spans 215 to 315. r8 starts at 320 and its moved child lies at 20 to 30, both
    // outside, yet they are painted: a transformed box is not culled by its position. r4 goes now,
    // because its absolute box at 10 to 20 has left the view.
    EXPECT_EQ(ProbesPainted(engine), (StringList{"r5", "r6", "r7", "c7", "r8", "c8"}));
    EXPECT_EQ(Debug::GetStats().subtrees_culled, 8u); // r0-r4, r9, c5, c6
    EXPECT_EQ(engine.Shutdown(), "");
}

TEST(Culling, ThePaintOrderIsKeptUntilSomethingChanges)
{
    HeadlessEngine engine;
    ElementDocument* document = engine.Load(R"(<rml><body style="display: block">
        <div id="list" style="display: block; overflow: hidden; height: 20px">
          <div id="a" style="display: block; height: 15px; background-color: red"/>
          <div id="b" style="display: block; height: 15px; background-color: green"/>
          <div id="c" style="display: block; height: 15px; background-color: blue"/>
        </div></body></rml>)");
    engine.Step(0);
    // Each call draws a frame itself and reports only that frame, as the counters are reset first.
    // The pair is the number of paint orders collected and the number of elements painted.
    const auto frame = [&] {
        Debug::ResetStats();
        engine.DumpDraw();
        return std::pair(Debug::GetStats().paint_orders_collected, Debug::GetStats().elements_painted);
    };
    // The list shows 0 to 20: "a" covers 0 to 15 and "b" 15 to 30, while "c" starts at 30 and is
    // culled.
    EXPECT_EQ(frame(), std::pair(std::uint64_t(1), std::uint64_t(4))); // the body, the list, a and b
    const String still = engine.DumpDraw();
    EXPECT_EQ(frame(), std::pair(std::uint64_t(0), std::uint64_t(4)));
    EXPECT_EQ(engine.DumpDraw(), still);
    // A scroll, a style change and a removal each collect it again (the removal before any Update).
    Element* list = document->GetElementById("list");
    list->SetScrollTop(20.f);
    // No Step is needed after the scroll. The view is now 20 to 40, within the range of 45 - 20 =
    // 25, and holds "b" (15 to 30) and "c" (30 to 45).
    EXPECT_EQ(frame(), std::pair(std::uint64_t(1), std::uint64_t(4))); // a left the view, c came in
    document->GetElementById("b")->SetProperty("visibility", "hidden");
    engine.Step(0);
    // A hidden "b" keeps its place in the layout, so "c" does not move and "a" stays out of view:
    // the body, the list and "c" remain.
    EXPECT_EQ(frame(), std::pair(std::uint64_t(1), std::uint64_t(3)));
    // reset() destroys the element on the spot. A paint order kept from the last frame would still
    // name it, so the removal itself must discard that order. No layout has run, so "c" is still
    // at 30.
    list->RemoveChild(document->GetElementById("b")).reset();
    EXPECT_EQ(frame(), std::pair(std::uint64_t(1), std::uint64_t(3)));
    EXPECT_EQ(engine.Shutdown(), "");
}

} // namespace
} // namespace Rml::Testing
