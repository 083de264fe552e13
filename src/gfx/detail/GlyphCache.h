#pragma once

#include "gfx/Color.h"
#include "gfx/Fonts.h"
#include "gfx/Geometry.h"
#include "gfx/Math.h"
#include "gfx/detail/SkylinePacker.h"
#include "gfx/detail/Utf8Decoder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace quarn::gfx::detail {

enum class HorizontalAlign : std::uint8_t { kLeft, kCenter, kRight };
/** Where the y given to a text operation lies on the line; y grows downward. */
enum class VerticalAlign : std::uint8_t { kTop, kMiddle, kBaseline, kBottom };

/** Whether a text walk rasterises the glyphs it meets into the atlas. Measuring needs only their
    metrics. */
enum class GlyphBitmap : std::uint8_t { kOptional, kRequired };

/** The glyphs of one TrueType font, rasterised with stb_truetype into an 8-bit coverage atlas on
    demand, and the layout of UTF-8 text with them. Its pixel conventions are what text layouts
    rely on:
    - the size is the height from descender to ascender in pixels (not the em size), cut to
      tenths of a pixel, and glyphs are cached by code point and that size; a size below 0.2 has
      no glyphs;
    - a code point the font lacks is drawn as its glyph 0;
    - quad corners lie on whole pixels (rounded down); advances are whole pixels (rounded) and so
      is kerning (`int(kerning + 0.5)`);
    - each glyph has 2 pixels of empty padding in the atlas and its quad takes 1 of them;
    - vertical metrics are proportions of the size, the line height being (ascender - descender +
      line gap) / (ascender - descender).
    The atlas starts at the size it is made with, with a 2 x 2 white square at (0, 0), and grows
    only when the renderer asks (`expandAtlas`) after being told it is full.

    The renderer is told what to do with the atlas and the glyph quads: make a texture, make a
    new one at a new size, notice changed pixels, draw batches of at most `kBatchVertices`
    vertices (two triangles a glyph), and that a glyph found no room. One thread at a time; the
    font's bytes are not copied and must stay valid while the cache exists. The bytes are
    trusted: stb_truetype checks little beyond the table directory. */
class GlyphCache {
public:
    static constexpr int kPadding = 2;
    static constexpr std::size_t kBatchVertices = 1024;

    class Renderer {
    public:
        virtual ~Renderer() = default;
        /** The atlas is made at this size; false fails the cache. */
        virtual bool create(int width, int height) = 0;
        /** The atlas has a new size (grown or started over); false leaves it as it was. */
        virtual bool resize(int width, int height) = 0;
        /** Pixels changed within the rectangle (pixels: the whole atlas, rows of `atlasSize()`
            width). */
        virtual void update(const RectI& changed, std::span<const std::uint8_t> pixels) = 0;
        /** Glyph triangles, in the atlas's pixel coordinates for texture coordinates 0 to 1. */
        virtual void draw(std::span<const Vertex> vertices) = 0;
        /** A glyph of this size (padding included) found no room: the renderer may grow the atlas
            now; the glyph is then placed if it fits. */
        virtual void atlasFull(int glyphWidth, int glyphHeight) = 0;
    };

    /** Walks the glyphs of a text; see `beginText` and `nextGlyph`. */
    struct TextIterator {
        float x = 0.0f;     ///< pen before the current glyph
        float y = 0.0f;
        float nextX = 0.0f; ///< pen after the current glyph
        float nextY = 0.0f;
        float scale = 0.0f;
        int sizeTenths = 0;
        int previousGlyph = -1;
        const char* current = nullptr; ///< the current code point's first byte
        const char* next = nullptr;    ///< the byte after it
        const char* end = nullptr;
        char32_t codePoint = 0;
        Utf8Decoder decoder;
        GlyphBitmap bitmap = GlyphBitmap::kRequired;
    };

    /** A cache with an empty atlas of the size; null when the renderer refuses to make it. */
    [[nodiscard]] static std::unique_ptr<GlyphCache> create(int width, int height, Renderer& renderer);

    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;
    ~GlyphCache();

    /** Takes the font (index 0 of a collection); false when the bytes are not a font. */
    bool loadFont(std::span<const std::uint8_t> bytes);
    [[nodiscard]] bool isLoaded() const noexcept;

    // The state later text uses.
    void setSize(float size) noexcept { m_size = size; }
    [[nodiscard]] float size() const noexcept { return m_size; }
    void setAlign(HorizontalAlign horizontal, VerticalAlign vertical) noexcept;
    void setColor(Color32 color) noexcept { m_color = color; }

    /** Lays out and draws the text with (x, y) as its aligned origin; returns the pen after it.
        Glyphs without room in the atlas are not drawn but still advance the pen. */
    float drawText(float x, float y, const char* begin, const char* end);

    /** The text's advance; `bounds`, when given, receives the glyph quads' extent (left, top,
        right, bottom) after alignment. */
    float textBounds(float x, float y, const char* begin, const char* end, RectF* bounds);

    /** Top and bottom of the line whose aligned origin is at y. */
    void lineBounds(float y, float& top, float& bottom) const;

    /** Ascender, descender and line height at the current size; zeros without a font. */
    [[nodiscard]] FontMetrics vertMetrics() const;

    /** Starts a walk from the aligned origin (x, y); false without a font. */
    bool beginText(TextIterator& iterator, float x, float y, const char* begin, const char* end,
                   GlyphBitmap bitmap);
    /** The next code point: false when the text is used up. Otherwise the pens move on and the
        quad is set when the glyph exists (a size below 0.2 has none; a glyph without room in the
        atlas gets a quad of no area at its place). Bytes at the end that do not complete a code
        point give one last step without a glyph. */
    bool nextGlyph(TextIterator& iterator, GlyphQuad& quad);

    /** Gives the renderer the changed pixels and the pending glyph triangles. */
    void flush();

    /** Grows the atlas to at least the size, keeping every placed glyph; false when the
        renderer refuses the new size. */
    bool expandAtlas(int width, int height);
    /** Empties the atlas at the size and forgets every glyph; false when the renderer refuses. */
    bool resetAtlas(int width, int height);

    [[nodiscard]] SizeI atlasSize() const noexcept { return {m_packer.width(), m_packer.height()}; }
    /** The atlas's coverage bytes, rows of `atlasSize().width`, top row first. */
    [[nodiscard]] std::span<const std::uint8_t> atlasPixels() const noexcept { return m_pixels; }

private:
    struct Font;
    struct Glyph {
        int index = 0;         ///< the font's glyph index
        int width = 0;         ///< of the bitmap with its padding
        int height = 0;
        int atlasX = -1;       ///< top left of the padded bitmap; -1 while it has no room in the atlas
        int atlasY = -1;
        int advanceTenths = 0; ///< tenths of a pixel, truncated
        int offsetX = 0;       ///< of the padded bitmap from the pen
        int offsetY = 0;

        [[nodiscard]] bool hasBitmap() const noexcept { return atlasX >= 0; }
    };
    /** Changed pixels: columns x0 to x1 and rows y0 to y1 (ends excluded); empty when x0 >= x1. */
    struct Changed {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
    };

    GlyphCache(int width, int height, Renderer& renderer);

    [[nodiscard]] static int sizeTenths(float size) noexcept;
    [[nodiscard]] float verticalOffset(int sizeTenths) const noexcept;
    [[nodiscard]] float horizontalStart(float x, float y, const char* begin, const char* end);
    const Glyph* glyph(char32_t codePoint, int sizeTenths, GlyphBitmap bitmap);
    void quadOf(int previousGlyph, const Glyph& glyph, float scale, float& x, float y, GlyphQuad& quad) const;
    void markChanged(int x0, int y0, int x1, int y1) noexcept;
    void clearChanged() noexcept { m_changed = {m_packer.width(), m_packer.height(), 0, 0}; }
    void addWhiteSquare();
    /** Calls `visit(glyph or null, quad)` for each code point of the text from the aligned origin;
        returns the pen after it. */
    template<typename Visit>
    float walk(float x, float y, const char* begin, const char* end, GlyphBitmap bitmap, Visit&& visit);

    Renderer& m_renderer;
    std::unique_ptr<Font> m_font;
    SkylinePacker m_packer;
    std::vector<std::uint8_t> m_pixels;
    Changed m_changed;
    std::unordered_map<std::uint64_t, Glyph> m_glyphs;
    std::vector<Vertex> m_batch;
    float m_size = 12.0f;
    HorizontalAlign m_horizontal = HorizontalAlign::kLeft;
    VerticalAlign m_vertical = VerticalAlign::kBaseline;
    Color32 m_color{255, 255, 255, 255};
};

} // namespace quarn::gfx::detail
