/*
 * Packs glyph bitmaps into pages, filling one open row per page. Add has Place reserve a slot,
 * copies the pixels into it, then updates the page's version and row bounds. m_pages and m_shelves
 * are parallel, so they must grow and clear together. Space comes back only through Clear, which
 * leaves earlier slots meaningless.
 */
#include "text/GlyphAtlas.h"

#include "Rml/Log.h"

#include <algorithm>

namespace Rml::Detail {

namespace {
/** Empty pixels around each glyph, so bilinear sampling never reaches a neighbour. */
constexpr int kPadding = 1;
} // namespace

std::optional<GlyphAtlas::Slot> GlyphAtlas::Place(Vector2i size)
{
    // A 10x12 glyph takes 12x14, so the largest side that fits is 1022.
    const Vector2i padded{size.x + 2 * kPadding, size.y + 2 * kPadding};
    if (padded.x > kPageSide || padded.y > kPageSide)
        return std::nullopt;
    // Each page fills one open row at a time; the row grows to its tallest glyph (nothing lies
    // below it yet) and a glyph that does not fit its width opens the next row.
    for (std::size_t page = 0; page < m_pages.size(); ++page) {
        Shelves& shelf = m_shelves[page];
        if (shelf.x + padded.x > kPageSide) {
            // Tested before the row is closed: a page without room keeps its open row for narrower
            // glyphs.
            if (shelf.top + shelf.height + padded.y > kPageSide)
                continue;
            shelf = Shelves{shelf.top + shelf.height, 0, 0};
        }
        if (shelf.height < padded.y) {
            if (shelf.top + padded.y > kPageSide)
                continue;
            shelf.height = padded.y;
        }
        const Slot slot{int(page), {shelf.x + kPadding, shelf.top + kPadding}};
        shelf.x += padded.x;
        return slot;
    }
    if (int(m_pages.size()) == kMaxPages) {
        if (!m_warnedFull)
            Log::Message(Log::LT_WARNING, "The glyph atlas is full (%d pages); further glyphs are not drawn.", kMaxPages);
        m_warnedFull = true;
        return std::nullopt;
    }
    GlyphAtlasPage page;
    page.dimensions = {kPageSide, kPageSide};
    page.pixels.assign(std::size_t(kPageSide) * kPageSide * 4, 0);
    // May move the existing pages, so pointers from GetPage do not outlive an Add that opens one.
    m_pages.push_back(std::move(page));
    m_shelves.push_back(Shelves{});
    // Recurses only once, since an empty page takes whatever passed the size check above.
    return Place(size);
}

std::optional<GlyphAtlas::Slot> GlyphAtlas::Add(Vector2i size, const byte* coverage, int pitch)
{
    const std::optional<Slot> slot = Place(size);
    if (!slot)
        return std::nullopt;
    GlyphAtlasPage& page = m_pages[std::size_t(slot->page)];
    for (int y = 0; y < size.y; ++y) {
        const byte* row = coverage + std::ptrdiff_t(y) * pitch;
        byte* out = page.pixels.data() + (std::size_t(slot->position.y + y) * kPageSide + std::size_t(slot->position.x)) * 4;
        for (int x = 0; x < size.x; ++x, out += 4)
            out[0] = out[1] = out[2] = out[3] = row[x];
    }
    ++page.version;
    const Shelves& shelf = m_shelves[std::size_t(slot->page)];
    // Later glyphs land at or below this row.
    page.open_row = shelf.top;
    page.used_rows = shelf.top + shelf.height;
    return slot;
}

const GlyphAtlasPage* GlyphAtlas::GetPage(int page) const
{
    return page >= 0 && page < GetPageCount() ? &m_pages[std::size_t(page)] : nullptr;
}

void GlyphAtlas::Clear()
{
    m_pages.clear();
    m_shelves.clear();
    m_warnedFull = false;
}

} // namespace Rml::Detail
