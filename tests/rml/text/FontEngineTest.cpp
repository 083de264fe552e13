/*
 * Checks the FreeType and HarfBuzz font engine end to end with a real typeface, and the shape
 * cache on its own. The engine tests load font bytes, ask for a face handle at a pixel size, then
 * measure strings or turn them into meshes and look at the atlas page behind them. A copy of the
 * font reduced to A-Z, made in memory, stands for a face that lacks glyphs. Most checks are
 * relations between two measurements or loose bounds, so they hold without knowing the font's
 * exact advances.
 */
#include "text/FontEngineFreeType.h"
#include "text/ShapeCache.h"

#include <gtest/gtest.h>
#include <hb-subset.h>
#include <hb.h>

#include <fstream>
#include <sstream>

// The FreeType + HarfBuzz engine with the program's typeface (Inter, Debian's fonts-inter): only
// what depends on real outlines and shaping is tested here; layout tests use fixed metrics.

namespace Rml {
namespace {

// An unreadable file gives an empty string and no error, so the trouble first shows where a caller
// checks what it loaded.
String ReadInter()
{
    std::ifstream file(RML_INTER_FONT, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

/** Inter cut down to the capital letters A-Z, so other code points are missing from it. */
String InterCapitalsOnly()
{
    const String inter = ReadInter();
    // The blob only borrows the bytes of `inter` (read-only mode, no destroy callback), so that
    // string must stay alive and unchanged until the blob and the face made from it are gone.
    hb_blob_t* blob = hb_blob_create(inter.data(), unsigned(inter.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    // This set belongs to `input`: it is filled in place and goes away with it, so it gets no
    // destroy call of its own.
    hb_set_t* unicodes = hb_subset_input_unicode_set(input);
    hb_set_add_range(unicodes, 'A', 'Z');
    // Gives null when subsetting fails. `bytes` then stays empty, which the calling test catches
    // with its ASSERT_FALSE before any engine sees it.
    hb_face_t* subset = hb_subset_or_fail(face, input);
    String bytes;
    if (subset) {
        hb_blob_t* result = hb_face_reference_blob(subset);
        unsigned length = 0;
        const char* data = hb_blob_get_data(result, &length);
        // Copies the bytes out while `result` still holds them; `data` points into the blob and
        // dies with it.
        bytes.assign(data, length);
        hb_blob_destroy(result);
        hb_face_destroy(subset);
    }
    hb_subset_input_destroy(input);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return bytes;
}

// Each engine hands out its own handles, so the tests call this once for every engine they compare
// instead of sharing a handle.
FontFaceHandle Regular(FreeTypeFontEngine& engine, float size = 32.f)
{
    return engine.GetFontFaceHandle("Inter", Style::FontStyle::Normal, Style::FontWeight::Normal, size);
}

TEST(FreeTypeEngine, KernsAPairAndScalesLinearly)
{
    FreeTypeFontEngine engine;
    ASSERT_TRUE(engine.LoadFontFaceFromMemory(ReadInter(), "inter.otf", true, Style::FontWeight::Auto));
    const FontFaceHandle face = Regular(engine);
    ASSERT_NE(face, 0u);
    const float pair = engine.GetStringWidth(face, "AV");
    // With kerning the "V" moves under the arm of the "A", so the pair must be at least half a
    // pixel narrower than the two letters measured apart. An engine that merely added up advances
    // would give equal widths and fail.
    EXPECT_LT(pair, engine.GetStringWidth(face, "A") + engine.GetStringWidth(face, "V") - 0.5f);
    // Hinting off: twice the size, twice the advance.
    EXPECT_NEAR(engine.GetStringWidth(Regular(engine, 64.f), "Hamburg"), 2.f * engine.GetStringWidth(face, "Hamburg"), 0.05f);
    const FontMetrics metrics = engine.GetFontMetrics(face);
    // Loose bounds for a 32 pixel face. Descent counts as a positive distance below the baseline,
    // and both together must stay under 48, one and a half times the size.
    EXPECT_GT(metrics.ascent, 20.f);
    EXPECT_GT(metrics.descent, 4.f);
    EXPECT_LT(metrics.ascent + metrics.descent, 48.f);
    // Any family name falls back to the fallback face; without faces there is none.
    EXPECT_NE(engine.GetFontFaceHandle("Nothing", Style::FontStyle::Normal, Style::FontWeight::Normal, 12.f), 0u);
    EXPECT_EQ(FreeTypeFontEngine().GetFontFaceHandle("Inter", Style::FontStyle::Normal, Style::FontWeight::Normal, 12.f), 0u);
}

TEST(FreeTypeEngine, ACodePointMissingFromTheFaceComesFromTheFallbackFace)
{
    // Three engines are compared: `alone` has only the capitals, `with_fallback` has the capitals
    // plus the whole font as fallback, and `full` has only the whole font and gives the expected
    // widths.
    const String capitals = InterCapitalsOnly();
    ASSERT_FALSE(capitals.empty());
    FreeTypeFontEngine alone, with_fallback, full;
    ASSERT_TRUE(alone.LoadFontFaceFromMemory(capitals, "capitals.otf", false, Style::FontWeight::Auto));
    ASSERT_TRUE(with_fallback.LoadFontFaceFromMemory(capitals, "capitals.otf", false, Style::FontWeight::Auto));
    ASSERT_TRUE(with_fallback.LoadFontFaceFromMemory(ReadInter(), "inter.otf", true, Style::FontWeight::Auto));
    ASSERT_TRUE(full.LoadFontFaceFromMemory(ReadInter(), "inter.otf", true, Style::FontWeight::Auto));

    // The first face (the capitals) is chosen for "Inter"; "€" and "g" are not in it.
    const float missing = alone.GetStringWidth(Regular(alone), "€g");
    const float borrowed = with_fallback.GetStringWidth(Regular(with_fallback), "€g");
    // Borrowed glyphs must measure exactly as in the whole font at the same size. The next check
    // makes sure that this width is not simply what the missing glyphs measure too.
    EXPECT_FLOAT_EQ(borrowed, full.GetStringWidth(Regular(full), "€g"));
    EXPECT_NE(borrowed, missing);
    EXPECT_FLOAT_EQ(with_fallback.GetStringWidth(Regular(with_fallback), "AB"), full.GetStringWidth(Regular(full), "AB"));

    // The borrowed glyphs are drawn: one quad per visible glyph.
    Vector<GlyphMesh> meshes;
    with_fallback.GenerateString(Regular(with_fallback), "A€g", {0.f, 30.f}, ColourbPremultiplied(255, 255, 255, 255), meshes);
    ASSERT_EQ(meshes.size(), 1u);
    // Three visible glyphs at two triangles each make 18 indices. Glyphs from both faces share the
    // single mesh.
    EXPECT_EQ(meshes[0].mesh.indices.size(), 3u * 6u);
}

TEST(FreeTypeEngine, BoldWithoutABoldFaceEmboldensAndIsWider)
{
    FreeTypeFontEngine engine;
    ASSERT_TRUE(engine.LoadFontFaceFromMemory(ReadInter(), "inter.otf", true, Style::FontWeight::Auto));
    const FontFaceHandle regular = Regular(engine, 20.f);
    const FontFaceHandle bold = engine.GetFontFaceHandle("Inter", Style::FontStyle::Normal, Style::FontWeight::Bold, 20.f);
    // One font file serves both weights here, yet the handles must differ; otherwise bold text
    // would be measured and drawn as regular.
    ASSERT_NE(bold, regular);
    EXPECT_GT(engine.GetStringWidth(bold, "Settings"), engine.GetStringWidth(regular, "Settings") + 4.f);

    // Emboldened glyphs cover more of the atlas than regular ones.
    const auto coverage = [&](FontFaceHandle face) {
        // A new engine for each measurement keeps page 0 down to the one "l" drawn here; in a
        // shared engine the second sum would include the first glyph. `face` only tells which
        // weight to ask for, as its handle belongs to the outer engine.
        FreeTypeFontEngine fresh;
        fresh.LoadFontFaceFromMemory(ReadInter(), "inter.otf", true, Style::FontWeight::Auto);
        const FontFaceHandle same = fresh.GetFontFaceHandle("Inter", Style::FontStyle::Normal,
                                                            face == bold ? Style::FontWeight::Bold : Style::FontWeight::Normal, 20.f);
        Vector<GlyphMesh> meshes;
        fresh.GenerateString(same, "l", {0.f, 20.f}, ColourbPremultiplied(255, 255, 255, 255), meshes);
        long sum = 0;
        const GlyphAtlasPage* page = fresh.GetAtlasPage(0);
        // Sums the fourth byte of every four-byte pixel. Without a page the loop does not run and
        // the sum is 0.
        for (std::size_t i = 3; page && i < page->pixels.size(); i += 4)
            sum += page->pixels[i];
        return sum;
    };
    // Bold must cover more than 1.25 times as much. Two empty pages would compare 0 with 0 and
    // fail as well, so a run that drew nothing cannot pass.
    EXPECT_GT(coverage(bold), coverage(regular) * 5 / 4);
}

TEST(FreeTypeEngine, GlyphsGoIntoOneAtlasPageThatChangesOnlyForNewGlyphs)
{
    FreeTypeFontEngine engine;
    ASSERT_TRUE(engine.LoadFontFaceFromMemory(ReadInter(), "inter.otf", true, Style::FontWeight::Auto));
    Vector<GlyphMesh> meshes;
    engine.GenerateString(Regular(engine, 14.f), "Text at 14", {10.f, 20.f}, ColourbPremultiplied(255, 255, 255, 255), meshes);
    ASSERT_EQ(engine.GetAtlasPageCount(), 1);
    const GlyphAtlasPage& page = *engine.GetAtlasPage(0);
    EXPECT_EQ(page.dimensions, Vector2i(1024, 1024));
    // Kept as a number, not read through `page` later, so that the comparisons below have a fixed
    // value to compare with.
    const int version = page.version;
    // Spaces draw nothing: 8 glyphs with ink.
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].mesh.vertices.size(), 8u * 4u);
    // The text starts at x = 10 on a baseline at y = 20, so no vertex may lie left of 10, and 5
    // pixels are allowed below the baseline.
    for (const Vertex& vertex : meshes[0].mesh.vertices) {
        EXPECT_GE(vertex.position.x, 10.f);
        EXPECT_LE(vertex.position.y, 25.f);
        EXPECT_GE(vertex.tex_coord.x, 0.f);
        EXPECT_LE(vertex.tex_coord.x, 1.f);
    }
    meshes.clear();
    // Another string at another position, but each of its letters was already drawn at 14 pixels,
    // so the page must not change. The 28 pixel "Text" below needs new bitmaps of the same letters
    // and must raise the version.
    engine.GenerateString(Regular(engine, 14.f), "at Text", {0.f, 20.f}, ColourbPremultiplied(255, 255, 255, 255), meshes);
    EXPECT_EQ(engine.GetAtlasPage(0)->version, version);
    engine.GenerateString(Regular(engine, 28.f), "Text", {0.f, 40.f}, ColourbPremultiplied(255, 255, 255, 255), meshes);
    EXPECT_GT(engine.GetAtlasPage(0)->version, version);
    // One entry per text and size: "Text at 14" and "at Text" at 14 pixels, and "Text" at 28.
    EXPECT_EQ(engine.GetShapeCache().Size(), 3u);
}

TEST(ShapeCacheTest, DropsTheLeastRecentlyUsedRunWhenFull)
{
    Detail::ShapeCache cache(2);
    // The runs hold no glyphs; the widths 1, 2 and 3 only serve to tell the entries apart.
    cache.Insert(1, "a", {{}, 1.f});
    cache.Insert(1, "b", {{}, 2.f});
    ASSERT_NE(cache.Find(1, "a"), nullptr); // "b" is now the oldest
    cache.Insert(2, "a", {{}, 3.f});        // same text, other face: another entry
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Find(1, "b"), nullptr);
    // Still 1 after the insert for face 2, so the same text under another face neither replaced
    // nor evicted this entry.
    EXPECT_FLOAT_EQ(cache.Find(1, "a")->width, 1.f);
    EXPECT_FLOAT_EQ(cache.Find(2, "a")->width, 3.f);
    EXPECT_EQ(Detail::ShapeCache::kDefaultCapacity, 8192u);
}

} // namespace
} // namespace Rml
