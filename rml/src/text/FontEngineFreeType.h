#pragma once

#include "text/FontEngineInterface.h"
#include "text/GlyphAtlas.h"
#include "text/ShapeCache.h"

#include <map>
#include <memory>
#include <unordered_map>

// The engine's own font engine: FreeType rasterises (hinting off, so advances scale linearly),
// HarfBuzz shapes (kerning, ligatures), glyphs go into a CPU atlas. Faces are chosen by family,
// style and weight; code points a face lacks come from the fallback faces. Bold without a face of
// its own comes from a variable face's `wght` axis, else from emboldening the outlines.

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;
typedef struct hb_face_t hb_face_t;
typedef struct hb_font_t hb_font_t;

namespace Rml {

class FreeTypeFontEngine : public FontEngineInterface {
public:
    FreeTypeFontEngine();
    ~FreeTypeFontEngine() override;
    FreeTypeFontEngine(const FreeTypeFontEngine&) = delete;
    FreeTypeFontEngine& operator=(const FreeTypeFontEngine&) = delete;

    bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) override;
    /** Also loads a face from bytes already read (tests, tools). */
    bool LoadFontFaceFromMemory(String bytes, const String& name, bool fallback_face, Style::FontWeight weight);
    FontFaceHandle GetFontFaceHandle(const String& family, Style::FontStyle style, Style::FontWeight weight,
                                     float size) override;
    FontMetrics GetFontMetrics(FontFaceHandle face) override;
    float GetStringWidth(FontFaceHandle face, std::string_view text) override;
    void GenerateString(FontFaceHandle face, std::string_view text, Vector2f origin, ColourbPremultiplied colour,
                        Vector<GlyphMesh>& meshes) override;
    int GetAtlasPageCount() const override;
    const GlyphAtlasPage* GetAtlasPage(int page) const override;
    void ReleaseFontResources() override;

    /** The shaped-run cache (tests read its size). */
    const Detail::ShapeCache& GetShapeCache() const { return m_shapes; }

private:
    struct FontFile;
    struct FaceInstance;
    struct AtlasGlyph;

    FontFaceHandle Instance(std::size_t file, Style::FontWeight weight, float size);
    FaceInstance* Find(FontFaceHandle face);
    /** The face that has a glyph for `code_point`: the run's face, else a fallback face at its
        size and weight, else the run's face (its missing-glyph box). */
    FontFaceHandle FaceFor(FaceInstance& primary, FontFaceHandle primary_handle, char32_t code_point);
    const Detail::ShapedRun& Shape(FontFaceHandle face, std::string_view text);
    const AtlasGlyph* Glyph(FaceInstance& face, std::uint32_t glyph);

    FT_Library m_library = nullptr;
    Vector<std::unique_ptr<FontFile>> m_files;
    Vector<std::unique_ptr<FaceInstance>> m_instances;
    std::map<std::tuple<std::size_t, int, float>, FontFaceHandle> m_instanceIndex;
    Detail::ShapeCache m_shapes;
    Detail::GlyphAtlas m_atlas;
};

} // namespace Rml
