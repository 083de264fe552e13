#pragma once

#include "Rml/Colour.h"
#include "Rml/Mesh.h"
#include "Rml/StyleTypes.h"
#include "Rml/Types.h"

#include <cstdint>
#include <string_view>

// The font engine the engine lays text out with: the one a test or tool installs with
// SetFontEngineInterface (FixedMetricsFontEngine), else the engine's own. Faces are chosen by
// family, style, weight and pixel size; text is measured in pixels.

namespace Rml {

/** A face at one pixel size, as the font engine hands it out; 0 is "no face". */
using FontFaceHandle = std::uintptr_t;

/** The vertical metrics of a face at its size, in pixels (ascent and descent both positive). */
struct FontMetrics {
    float size = 0.f;
    float ascent = 0.f;
    float descent = 0.f;
    float x_height = 0.f;
};

/** One page of the glyph atlas: RGBA8 pixels (white, coverage premultiplied) on the CPU side;
    `version` grows whenever the pixels change, so paint uploads a page again only then. Glyphs
    fill the page in rows from the top down: the rows above `open_row` never change again, and
    none from `used_rows` down holds a glyph yet. */
struct GlyphAtlasPage {
    Vector2i dimensions;
    Vector<byte> pixels;
    int version = 0;
    int open_row = 0;
    int used_rows = 0;
};

/** The glyph quads of a text run that sample one atlas page. */
struct GlyphMesh {
    int page = 0;
    Mesh mesh;
};

class FontEngineInterface {
public:
    virtual ~FontEngineInterface();

    /** Loads the faces of a font file read through the file interface; a fallback face serves
        families without a face of their own. False (with a message) when the file cannot be used. */
    virtual bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) = 0;
    /** The face for these properties at `size` pixels; 0 when no face (nor a fallback) fits. */
    virtual FontFaceHandle GetFontFaceHandle(const String& family, Style::FontStyle style, Style::FontWeight weight,
                                             float size) = 0;
    /** The metrics of a face handed out by GetFontFaceHandle. */
    virtual FontMetrics GetFontMetrics(FontFaceHandle face) = 0;
    /** The advance of the UTF-8 text set in one run, in pixels. */
    virtual float GetStringWidth(FontFaceHandle face, std::string_view text) = 0;
    /** Appends the glyph quads of `text` set in one run with its baseline starting at `origin`,
        one mesh per atlas page they sample. Engines without glyphs add nothing. */
    virtual void GenerateString(FontFaceHandle /*face*/, std::string_view /*text*/, Vector2f /*origin*/,
                                ColourbPremultiplied /*colour*/, Vector<GlyphMesh>& /*meshes*/)
    {
    }
    /** The atlas pages GenerateString's meshes sample. */
    virtual int GetAtlasPageCount() const { return 0; }
    virtual const GlyphAtlasPage* GetAtlasPage(int /*page*/) const { return nullptr; }
    /** Forgets every face and what was made from them (at Shutdown). */
    virtual void ReleaseFontResources() {}
};

namespace Detail {

/** The font engine in use: the installed one, else the engine's own. Never null. */
FontEngineInterface& GetFontEngine();

} // namespace Detail

} // namespace Rml
