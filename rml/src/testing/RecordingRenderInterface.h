#pragma once

#include "Rml/RenderInterface.h"

#include <map>

namespace Rml::Testing {

/** A render interface for tests: every call the engine makes becomes one line of text, textures
    come from a table the test fills, and handles are counted so leaks show. A handle may serve
    several sources (as the program's placeholder image does): leaks are counted per handle as
    successful loads minus releases. */
class RecordingRenderInterface : public RenderInterface {
public:
    /** Makes LoadTexture(source) succeed with these dimensions; `handle` 0 picks a new one. */
    void AddTexture(const String& source, Vector2i dimensions, TextureHandle handle = 0);

    CompiledGeometryHandle CompileGeometry(Span<const Vertex> vertices, Span<const int> indices) override;
    void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) override;
    void ReleaseGeometry(CompiledGeometryHandle geometry) override;
    TextureHandle LoadTexture(Vector2i& texture_dimensions, const String& source) override;
    TextureHandle GenerateTexture(Span<const byte> source, Vector2i source_dimensions) override;
    void ReleaseTexture(TextureHandle texture) override;
    /** Keeps the handle and logs the rows ("UpdateTexture 3 rows=0+18"). */
    TextureHandle UpdateTexture(TextureHandle texture, Span<const byte> source, Vector2i source_dimensions,
                                int first_row, int row_count) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rectanglei region) override;
    void SetTransform(const Matrix4f* transform) override;

    /** Adds a line of the test's own (a custom element or decorator drawing), so the log shows
        where it ran among the engine's calls. */
    void Mark(const String& line) { m_log.push_back(line); }

    /** Every call so far, one line each ("CompileGeometry 1 vertices=4 indices=6"). */
    const StringList& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    /** The geometry and textures not released, one line each; "" when there are none. */
    String LeakReport() const;

private:
    struct TextureEntry {
        Vector2i dimensions;
        TextureHandle handle = 0;
    };

    std::map<String, TextureEntry> m_textures;
    /** Outstanding loads (or compiles) per handle. */
    std::map<TextureHandle, int> m_liveTextures;
    std::map<CompiledGeometryHandle, int> m_liveGeometry;
    std::uintptr_t m_nextHandle = 1;
    StringList m_log;
};

/** A number as the dumps write it: at most two decimals, trailing zeros trimmed ("1.5", "-3"). */
String FormatNumber(double value);

} // namespace Rml::Testing
