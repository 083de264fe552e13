/*
 * Lays out UTF-8 text in one font, rasterises its glyphs into a one-byte-per-pixel atlas kept on
 * the CPU, and passes atlas changes and triangles to a renderer. Drawing and measuring share walk,
 * which decodes code points, gets each glyph's entry and lets quadOf place it and move the pen;
 * the text iterator does the same one step a call. Measuring asks for metrics alone, so a cached
 * glyph may have no bitmap until it is drawn. New pixels gather in one changed rectangle and
 * vertices in a batch, and flush sends the pixels first. Whatever resizes the atlas must flush
 * beforehand.
 */
#include "gfx/detail/GlyphCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// stb_truetype is compiled here, with internal linkage, so no other copy of it can clash.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace quarn::gfx::detail {

namespace {

// Big-endian, as font files are: bytes 01 02 give 258. The range is not checked here, so callers
// test the size first.
std::uint32_t readU16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 8) | bytes[at + 1];
}

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return (readU16(bytes, at) << 16) | readU16(bytes, at + 2);
}

/** The table directory of the font (the first of a collection) and every table it lists lie
    within the bytes: stb_truetype reads them without checking. */
bool hasCompleteTableDirectory(std::span<const std::uint8_t> bytes)
{
    std::size_t start = 0;
    // In a collection the offset of the first font is the four bytes at 12, hence the minimum of
    // 16 bytes.
    if (bytes.size() >= 16 && std::memcmp(bytes.data(), "ttcf", 4) == 0)
        start = readU32(bytes, 12);
    // The size test comes first so that the subtraction cannot wrap below zero.
    if (bytes.size() < 12 || start > bytes.size() - 12)
        return false;
    const std::size_t tableCount = readU16(bytes, start + 4);
    const std::size_t directoryEnd = start + 12 + 16 * tableCount;
    if (directoryEnd > bytes.size())
        return false;
    for (std::size_t record = start + 12; record < directoryEnd; record += 16) {
        // Added in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and
        // pass as inside the file.
        const std::uint64_t tableEnd = std::uint64_t{readU32(bytes, record + 8)} + readU32(bytes, record + 12);
        if (tableEnd > bytes.size())
            return false;
    }
    return true;
}

// The code point fills the upper half and the size the lower, so each size of a character has its
// own entry: 'A' at 12.0 pixels is 0x41 and 120.
std::uint64_t glyphKey(char32_t codePoint, int sizeTenths)
{
    return (std::uint64_t{codePoint} << 32) | static_cast<std::uint32_t>(sizeTenths);
}

} // namespace

struct GlyphCache::Font {
    stbtt_fontinfo info{};
    // Proportions of the size (ascender - descender).
    float ascender = 0.0f;
    float descender = 0.0f;
    float lineHeight = 0.0f;
};

std::unique_ptr<GlyphCache> GlyphCache::create(int width, int height, Renderer& renderer)
{
    if (width <= 0 || height <= 0 || !renderer.create(width, height))
        return nullptr;
    return std::unique_ptr<GlyphCache>(new GlyphCache(width, height, renderer));
}

// The changed rectangle is cleared before the white square is added, or the square's own mark
// would be lost and its pixels not uploaded.
GlyphCache::GlyphCache(int width, int height, Renderer& renderer)
    : m_renderer(renderer),
      m_packer(width, height),
      m_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0)
{
    m_batch.reserve(kBatchVertices);
    clearChanged();
    addWhiteSquare();
}

GlyphCache::~GlyphCache() = default;

// The current font is replaced only after every check has passed, so a failed load leaves it in
// use. The bytes are not copied: stb_truetype keeps a pointer to them, so they must outlive the
// font.
bool GlyphCache::loadFont(std::span<const std::uint8_t> bytes)
{
    if (!hasCompleteTableDirectory(bytes))
        return false;
    auto font = std::make_unique<Font>();
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    if (offset < 0 || stbtt_InitFont(&font->info, bytes.data(), offset) == 0)
        return false;
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
    stbtt_GetFontVMetrics(&font->info, &ascent, &descent, &lineGap);
    // The descent is normally negative, so this is the full height. With ascent 1900, descent -500
    // and gap 100 it is 2400, giving an ascender of 0.79, a descender of -0.21 and a line height
    // of 1.04. stbtt_ScaleForPixelHeight scales by the same height, so these proportions match the
    // glyph bitmaps.
    const int fontHeight = ascent - descent;
    if (fontHeight <= 0)
        return false;
    font->ascender = static_cast<float>(ascent) / static_cast<float>(fontHeight);
    font->descender = static_cast<float>(descent) / static_cast<float>(fontHeight);
    font->lineHeight = static_cast<float>(fontHeight + lineGap) / static_cast<float>(fontHeight);
    m_font = std::move(font);
    // Keys hold no font, so old entries would be returned for the new one. The atlas space they
    // used stays taken until resetAtlas.
    m_glyphs.clear();
    return true;
}

bool GlyphCache::isLoaded() const noexcept
{
    return m_font != nullptr;
}

void GlyphCache::setAlign(HorizontalAlign horizontal, VerticalAlign vertical) noexcept
{
    m_horizontal = horizontal;
    m_vertical = vertical;
}

// Truncates to tenths, so 12.39 becomes 123 and nearby sizes share cached glyphs.
int GlyphCache::sizeTenths(float size) noexcept
{
    const float tenths = size * 10.0f;
    // Written as a negation so that NaN gives 0 as well.
    if (!(tenths > 0.0f))
        return 0;
    // A 16-bit size, as sizes beyond 3276.7 pixels have no use and their bitmaps no room.
    return tenths >= 32767.0f ? 32767 : static_cast<int>(tenths);
}

// Distance from the given y down to the baseline; a font must be loaded. For size 20 with ascender
// 0.8 and descender -0.2 it is 16 for the top, 6 for the middle and -4 for the bottom.
float GlyphCache::verticalOffset(int sizeTenths) const noexcept
{
    const float size = static_cast<float>(sizeTenths) / 10.0f;
    switch (m_vertical) {
    case VerticalAlign::kTop: return m_font->ascender * size;
    case VerticalAlign::kMiddle: return (m_font->ascender + m_font->descender) / 2.0f * size;
    case VerticalAlign::kBaseline: return 0.0f;
    case VerticalAlign::kBottom: return m_font->descender * size;
    }
    return 0.0f;
}

// Centred and right-aligned text is measured first, without rasterising anything. With an advance
// of 50 at x = 100, the pen starts at 75 or 50.
float GlyphCache::horizontalStart(float x, float y, const char* begin, const char* end)
{
    switch (m_horizontal) {
    case HorizontalAlign::kLeft: return x;
    case HorizontalAlign::kCenter: return x - textBounds(x, y, begin, end, nullptr) * 0.5f;
    case HorizontalAlign::kRight: return x - textBounds(x, y, begin, end, nullptr);
    }
    return x;
}

// Grows the one pending rectangle to include this one; x1 and y1 are exclusive. Two distant glyphs
// therefore upload the area between them too.
void GlyphCache::markChanged(int x0, int y0, int x1, int y1) noexcept
{
    m_changed.x0 = std::min(m_changed.x0, x0);
    m_changed.y0 = std::min(m_changed.y0, y0);
    m_changed.x1 = std::max(m_changed.x1, x1);
    m_changed.y1 = std::max(m_changed.y1, y1);
}

// Runs on a freshly made or reset packer, before any glyph is added. An atlas without room for the
// square simply goes without it.
void GlyphCache::addWhiteSquare()
{
    const auto position = m_packer.add(2, 2);
    if (!position)
        return;
    const auto width = static_cast<std::size_t>(m_packer.width());
    for (int row = 0; row < 2; ++row) {
        const std::size_t start = static_cast<std::size_t>(position->y + row) * width + static_cast<std::size_t>(position->x);
        m_pixels[start] = m_pixels[start + 1] = 0xFF;
    }
    markChanged(position->x, position->y, position->x + 2, position->y + 2);
}

// Returns the cached entry or makes one, and null for sizes below 0.2 pixels. An entry left by
// measuring satisfies an optional request, but a required one works through the metrics again and
// tries to give it a bitmap.
const GlyphCache::Glyph* GlyphCache::glyph(char32_t codePoint, int sizeTenths, GlyphBitmap bitmap)
{
    if (sizeTenths < 2)
        return nullptr;
    const auto key = glyphKey(codePoint, sizeTenths);
    auto found = m_glyphs.find(key);
    if (found != m_glyphs.end() && (bitmap == GlyphBitmap::kOptional || found->second.hasBitmap()))
        return &found->second;

    const float size = static_cast<float>(sizeTenths) / 10.0f;
    const float scale = stbtt_ScaleForPixelHeight(&m_font->info, size);
    Glyph glyph;
    // 0 when the font lacks the code point: its "missing" glyph is drawn.
    glyph.index = stbtt_FindGlyphIndex(&m_font->info, static_cast<int>(codePoint));
    int advance = 0;
    int leftBearing = 0;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    stbtt_GetGlyphHMetrics(&m_font->info, glyph.index, &advance, &leftBearing);
    stbtt_GetGlyphBitmapBox(&m_font->info, glyph.index, scale, scale, &x0, &y0, &x1, &y1);
    glyph.width = x1 - x0 + 2 * kPadding;
    glyph.height = y1 - y0 + 2 * kPadding;
    // Kept in tenths, cut off: a scale of 0.01 and an advance of 1234 units are 12.34 pixels,
    // stored as 123.
    glyph.advanceTenths = static_cast<int>(scale * static_cast<float>(advance) * 10.0f);
    // The offsets move back by the padding, so the outline lands where it would without it.
    glyph.offsetX = x0 - kPadding;
    glyph.offsetY = y0 - kPadding;

    if (bitmap == GlyphBitmap::kRequired) {
        auto position = m_packer.add(glyph.width, glyph.height);
        if (!position) {
            // The renderer gets one chance to make room, then packing is tried once more. If that
            // fails too, the entry is stored without a bitmap, and the next required request asks
            // again.
            m_renderer.atlasFull(glyph.width, glyph.height);
            position = m_packer.add(glyph.width, glyph.height);
        }
        if (position) {
            glyph.atlasX = position->x;
            glyph.atlasY = position->y;
        }
    }
    // Looked up again: the renderer ran in between.
    Glyph& stored = m_glyphs[key];
    stored = glyph;
    if (!glyph.hasBitmap())
        return &stored;

    // Read after the packing, because the atlas may have been widened while the renderer ran.
    const int stride = m_packer.width();
    std::uint8_t* const origin = &m_pixels[static_cast<std::size_t>(glyph.atlasY) * static_cast<std::size_t>(stride) +
                                           static_cast<std::size_t>(glyph.atlasX)];
    // The glyph is drawn inside its padding, straight into the atlas, with the atlas width as the
    // row step.
    stbtt_MakeGlyphBitmap(&m_font->info, origin + kPadding * stride + kPadding, glyph.width - 2 * kPadding,
                          glyph.height - 2 * kPadding, stride, scale, scale, glyph.index);
    // The outermost pixels stay empty, so sampling at a quad's edge never reaches a neighbour.
    for (int row = 0; row < glyph.height; ++row)
        origin[row * stride] = origin[row * stride + glyph.width - 1] = 0;
    std::memset(origin, 0, static_cast<std::size_t>(glyph.width));
    std::memset(origin + (glyph.height - 1) * stride, 0, static_cast<std::size_t>(glyph.width));
    markChanged(glyph.atlasX, glyph.atlasY, glyph.atlasX + glyph.width, glyph.atlasY + glyph.height);
    return &stored;
}

// Applies kerning to x, places the quad, then moves x on by the advance. A previous glyph of -1
// means there is nothing to kern against.
void GlyphCache::quadOf(int previousGlyph, const Glyph& glyph, float scale, float& x, float y, GlyphQuad& quad) const
{
    if (previousGlyph != -1) {
        const float kerning =
            static_cast<float>(stbtt_GetGlyphKernAdvance(&m_font->info, previousGlyph, glyph.index)) * scale;
        // Rounded so the pen moves in whole pixels: a kerning of 1.6 moves it by 2.
        x += static_cast<float>(static_cast<int>(kerning + 0.5f));
    }
    // The quad leaves out the outer pixel of the padding on each side.
    const float left = std::floor(x + static_cast<float>(glyph.offsetX + 1));
    const float top = std::floor(y + static_cast<float>(glyph.offsetY + 1));
    quad.x0 = left;
    quad.y0 = top;
    quad.x1 = left + static_cast<float>(glyph.width - 2);
    quad.y1 = top + static_cast<float>(glyph.height - 2);
    // Texture coordinates are fractions of the current atlas size, so vertices made here must be
    // drawn before that size changes. In an atlas 512 wide, a glyph 12 wide at 10 spans 11/512 to
    // 21/512: ten texels for a quad ten pixels wide.
    const float inverseWidth = 1.0f / static_cast<float>(m_packer.width());
    const float inverseHeight = 1.0f / static_cast<float>(m_packer.height());
    quad.s0 = static_cast<float>(glyph.atlasX + 1) * inverseWidth;
    quad.t0 = static_cast<float>(glyph.atlasY + 1) * inverseHeight;
    quad.s1 = static_cast<float>(glyph.atlasX + glyph.width - 1) * inverseWidth;
    quad.t1 = static_cast<float>(glyph.atlasY + glyph.height - 1) * inverseHeight;
    x += static_cast<float>(static_cast<int>(static_cast<float>(glyph.advanceTenths) / 10.0f + 0.5f));
}

// Calls visit once for each decoded code point and returns the final pen x. When the glyph is null
// the quad still holds the previous one's values, so visitors must check the pointer first.
template<typename Visit>
float GlyphCache::walk(float x, float y, const char* begin, const char* end, GlyphBitmap bitmap, Visit&& visit)
{
    const int tenths = sizeTenths(m_size);
    const float scale = stbtt_ScaleForPixelHeight(&m_font->info, static_cast<float>(tenths) / 10.0f);
    Utf8Decoder decoder;
    int previous = -1;
    GlyphQuad quad;
    for (const char* byte = begin; byte != end;) {
        const auto step = decoder.feed(static_cast<std::uint8_t>(*byte));
        // A retry leaves the byte in place, so it is fed to the decoder again after this step's
        // code point has been handled.
        if (step != Utf8Decoder::Step::kRetry)
            ++byte;
        if (step == Utf8Decoder::Step::kNeedMore)
            continue;
        const Glyph* found = glyph(decoder.codePoint(), tenths, bitmap);
        if (found != nullptr)
            quadOf(previous, *found, scale, x, y, quad);
        visit(found, quad);
        // A code point without a glyph breaks the kerning pair.
        previous = found != nullptr ? found->index : -1;
    }
    return x;
}

// Returns the pen x after the text, or x unchanged without a font.
float GlyphCache::drawText(float x, float y, const char* begin, const char* end)
{
    if (!m_font)
        return x;
    // Done before y is shifted, since textBounds adds the vertical offset itself.
    x = horizontalStart(x, y, begin, end);
    y += verticalOffset(sizeTenths(m_size));
    const float pen = walk(x, y, begin, end, GlyphBitmap::kRequired, [this](const Glyph* found, const GlyphQuad& q) {
        if (found == nullptr || !found->hasBitmap())
            return;
        // Keeps a quad's six vertices in one batch and the batch within its reserved size.
        if (m_batch.size() + 6 > kBatchVertices)
            flush();
        const Color32 color = m_color;
        m_batch.push_back({q.x0, q.y0, color, q.s0, q.t0});
        m_batch.push_back({q.x1, q.y1, color, q.s1, q.t1});
        m_batch.push_back({q.x1, q.y0, color, q.s1, q.t0});
        m_batch.push_back({q.x0, q.y0, color, q.s0, q.t0});
        m_batch.push_back({q.x0, q.y1, color, q.s0, q.t1});
        m_batch.push_back({q.x1, q.y1, color, q.s1, q.t1});
    });
    flush();
    return pen;
}

// Returns the advance, which alignment does not change, and stores the box if one is wanted.
float GlyphCache::textBounds(float x, float y, const char* begin, const char* end, RectF* bounds)
{
    if (!m_font)
        return 0.0f;
    y += verticalOffset(sizeTenths(m_size));
    // Starts at the pen position, so empty text gives a box without area and the box always
    // contains that point.
    RectF extent{x, y, x, y};
    const float startX = x;
    const float pen = walk(x, y, begin, end, GlyphBitmap::kOptional, [&extent](const Glyph* found, const GlyphQuad& q) {
        if (found == nullptr)
            return;
        extent.left = std::min(extent.left, q.x0);
        extent.right = std::max(extent.right, q.x1);
        extent.top = std::min(extent.top, q.y0);
        extent.bottom = std::max(extent.bottom, q.y1);
    });
    const float advance = pen - startX;
    // The text was laid out from x rightwards, so the box is moved afterwards: with an advance of
    // 50, by 50 for right alignment and 25 for centred.
    if (m_horizontal != HorizontalAlign::kLeft) {
        const float shift = m_horizontal == HorizontalAlign::kRight ? advance : advance * 0.5f;
        extent.left -= shift;
        extent.right -= shift;
    }
    if (bounds != nullptr)
        *bounds = extent;
    return advance;
}

// Leaves both outputs untouched without a font. With top alignment the offset and the ascender
// cancel out, so top equals y.
void GlyphCache::lineBounds(float y, float& top, float& bottom) const
{
    if (!m_font)
        return;
    const int tenths = sizeTenths(m_size);
    const float size = static_cast<float>(tenths) / 10.0f;
    top = y + verticalOffset(tenths) - m_font->ascender * size;
    bottom = top + m_font->lineHeight * size;
}

FontMetrics GlyphCache::vertMetrics() const
{
    if (!m_font)
        return {};
    const float size = static_cast<float>(sizeTenths(m_size)) / 10.0f;
    return {m_font->ascender * size, m_font->descender * size, m_font->lineHeight * size};
}

// Fixes size, scale, start position and bitmap mode for the whole iteration, so a later change of
// size or alignment does not affect it. The iterator points into the text, which must stay alive
// until the last step.
bool GlyphCache::beginText(TextIterator& iterator, float x, float y, const char* begin, const char* end,
                           GlyphBitmap bitmap)
{
    iterator = {};
    if (!m_font)
        return false;
    iterator.sizeTenths = sizeTenths(m_size);
    iterator.scale = stbtt_ScaleForPixelHeight(&m_font->info, static_cast<float>(iterator.sizeTenths) / 10.0f);
    x = horizontalStart(x, y, begin, end);
    y += verticalOffset(iterator.sizeTenths);
    iterator.x = iterator.nextX = x;
    iterator.y = iterator.nextY = y;
    iterator.current = iterator.next = begin;
    iterator.end = end;
    iterator.bitmap = bitmap;
    return true;
}

// Handles one code point a call. Afterwards current to next spans the bytes consumed, and x is the
// pen before the glyph while nextX is the pen after its kerning and advance. The quad is left as
// it was when the code point has no glyph.
bool GlyphCache::nextGlyph(TextIterator& iterator, GlyphQuad& quad)
{
    iterator.current = iterator.next;
    const char* byte = iterator.next;
    if (byte == iterator.end)
        return false;
    while (byte != iterator.end) {
        const auto step = iterator.decoder.feed(static_cast<std::uint8_t>(*byte));
        if (step != Utf8Decoder::Step::kRetry)
            ++byte;
        if (step == Utf8Decoder::Step::kNeedMore)
            continue;
        iterator.codePoint = iterator.decoder.codePoint();
        iterator.x = iterator.nextX;
        iterator.y = iterator.nextY;
        const Glyph* found = glyph(iterator.codePoint, iterator.sizeTenths, iterator.bitmap);
        if (found != nullptr) {
            quadOf(iterator.previousGlyph, *found, iterator.scale, iterator.nextX, iterator.nextY, quad);
            if (iterator.bitmap == GlyphBitmap::kRequired && !found->hasBitmap()) {
                // No room in the atlas: nothing to show, but the glyph keeps its place.
                quad = {quad.x0, quad.y0, 0.0f, 0.0f, quad.x0, quad.y0, 0.0f, 0.0f};
            }
        }
        iterator.previousGlyph = found != nullptr ? found->index : -1;
        break;
    }
    iterator.next = byte;
    return true;
}

// Pixels go before vertices because the batch may refer to glyphs rasterised since the last
// upload. An empty changed rectangle or batch is skipped.
void GlyphCache::flush()
{
    if (m_changed.x0 < m_changed.x1 && m_changed.y0 < m_changed.y1) {
        m_renderer.update({m_changed.x0, m_changed.y0, m_changed.x1 - m_changed.x0, m_changed.y1 - m_changed.y0},
                          m_pixels);
        clearChanged();
    }
    if (!m_batch.empty()) {
        m_renderer.draw(m_batch);
        m_batch.clear();
    }
}

// Never shrinks: each side becomes the larger of the old and the requested one, and no growth
// counts as success.
bool GlyphCache::expandAtlas(int width, int height)
{
    const int oldWidth = m_packer.width();
    const int oldHeight = m_packer.height();
    width = std::max(width, oldWidth);
    height = std::max(height, oldHeight);
    if (width == oldWidth && height == oldHeight)
        return true;
    // Queued vertices hold fractions of the old size: texel 100 is 0.39 of 256 but 0.195 of 512.
    flush();
    // A refusal returns before the CPU copy and packer change, so they keep matching the old size.
    if (!m_renderer.resize(width, height))
        return false;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // Copied row by row because the row length may differ. Each pixel keeps its x and y, so cached
    // glyph positions stay valid.
    for (int row = 0; row < oldHeight; ++row) {
        std::memcpy(&pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width)],
                    &m_pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(oldWidth)],
                    static_cast<std::size_t>(oldWidth));
    }
    m_pixels = std::move(pixels);
    m_packer.expand(width, height);
    clearChanged();
    // Marks the old content down to the used height, so the next flush uploads it again after the
    // resize.
    markChanged(0, 0, oldWidth, m_packer.usedHeight());
    return true;
}

bool GlyphCache::resetAtlas(int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    // Draws what is queued while the glyphs it refers to are still in the atlas.
    flush();
    if (!m_renderer.resize(width, height))
        return false;
    m_packer.reset(width, height);
    m_pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // The entries point at places the packer will now give to other glyphs.
    m_glyphs.clear();
    clearChanged();
    // Comes last, as it needs the reset packer, the new pixels and a cleared changed rectangle.
    addWhiteSquare();
    return true;
}

} // namespace quarn::gfx::detail
