#pragma once

#include "gfx/Fonts.h"
#include "gfx/detail/GlyphCache.h"

namespace quarn::gfx {

class FontAtlas;

/** Walks the glyphs of a UTF-8 text laid out by a font atlas at its current size and alignment,
    one code point a step, rasterising the glyphs it meets: the quad of each glyph and the pen x
    before and after it, in device pixels. These are exactly the positions `FontAtlas::drawText`
    draws at. Bytes that are not UTF-8 are walked as U+FFFD; bytes at the end that do not
    complete a code point give one last step without a glyph.

    Message thread. The atlas and the text must outlive the iterator; a growth of the atlas
    during the walk changes the texture coordinates of later quads only. */
class GlyphIterator {
public:
    /** Starts at the aligned origin (x, y); not valid when the atlas is not. */
    GlyphIterator(FontAtlas& atlas, float x, float y, const char* begin, const char* end);

    /** Steps to the next code point; false when the text is used up or the iterator is not
        valid (the pens then stay where the last step left them). */
    bool next();

    [[nodiscard]] bool isValid() const noexcept { return m_isValid; }
    /** The current glyph's quad (all zero before the first glyph; of no area for a glyph
        without room in the atlas; the previous one's for a step without a glyph). */
    [[nodiscard]] const GlyphQuad& quad() const noexcept { return m_quad; }
    [[nodiscard]] float penBefore() const noexcept { return m_penBefore; }
    [[nodiscard]] float penAfter() const noexcept { return m_penAfter; }
    [[nodiscard]] char32_t codePoint() const noexcept { return m_state.codePoint; }
    /** The current code point's bytes. */
    [[nodiscard]] const char* codePointBegin() const noexcept { return m_state.current; }
    [[nodiscard]] const char* codePointEnd() const noexcept { return m_state.next; }

private:
    detail::GlyphCache* m_cache = nullptr;
    detail::GlyphCache::TextIterator m_state;
    GlyphQuad m_quad;
    float m_penBefore = 0.0f;
    float m_penAfter = 0.0f;
    bool m_isValid = false;
};

} // namespace quarn::gfx
