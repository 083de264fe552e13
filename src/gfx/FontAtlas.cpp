/*
 * Connects a glyph cache, which lays out text and rasterises glyphs, to a render context, which
 * owns textures and records triangles. Text calls go down into the cache; the cache calls back
 * through the Renderer methods when it needs a texture, has changed pixels, has triangles to draw
 * or has run out of room. Changed pixels set a dirty flag, and upload sends the whole atlas later.
 * GlyphIterator steps through the same cache without recording triangles, so it shares the atlas's
 * current size and alignment.
 */
#include "gfx/FontAtlas.h"

#include "gfx/GlyphIterator.h"
#include "gfx/GpuRenderContext.h"

#include <numeric>

namespace quarn::gfx {

namespace {

// The limit itself is still accepted, since load compares with greater than.
constexpr std::size_t kMaxFontBytes = 2147483646;

// The value 0 has no case of its own and reaches the default with the unknown ones.
detail::HorizontalAlign toHorizontalAlign(std::uint8_t value)
{
    switch (value) {
    case 1: return detail::HorizontalAlign::kCenter;
    case 2: return detail::HorizontalAlign::kRight;
    default: return detail::HorizontalAlign::kLeft;
    }
}

detail::VerticalAlign toVerticalAlign(std::uint8_t value)
{
    // The value 2 is baseline and reaches it through the default.
    switch (value) {
    case 0: return detail::VerticalAlign::kTop;
    case 1: return detail::VerticalAlign::kMiddle;
    case 3: return detail::VerticalAlign::kBottom;
    default: return detail::VerticalAlign::kBaseline;
    }
}

} // namespace

FontAtlas::FontAtlas(GpuRenderContext& context, FontIndex index, int width, int height)
    : m_context(context), m_index(index), m_nextWidth(width), m_nextHeight(height)
{
    // Room for one full batch, so that draw does not normally have to grow the list.
    m_indices.reserve(detail::GlyphCache::kBatchVertices);
    // The cache calls back into this object while it is being made, so the other members must be
    // initialised by then; m_cache itself is still null during those calls.
    m_cache = detail::GlyphCache::create(width, height, *this);
}

FontAtlas::~FontAtlas() = default;

void FontAtlas::load(const FontSource& source)
{
    // After this return m_isLoaded is still false, which isValid reports and
    // GpuRenderContext::addFont turns into a failure.
    if (!m_cache || source.bytes.size() > kMaxFontBytes)
        return;
    m_isLoaded = m_cache->loadFont(source.bytes);
    m_isDirty = true;
    m_name = source.name;
}

bool FontAtlas::isValid() const noexcept
{
    return m_cache != nullptr && m_isLoaded;
}

void FontAtlas::setSize(float size)
{
    // Drawing and measuring both set the size before each use, so a repeated size stops here.
    if (!m_cache || size == m_size)
        return;
    m_size = size;
    m_cache->setSize(size);
}

void FontAtlas::setAlign(std::uint8_t horizontal, std::uint8_t vertical)
{
    if (m_cache)
        m_cache->setAlign(toHorizontalAlign(horizontal), toVerticalAlign(vertical));
}

void FontAtlas::setColor(Color32 color)
{
    if (m_cache)
        m_cache->setColor(color);
}

float FontAtlas::drawText(float x, float y, std::string_view text)
{
    // Returning x unchanged means an advance of zero.
    if (!m_cache)
        return x;
    return m_cache->drawText(x, y, text.data(), text.data() + text.size());
}

TextBounds FontAtlas::textBounds(float x, float y, const char* begin, const char* end)
{
    if (!m_cache)
        return {x, 0.0f, 0.0f, 0.0f};
    RectF glyphs;
    const float advance = m_cache->textBounds(x, y, begin, end, &glyphs);
    if (!m_isLoaded)
        return {x, glyphs.top, advance, glyphs.bottom - glyphs.top};
    // The line's extent, whatever the glyphs: texts of one line measure alike.
    float top = 0.0f;
    float bottom = 0.0f;
    m_cache->lineBounds(y, top, bottom);
    return {x, top, advance, bottom - top};
}

FontMetrics FontAtlas::vertMetrics() const
{
    return m_cache ? m_cache->vertMetrics() : FontMetrics{};
}

void FontAtlas::flush()
{
    if (!m_cache || !m_isLoaded)
        return;
    // The cache's flush comes first and records through draw. The upload may follow the recorded
    // draws, because textures are processed when the frame is taken over, before its replay.
    m_cache->flush();
    upload();
}

void FontAtlas::resetIfFull()
{
    if (!m_isFull || !m_cache)
        return;
    // Called from beginFrame before anything is recorded, so no quad of the new frame can point
    // into the atlas that is thrown away here.
    m_isFull = false;
    const SizeI size = m_cache->atlasSize();
    (void)m_cache->resetAtlas(size.width, size.height);
}

ImageView FontAtlas::atlasPixels() const noexcept
{
    if (!m_cache)
        return {};
    return {m_cache->atlasPixels().data(), m_cache->atlasSize(), PixelFormat::kR8};
}

void FontAtlas::upload()
{
    if (!m_isDirty)
        return;
    // A failed upload (no texture) is dropped: the glyphs are then not drawn.
    (void)m_context.updateTexture(m_texture, atlasPixels());
    // Cleared even after a failed upload, so the same pixels are not tried again until the atlas
    // next changes.
    m_isDirty = false;
}

bool FontAtlas::makeTexture(int width, int height)
{
    // No pixels are given, only a size; the texture must be mutable because upload later fills it
    // through updateTexture.
    auto texture = m_context.createTexture(ImageView{nullptr, {width, height}, PixelFormat::kR8}, true);
    m_texture = texture ? texture.value() : 0;
    return m_texture != 0;
}

// Glyph cache callbacks.

bool FontAtlas::create(int width, int height)
{
    return makeTexture(width, height);
}

bool FontAtlas::resize(int width, int height)
{
    // From here m_texture names another texture, or 0 if none could be made, in which case draw
    // skips the glyphs.
    m_context.releaseTexture(m_texture);
    (void)makeTexture(width, height);
    // The new texture has no pixels yet, so the whole atlas must be sent again even if no glyph
    // changed.
    m_isDirty = true;
    return true;
}

void FontAtlas::update(const RectI& /*changed*/, std::span<const std::uint8_t> /*pixels*/)
{
    // The whole atlas is uploaded at the next flush or growth.
    m_isDirty = true;
}

void FontAtlas::draw(std::span<const Vertex> vertices)
{
    // Without a texture the glyphs would be solid boxes.
    if (m_texture == 0)
        return;
    // The vertices come as plain triangles, so the indices just count up: 6 vertices need 0, 1, 2,
    // 3, 4, 5. The list depends on the count alone and is rebuilt only when that changes.
    if (m_indices.size() != vertices.size()) {
        m_indices.resize(vertices.size());
        std::iota(m_indices.begin(), m_indices.end(), 0u);
    }
    (void)m_context.drawPixelGeometry(GeometryView{vertices, m_indices}, m_texture);
}

void FontAtlas::atlasFull(int glyphWidth, int glyphHeight)
{
    // On entry the two fields hold the size last grown to. Growth doubles the width of a square
    // and then squares it: 128 x 128 gives 256 x 128, and that gives 256 x 256.
    int width = m_nextWidth;
    int height = m_nextHeight;
    if (height < width)
        height = width;
    else
        width *= 2;
    const int maximum = m_context.getMaxTextureSize();
    // With a maximum of 2048, 2048 x 1024 may still become 2048 x 2048, but the next step to 4096
    // x 2048 ends here with the fields unchanged.
    if (width > maximum || height > maximum) {
        // No larger texture: the atlas starts over at the next frame, unless the glyph would not
        // fit an empty one either (beside the white square at the top left).
        const SizeI size = m_cache->atlasSize();
        if (glyphWidth <= size.width && glyphHeight <= size.height - 2)
            m_isFull = true;
        return;
    }
    m_nextWidth = width;
    m_nextHeight = height;
    if (m_isLoaded) {
        // The glyphs drawn so far keep the texture they were recorded with: it gets the atlas as
        // it is now.
        m_cache->flush();
        upload();
    }
    (void)m_cache->expandAtlas(width, height);
}

// GlyphIterator.

GlyphIterator::GlyphIterator(FontAtlas& atlas, float x, float y, const char* begin, const char* end)
    : m_penBefore(x), m_penAfter(x)
{
    if (!atlas.isValid())
        return;
    // Borrowed from the atlas, which keeps ownership.
    m_cache = atlas.m_cache.get();
    m_isValid = m_cache->beginText(m_state, x, y, begin, end, detail::GlyphBitmap::kRequired);
}

bool GlyphIterator::next()
{
    if (!m_isValid)
        return false;
    const bool stepped = m_cache->nextGlyph(m_state, m_quad);
    m_penBefore = m_state.x;
    m_penAfter = m_state.nextX;
    return stepped;
}

} // namespace quarn::gfx
