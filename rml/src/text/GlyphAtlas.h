#pragma once

#include "text/FontEngineInterface.h"

#include <optional>

// Glyph bitmaps packed into 1024x1024 RGBA8 pages in rows (shelves). Coverage is written as white
// premultiplied by itself, so the render interface draws glyphs like any premultiplied texture.

namespace Rml::Detail {

class GlyphAtlas {
public:
    static constexpr int kPageSide = 1024;
    /** More pages than this and new glyphs are not drawn (one warning): text of thousands of
        distinct glyphs at large sizes is no document of ours. */
    static constexpr int kMaxPages = 16;

    struct Slot {
        int page = 0;
        Vector2i position;
    };

    /** Copies an 8-bit coverage bitmap (rows `pitch` bytes apart) into a free place; nothing when
        it fits no page. */
    std::optional<Slot> Add(Vector2i size, const byte* coverage, int pitch);

    int GetPageCount() const { return int(m_pages.size()); }
    const GlyphAtlasPage* GetPage(int page) const;
    void Clear();

private:
    struct Shelves {
        int top = 0;
        int height = 0;
        int x = 0;
    };
    std::optional<Slot> Place(Vector2i size);

    Vector<GlyphAtlasPage> m_pages;
    Vector<Shelves> m_shelves;
    bool m_warnedFull = false;
};

} // namespace Rml::Detail
