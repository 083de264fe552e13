// The glyph cache's conventions (sizes, snapping, missing glyphs, batches, UTF-8) and its atlas
// (packing, growth keeping the placed glyphs), with DejaVu Sans and a renderer that records.

#include "gfx/detail/GlyphCache.h"
#include "gfx/detail/SkylinePacker.h"
#include "gfx/support/TestFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quarn::gfx::detail {
namespace {

using tovlin::test::dejaVuSans;

// Stands in for the drawing backend: the cache calls it, and it keeps what it was told so that
// tests can compare it with the quads they walked. The cache goes on calling the same object after
// creation, so the renderer has to outlive it; the tests declare it before the cache, which is
// then destroyed first.
class RecordingRenderer final : public GlyphCache::Renderer {
public:
    bool create(int, int) override { return acceptCreate; }
    bool resize(int width, int height) override
    {
        sizes.push_back({width, height});
        return true;
    }
    void update(const RectI&, std::span<const std::uint8_t>) override { ++updates; }
    void draw(std::span<const Vertex> vertices) override
    {
        // One entry for each call, so batch limits show in batches while drawn joins the vertices
        // of all calls. Neither is emptied here: a test that draws more than once clears drawn
        // itself.
        batches.push_back(vertices.size());
        drawn.insert(drawn.end(), vertices.begin(), vertices.end());
    }
    void atlasFull(int glyphWidth, int glyphHeight) override
    {
        // Calling an empty std::function throws std::bad_function_call, so a test that sets no
        // handler needs this check when its atlas fills up.
        if (onFull)
            onFull(glyphWidth, glyphHeight);
    }

    bool acceptCreate = true;
    std::vector<SizeI> sizes;
    int updates = 0;
    std::vector<std::size_t> batches;
    std::vector<Vertex> drawn;
    // Set by a test that wants to react to a full atlas, for example by growing it from inside the
    // call.
    std::function<void(int, int)> onFull;
};

// Gives a 128 by 128 cache with the test font loaded, or null when the cache, the font file or the
// loading fails. Callers assert on the result before they use it.
std::unique_ptr<GlyphCache> loadedCache(RecordingRenderer& renderer, float size)
{
    auto cache = GlyphCache::create(128, 128, renderer);
    if (cache == nullptr || dejaVuSans().empty() || !cache->loadFont(dejaVuSans()))
        return nullptr;
    cache->setSize(size);
    return cache;
}

// One result of nextGlyph, copied out of the iterator. The gap between one step's penAfter and the
// next step's penBefore is the kerning of that pair.
struct Step {
    char32_t codePoint = 0;
    GlyphQuad quad;
    float penBefore = 0.0f;
    float penAfter = 0.0f;
};

// Runs the iterator protocol to its end and returns one step for each glyph. An empty result also
// stands for a beginText that refused, so callers check the number of steps. The iterator works on
// the caller's characters, which must stay alive during the walk.
std::vector<Step> walk(GlyphCache& cache, std::string_view text, float x = 0.0f, float y = 0.0f,
                       GlyphBitmap bitmap = GlyphBitmap::kRequired)
{
    std::vector<Step> steps;
    GlyphCache::TextIterator iterator;
    if (!cache.beginText(iterator, x, y, text.data(), text.data() + text.size(), bitmap))
        return steps;
    // One quad serves the whole loop. A step for which nextGlyph leaves it alone therefore repeats
    // the previous glyph's quad, which the test of cut-off text relies on.
    GlyphQuad quad;
    while (cache.nextGlyph(iterator, quad))
        steps.push_back({iterator.codePoint, quad, iterator.x, iterator.nextX});
    return steps;
}

/** The glyph's pixels in the atlas (the quad's texture rectangle in whole pixels). */
RectI atlasRect(const GlyphQuad& quad, SizeI atlas)
{
    // Undoes the division by the atlas size: 0.078125 in an atlas 128 wide is pixel 10. Rounding
    // rather than truncating keeps a product such as 9.9999 from becoming 9. The size must be the
    // atlas's size when the quad was made, since growth changes the coordinates but not the
    // pixels.
    const auto pixel = [](float coordinate, int size) {
        return static_cast<int>(std::lround(coordinate * static_cast<float>(size)));
    };
    const int x0 = pixel(quad.s0, atlas.width);
    const int y0 = pixel(quad.t0, atlas.height);
    return {x0, y0, pixel(quad.s1, atlas.width) - x0, pixel(quad.t1, atlas.height) - y0};
}

// Copies a rectangle out of the atlas row by row, one byte a pixel. The stride is the atlas width:
// with 256, pixel (3, 2) is byte 2 * 256 + 3 = 515. The rectangle must lie inside the atlas, as
// nothing is checked here.
std::vector<std::uint8_t> pixelsIn(std::span<const std::uint8_t> atlas, int stride, const RectI& rect)
{
    std::vector<std::uint8_t> pixels;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            pixels.push_back(atlas[static_cast<std::size_t>(y * stride + x)]);
    }
    return pixels;
}

/** Whole, but for the rounding of float sums. */
bool isWhole(float value)
{
    return std::abs(value - std::round(value)) < 1e-4f;
}

// Fills the packer with random rectangles at three sizes in turn and compares all pairs after each
// filling. The seed is fixed, so a failure comes back on the next run with the same library.
TEST(GfxSkylinePacker, PlacedRectanglesNeverOverlapAndStayWhereTheyAreWhenTheAtlasGrows)
{
    std::mt19937 random(24);
    std::uniform_int_distribution<int> side(1, 23);
    SkylinePacker packer(128, 128);
    std::vector<RectI> placed;
    const auto fill = [&] {
        // The misses are counted in total and not reset by a success. One refused rectangle does
        // not end the filling, because a smaller one may still fit; the twentieth does.
        for (int misses = 0; misses < 20;) {
            const int width = side(random);
            const int height = side(random);
            const auto position = packer.add(width, height);
            if (!position) {
                ++misses;
                continue;
            }
            placed.push_back({position->x, position->y, width, height});
        }
    };
    const auto check = [&](SizeI size) {
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const RectI& a = placed[i];
            ASSERT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= size.width && a.y + a.height <= size.height);
            ASSERT_LE(a.y + a.height, packer.usedHeight());
            for (std::size_t j = 0; j < i; ++j) {
                const RectI& b = placed[j];
                // Rectangles are half open, so touching edges count as apart: one at x = 0 with
                // width 5 and one at x = 5 give 5 <= 5. Without one of the four separations the
                // two share at least a pixel.
                const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                                   b.y + b.height <= a.y;
                ASSERT_TRUE(apart) << "rectangles " << j << " and " << i << " overlap";
            }
        }
    };
    fill();
    const std::size_t before = placed.size();
    EXPECT_GT(before, 40u);
    check({128, 128});
    // The old rectangles stay in the list at their old positions. If the packer forgot or moved
    // one while growing, a new rectangle would land on it and the next check would find the
    // overlap.
    packer.expand(256, 128);
    fill();
    EXPECT_GT(placed.size(), before + 20);
    check({256, 128});
    packer.expand(256, 256);
    fill();
    check({256, 256});
    // Wider than the whole atlas by one pixel, so it is refused however much room is left.
    EXPECT_FALSE(packer.add(257, 1).has_value());
    // A 64 by 64 rectangle needs the entire new area, so it fits only if the reset has forgotten
    // everything placed before.
    packer.reset(64, 64);
    const auto first = packer.add(64, 64);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->x, 0);
    EXPECT_EQ(first->y, 0);
}

TEST(GfxSkylinePacker, ARectangleGoesWhereItsBottomIsHighest)
{
    SkylinePacker packer(100, 100);
    ASSERT_TRUE(packer.add(40, 30).has_value()); // (0, 0)
    ASSERT_TRUE(packer.add(40, 10).has_value()); // (40, 0)
    // Beside the short one (bottom 10), not under the tall one (bottom 30 + 5).
    const auto third = packer.add(20, 5);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->x, 80);
    EXPECT_EQ(third->y, 0);
    // The strip at x = 80 is only 20 wide, and 80 + 40 goes past 100. On the short rectangle the
    // bottom is 10 + 5 = 15, on the tall one 30 + 5 = 35, so (40, 10) wins.
    const auto fourth = packer.add(40, 5);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_EQ(fourth->x, 40);
    EXPECT_EQ(fourth->y, 10);
}

// Feeds each byte string to a decoder and collects what comes out. The table fixes how many
// replacements a broken sequence gives: an overlong form, a surrogate or a value that is too large
// is read whole and gives one, while bytes that cannot start a sequence give one each.
TEST(GfxUtf8Decoder, BrokenSequencesGiveTheReplacementAndResume)
{
    struct Case {
        std::string bytes;
        std::u32string codePoints;
    };
    // The split literals are needed: a hex escape takes every hex digit that follows, so a b
    // written directly after \xFF would become part of the escape.
    const std::vector<Case> cases{
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"a\xFF" "b", U"a\uFFFDb"},
        {"\xE2\x82" "a", U"\uFFFDa"},             // cut short, then a new start
        {"\xC0\x80", U"\uFFFD\uFFFD"},            // never a lead byte, nor a lone continuation
        {"\xE0\x80\xAF", U"\uFFFD"},              // overlong
        {"\xED\xA0\x80", U"\uFFFD"},              // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD"},          // above U+10FFFF
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.bytes);
        Utf8Decoder decoder;
        std::u32string decoded;
        // The index moves in the body only, because a retried byte has to be fed again. For E2 82
        // a, the first two bytes need more, the a breaks the sequence and gives U+FFFD with the
        // index unchanged, and the second feeding of a gives the letter.
        for (std::size_t i = 0; i < test.bytes.size();) {
            const auto step = decoder.feed(static_cast<std::uint8_t>(test.bytes[i]));
            if (step != Utf8Decoder::Step::kRetry)
                ++i;
            if (step != Utf8Decoder::Step::kNeedMore)
                decoded.push_back(decoder.codePoint());
        }
        EXPECT_FALSE(decoder.isPending());
        EXPECT_EQ(decoded, test.codePoints);
    }
}

// Checks that the size means the distance from descender to ascender, and that it is cut down to
// tenths, not rounded. The expected values come from the font's bytes, so an error in the cache's
// own font reading cannot cancel out.
TEST(GfxGlyphCache, SizesAreFromDescenderToAscenderCutToTenths)
{
    // The font's own vertical metrics (hhea), read here without stb_truetype.
    const auto font = dejaVuSans();
    ASSERT_FALSE(font.empty()) << "DejaVu Sans is missing: run scripts/setup";
    // Font files are big-endian, so the first byte is the high one. 32-bit offsets are put
    // together from two of these.
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(font[at] << 8 | font[at + 1]); };
    std::size_t hhea = 0;
    // The table directory starts after a 12-byte header that holds the number of tables at byte 4.
    // Each record has 16 bytes: the tag, a checksum, the table's offset at byte 8 and its length.
    for (std::size_t record = 12; record < 12 + 16 * u16(4); record += 16) {
        if (std::string_view(reinterpret_cast<const char*>(&font[record]), 4) == "hhea")
            hhea = u16(record + 8) << 16 | u16(record + 10);
    }
    ASSERT_NE(hhea, 0u);
    // These fields are signed, and the descender is normally negative: 0xFE1E must read as -482,
    // not as 65054. Without the cast the sum of the two heights would be far off.
    const float ascent = static_cast<std::int16_t>(u16(hhea + 4));
    const float descent = static_cast<std::int16_t>(u16(hhea + 6));
    const float lineGap = static_cast<std::int16_t>(u16(hhea + 8));

    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 12.0f);
    ASSERT_NE(cache, nullptr);
    // 12.37 becomes 12.3 and 0.25 becomes 0.2, where rounding would give 12.4 for the first. The
    // whole size stays as it is.
    for (const auto& [size, cut] : std::vector<std::pair<float, float>>{{12.37f, 12.3f}, {24.0f, 24.0f}, {0.25f, 0.2f}}) {
        SCOPED_TRACE(size);
        cache->setSize(size);
        const FontMetrics metrics = cache->vertMetrics();
        EXPECT_NEAR(metrics.ascender - metrics.descender, cut, 1e-4f);
        EXPECT_NEAR(metrics.ascender, cut * ascent / (ascent - descent), 1e-4f);
        EXPECT_NEAR(metrics.lineHeight, cut * (ascent - descent + lineGap) / (ascent - descent), 1e-4f);
    }
}

TEST(GfxGlyphCache, QuadsAndAdvancesLieOnWholePixels)
{
    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 17.3f);
    ASSERT_NE(cache, nullptr);
    // The pen keeps the fraction it started with and moves by whole pixels, while the quads are
    // snapped. The starts therefore cover several fractions and a negative position.
    for (const float x : {0.0f, 0.25f, 0.5f, 0.75f, -3.6f}) {
        SCOPED_TRACE(x);
        const auto steps = walk(*cache, "Tovlin AVAWAY fij", x, 10.4f);
        // The two spaces count too: each character gives a step, with or without ink, and later
        // six vertices.
        ASSERT_EQ(steps.size(), 17u);
        float pen = x;
        for (const auto& step : steps) {
            EXPECT_TRUE(step.quad.x0 == std::floor(step.quad.x0) && step.quad.y0 == std::floor(step.quad.y0) &&
                        step.quad.x1 == std::floor(step.quad.x1) && step.quad.y1 == std::floor(step.quad.y1));
            EXPECT_TRUE(isWhole(step.penAfter - step.penBefore));
            EXPECT_TRUE(isWhole(step.penBefore - pen)) << "kerning is whole pixels";
            pen = step.penAfter;
        }
        // Drawing and measuring go exactly where the walk went.
        const std::string_view text = "Tovlin AVAWAY fij";
        // The previous start position's vertices are still recorded; without this the count and
        // the indices below would be wrong.
        renderer.drawn.clear();
        EXPECT_EQ(cache->drawText(x, 10.4f, text.data(), text.data() + text.size()), pen);
        EXPECT_EQ(cache->textBounds(x, 10.4f, text.data(), text.data() + text.size(), nullptr), pen - x);
        ASSERT_EQ(renderer.drawn.size(), 6 * steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Two triangles: top left, bottom right, top right; top left, bottom left, bottom right.
            const Vertex& topLeft = renderer.drawn[6 * i];
            const Vertex& bottomRight = renderer.drawn[6 * i + 1];
            EXPECT_EQ(topLeft.x, steps[i].quad.x0);
            EXPECT_EQ(topLeft.y, steps[i].quad.y0);
            EXPECT_EQ(bottomRight.x, steps[i].quad.x1);
            EXPECT_EQ(bottomRight.v, steps[i].quad.t1);
        }
    }
}

// Each case moves the origin against the offset its alignment adds, so all of them must land on
// the reference walk. With an advance of 40, centring adds -20, so the text is placed at 120 and
// starts at 100 again. The advance and the reference are taken before the first setAlign.
TEST(GfxGlyphCache, AlignmentMovesTheOriginByTheAdvanceAndTheVerticalMetrics)
{
    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 20.0f);
    ASSERT_NE(cache, nullptr);
    const std::string_view text = "Align";
    const float advance = cache->textBounds(0, 0, text.data(), text.data() + text.size(), nullptr);
    const FontMetrics metrics = cache->vertMetrics();
    const auto reference = walk(*cache, text, 100.0f, 50.0f);
    struct Case {
        HorizontalAlign horizontal;
        VerticalAlign vertical;
        float dx;
        float dy;
    };
    for (const Case& test : {Case{HorizontalAlign::kCenter, VerticalAlign::kTop, -advance / 2, metrics.ascender},
                             Case{HorizontalAlign::kRight, VerticalAlign::kBottom, -advance, metrics.descender},
                             Case{HorizontalAlign::kLeft, VerticalAlign::kMiddle, 0,
                                  (metrics.ascender + metrics.descender) / 2}}) {
        cache->setAlign(test.horizontal, test.vertical);
        const auto steps = walk(*cache, text, 100.0f - test.dx, 50.0f - test.dy);
        ASSERT_EQ(steps.size(), reference.size());
        EXPECT_EQ(steps.front().penBefore, reference.front().penBefore);
        EXPECT_EQ(steps.back().penAfter, reference.back().penAfter);
        EXPECT_EQ(steps.back().quad.y0, reference.back().quad.y0);
        float top = 0.0f;
        float bottom = 0.0f;
        // The aligned y puts the baseline back at 50 in all three cases, so the line's top does
        // not depend on the alignment. The height is the full line height, with the font's line
        // gap in it.
        cache->lineBounds(50.0f - test.dy, top, bottom);
        EXPECT_NEAR(top, 50.0f - metrics.ascender, 1e-4f);
        EXPECT_NEAR(bottom - top, metrics.lineHeight, 1e-4f);
    }
}

// Fills a small atlas glyph by glyph, grows it from inside the callback, and then checks the old
// pixels twice: as whole rows, and through the quads the cache gives for the same glyphs.
TEST(GfxGlyphCache, GrowingTheAtlasKeepsEveryPlacedGlyph)
{
    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 30.0f);
    ASSERT_NE(cache, nullptr);
    std::vector<std::uint8_t> before;
    // Grows the atlas the first time it is full. The saved pixels double as the sign that this has
    // happened, which ends the loop below. They are copied before the growth, because afterwards
    // the cache shows the larger atlas.
    renderer.onFull = [&](int, int) {
        if (!before.empty())
            return;
        before.assign(cache->atlasPixels().begin(), cache->atlasPixels().end());
        EXPECT_TRUE(cache->expandAtlas(256, 128));
    };
    // One distinct glyph at a time, until the atlas has grown; each glyph's place and pixels as
    // they were when it was placed.
    struct Placed {
        std::string text;
        RectI rect;
        std::vector<std::uint8_t> pixels;
    };
    std::vector<Placed> placed;
    for (char32_t c = U'!'; before.empty() && c < 0x250; ++c) {
        std::string text;
        if (c < 0x80) {
            text = std::string(1, static_cast<char>(c));
        } else {
            // The two-byte UTF-8 form: U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. It
            // reaches up to U+07FF, so the loop's limit of 0x250 stays within it.
            text = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        const auto steps = walk(*cache, text);
        ASSERT_EQ(steps.size(), 1u);
        // The glyph that caused the growth is left out, since it was placed only after the pixels
        // had been saved.
        if (before.empty()) {
            const RectI rect = atlasRect(steps[0].quad, cache->atlasSize());
            placed.push_back({text, rect, pixelsIn(cache->atlasPixels(), cache->atlasSize().width, rect)});
        }
    }
    ASSERT_FALSE(before.empty()) << "the atlas never filled";
    ASSERT_EQ(renderer.sizes, std::vector<SizeI>{SizeI(256, 128)});
    EXPECT_EQ(cache->atlasSize(), SizeI(256, 128));
    const auto after = cache->atlasPixels();
    // The two atlases differ in stride, so they are compared row by row: row 5 starts at byte 640
    // in the old one and at 1280 in the new one.
    for (int row = 0; row < 128; ++row) {
        ASSERT_TRUE(std::equal(&before[static_cast<std::size_t>(row * 128)], &before[static_cast<std::size_t>(row * 128 + 128)],
                               &after[static_cast<std::size_t>(row * 256)]))
            << "row " << row;
    }
    EXPECT_GT(placed.size(), 20u);
    for (const auto& glyph : placed) {
        SCOPED_TRACE(glyph.text);
        const auto steps = walk(*cache, glyph.text);
        // A glyph at pixel 10 had the coordinate 10 / 128 and now has 10 / 256. Converted with the
        // new size, both name the same pixel.
        const RectI rect = atlasRect(steps[0].quad, {256, 128});
        EXPECT_EQ(rect, glyph.rect);
        EXPECT_EQ(pixelsIn(after, 256, rect), glyph.pixels);
    }
}

TEST(GfxGlyphCache, MissingCodePointsDrawTheFontsGlyphZero)
{
    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 24.0f);
    ASSERT_NE(cache, nullptr);
    // Neither a private-use character nor a noncharacter is in the font.
    const auto steps = walk(*cache, "\xEE\x80\x80\xF4\x8F\xBF\xBD");
    ASSERT_EQ(steps.size(), 2u);
    const auto width = [](const Step& step) { return step.quad.x1 - step.quad.x0; };
    EXPECT_GT(width(steps[0]), 0.0f);
    EXPECT_EQ(width(steps[0]), width(steps[1]));
    EXPECT_EQ(steps[0].penAfter - steps[0].penBefore, steps[1].penAfter - steps[1].penBefore);
    const auto atlas = cache->atlasSize();
    const RectI first = atlasRect(steps[0].quad, atlas);
    const RectI second = atlasRect(steps[1].quad, atlas);
    // Joins x and y into one number; with coordinates below 1000, two different places cannot give
    // the same one.
    EXPECT_NE(first.x * 1000 + first.y, second.x * 1000 + second.y) << "each code point has its own place";
    EXPECT_EQ(pixelsIn(cache->atlasPixels(), atlas.width, first), pixelsIn(cache->atlasPixels(), atlas.width, second));
}

TEST(GfxGlyphCache, SizesBelowTwoTenthsHaveNoGlyphs)
{
    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 0.19f);
    ASSERT_NE(cache, nullptr);
    const std::string_view text = "abc";
    EXPECT_EQ(cache->drawText(5.0f, 5.0f, text.data(), text.data() + text.size()), 5.0f);
    EXPECT_TRUE(renderer.drawn.empty());
    // Nothing is expected of the results here, only that the calls return. The size set next shows
    // that the cache still works afterwards.
    for (const float size : {std::nanf(""), -4.0f, 1e30f}) {
        cache->setSize(size);
        (void)cache->vertMetrics();
        (void)cache->textBounds(0, 0, text.data(), text.data() + text.size(), nullptr);
    }
    cache->setSize(0.2f);
    EXPECT_EQ(walk(*cache, text).size(), 3u);
}

// A glyph takes 6 vertices and is not split between batches. 1024 / 6 leaves room for 170 glyphs
// or 1020 vertices, and the other 30 of the 200 make 180.
TEST(GfxGlyphCache, GlyphTrianglesComeInBatchesOfAtMost1024Vertices)
{
    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 10.0f);
    ASSERT_NE(cache, nullptr);
    const std::string text(200, 'a');
    (void)cache->drawText(0, 20, text.data(), text.data() + text.size());
    EXPECT_EQ(renderer.batches, (std::vector<std::size_t>{1020, 180}));
}

TEST(GfxGlyphCache, TextThatIsNotUtf8IsWalkedWithReplacementsAndACutEndGivesAStepWithoutGlyph)
{
    RecordingRenderer renderer;
    auto cache = loadedCache(renderer, 16.0f);
    ASSERT_NE(cache, nullptr);
    const auto broken = walk(*cache, "a\xFF" "b");
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[1].codePoint, U'\uFFFD');
    EXPECT_EQ(broken[2].codePoint, U'b');
    EXPECT_GT(broken[1].penAfter, broken[1].penBefore);

    // The text ends inside a three-byte sequence. nextGlyph still returns true once for it but
    // changes neither pen nor quad, so the step equals the one before it.
    const auto cut = walk(*cache, "a\xE2\x82");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].penBefore, cut[0].penBefore);
    EXPECT_EQ(cut[1].penAfter, cut[0].penAfter);
    EXPECT_EQ(cut[1].quad, cut[0].quad);
}

// Creation fails as a whole when the renderer refuses. Loading fails without harm to the cache:
// after three refused fonts it has none, and it still accepts a real one.
TEST(GfxGlyphCache, NoCacheWhenTheRendererRefusesTheAtlasAndNoFontFromOtherBytes)
{
    RecordingRenderer renderer;
    renderer.acceptCreate = false;
    EXPECT_EQ(GlyphCache::create(128, 128, renderer), nullptr);
    renderer.acceptCreate = true;
    auto cache = GlyphCache::create(128, 128, renderer);
    ASSERT_NE(cache, nullptr);
    const std::string notAFont = "not a font at all, but long enough to have a header";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(notAFont.data()), notAFont.size());
    EXPECT_FALSE(cache->loadFont(bytes));
    EXPECT_FALSE(cache->loadFont({}));
    // A real font cut short: its table directory points past the end.
    EXPECT_FALSE(cache->loadFont(dejaVuSans().first(dejaVuSans().size() / 2)));
    EXPECT_FALSE(cache->isLoaded());
    EXPECT_TRUE(cache->loadFont(dejaVuSans()));
}

} // namespace
} // namespace quarn::gfx::detail
