#pragma once

#include "text/FontEngineInterface.h"

#include <cstdint>
#include <list>
#include <string_view>
#include <unordered_map>

// Shaped text runs by (face, text), least recently used first out. The face handle names a face at
// one pixel size, so the key is (face, px size, text).

namespace Rml::Detail {

/** One glyph of a shaped run: the face that holds it (the run's face or a fallback), its id and
    its pen position relative to the run's origin on the baseline (y grows downwards). */
struct ShapedGlyph {
    FontFaceHandle face = 0;
    std::uint32_t glyph = 0;
    Vector2f position;
};

struct ShapedRun {
    Vector<ShapedGlyph> glyphs;
    float width = 0.f;
};

class ShapeCache {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit ShapeCache(std::size_t capacity = kDefaultCapacity) : m_capacity(capacity) {}

    /** The cached run, made most recently used; null when absent. */
    const ShapedRun* Find(FontFaceHandle face, std::string_view text);
    /** Stores a run, dropping the least recently used one when full; returns the stored run. */
    const ShapedRun& Insert(FontFaceHandle face, std::string_view text, ShapedRun run);
    std::size_t Size() const { return m_entries.size(); }
    void Clear();

private:
    static String MakeKey(FontFaceHandle face, std::string_view text);

    using Entry = std::pair<String, ShapedRun>;
    std::size_t m_capacity;
    std::list<Entry> m_entries; // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
};

} // namespace Rml::Detail
