#pragma once

#include "gfx/Color.h"
#include "gfx/Fonts.h"
#include "gfx/Handles.h"
#include "gfx/Image.h"
#include "gfx/detail/GlyphCache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::gfx {

class GpuRenderContext;

/** One font of a render context: its glyph cache, whose 8-bit atlas lives in one mutable `kR8`
    texture of the context, and whose glyph triangles are recorded through the context's
    `drawPixelGeometry`. Sizes and positions are device pixels. The atlas starts at the size it is
    made with and, when full, grows (128 x 128, 256 x 128, 256 x 256, 512 x 256, ...) up to the
    context's maximum texture size, keeping every placed glyph; each growth gives it a new
    texture. At the largest size a full atlas starts over, empty and with a new texture, at
    `resetIfFull` (the context's next frame); until then glyphs without room are not drawn but
    keep their places.

    The atlas is uploaded whole, by `flush` (the context's `endFrame`) and before each growth.
    Message thread, like the context's recording. */
class FontAtlas final : private detail::GlyphCache::Renderer {
public:
    /** Makes the glyph cache and its texture; without the texture (the texture pool is full) the
        atlas is not valid. */
    FontAtlas(GpuRenderContext& context, FontIndex index, int width, int height);
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;
    /** Releases nothing: the context releases the texture when it removes the font. */
    ~FontAtlas() override;

    /** Takes the font's bytes (not copied: they must outlive the atlas) and name. Does nothing
        without a glyph cache or for more than 2,147,483,646 bytes. */
    void load(const FontSource& source);
    /** The glyph cache exists and holds the font. */
    [[nodiscard]] bool isValid() const noexcept;
    [[nodiscard]] std::string_view name() const noexcept { return m_name; }
    [[nodiscard]] FontIndex index() const noexcept { return m_index; }

    /** Size of later text: the height from descender to ascender, device pixels. */
    void setSize(float size);
    /** Horizontal 0 left, 1 centre, 2 right (others: left); vertical 0 top, 1 middle, 2
        baseline, 3 bottom (others: baseline). */
    void setAlign(std::uint8_t horizontal, std::uint8_t vertical);
    /** Vertex colour of later glyphs (premultiplied). */
    void setColor(Color32 color);

    /** Records the text's glyphs with (x, y) as its aligned origin; returns the pen x after it. */
    float drawText(float x, float y, std::string_view text);
    /** The text's advance and its line's top and height (the glyphs' own extent without a
        font), measured from (x, y) at the current size and alignment. */
    [[nodiscard]] TextBounds textBounds(float x, float y, const char* begin, const char* end);
    /** Ascender, descender and line height at the current size. */
    [[nodiscard]] FontMetrics vertMetrics() const;

    /** Records pending glyph triangles and uploads the atlas when it changed. */
    void flush();
    /** Starts the atlas over when a glyph found no room at the largest size. */
    void resetIfFull();

    /** The atlas texture (0: none); it changes whenever the atlas grows or starts over, and
        glyph quads made before must then be made again. */
    [[nodiscard]] TextureHandle texture() const noexcept { return m_texture; }
    /** The atlas's coverage pixels (`kR8`), top row first; empty without a glyph cache. */
    [[nodiscard]] ImageView atlasPixels() const noexcept;

private:
    friend class GlyphIterator;

    bool create(int width, int height) override;
    bool resize(int width, int height) override;
    void update(const RectI& changed, std::span<const std::uint8_t> pixels) override;
    void draw(std::span<const Vertex> vertices) override;
    void atlasFull(int glyphWidth, int glyphHeight) override;
    /** Gives the texture the whole atlas when it changed. */
    void upload();
    bool makeTexture(int width, int height);

    GpuRenderContext& m_context;
    FontIndex m_index;
    int m_nextWidth;  ///< the atlas's size after its next growth
    int m_nextHeight;
    std::unique_ptr<detail::GlyphCache> m_cache;
    bool m_isLoaded = false;
    TextureHandle m_texture = 0;
    float m_size = 0.0f; ///< the last size given to the cache
    bool m_isDirty = false;
    bool m_isFull = false; ///< a glyph found no room at the largest size
    std::vector<std::uint32_t> m_indices;
    std::string m_name;
};

} // namespace quarn::gfx
