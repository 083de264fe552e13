/*
 * Turns render calls into log lines and counts the handles it gives out. Compiling, loading and
 * generating raise a handle's count, releasing lowers it, and LeakReport lists the handles whose
 * count is not 0. Geometry and textures take their numbers from one counter, so the two share a
 * number only when a test fixes one in AddTexture. Vertices and pixels are not kept; the log has
 * just their counts and dimensions.
 */
#include "testing/RecordingRenderInterface.h"

#include <cmath>
#include <cstdio>

namespace Rml::Testing {

String FormatNumber(double value)
{
    char text[64];
    // std::round takes halves away from zero before printf sees them, so 0.125 becomes 13 / 100
    // and prints as 0.13.
    std::snprintf(text, sizeof(text), "%.2f", std::round(value * 100.0) / 100.0);
    String formatted = text;
    // The decimal point protects the zeros before it: 100 goes from "100.00" to "100." and then to
    // "100".
    while (formatted.back() == '0')
        formatted.pop_back();
    if (formatted.back() == '.')
        formatted.pop_back();
    // A small negative value such as -0.001 rounds to negative zero, which would otherwise show
    // its sign.
    return formatted == "-0" ? "0" : formatted;
}

namespace {

String FormatVector(Vector2f vector)
{
    return FormatNumber(vector.x) + "," + FormatNumber(vector.y);
}

} // namespace

void RecordingRenderInterface::AddTexture(const String& source, Vector2i dimensions, TextureHandle handle)
{
    m_textures[source] = TextureEntry{dimensions, handle};
}

CompiledGeometryHandle RecordingRenderInterface::CompileGeometry(Span<const Vertex> vertices, Span<const int> indices)
{
    const CompiledGeometryHandle handle = m_nextHandle++;
    ++m_liveGeometry[handle];
    m_log.push_back("CompileGeometry " + std::to_string(handle) + " vertices=" + std::to_string(vertices.size())
                    + " indices=" + std::to_string(indices.size()));
    return handle;
}

void RecordingRenderInterface::RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation,
                                              TextureHandle texture)
{
    m_log.push_back("RenderGeometry " + std::to_string(geometry) + " at " + FormatVector(translation)
                    + " texture=" + std::to_string(texture));
}

void RecordingRenderInterface::ReleaseGeometry(CompiledGeometryHandle geometry)
{
    // A handle that was not counted before starts at 0 and goes to -1, which the report calls
    // released too often.
    --m_liveGeometry[geometry];
    m_log.push_back("ReleaseGeometry " + std::to_string(geometry));
}

TextureHandle RecordingRenderInterface::LoadTexture(Vector2i& texture_dimensions, const String& source)
{
    const auto found = m_textures.find(source);
    if (found == m_textures.end()) {
        m_log.push_back("LoadTexture " + source + " -> 0");
        // A failed load is logged but not counted, and the caller's dimensions stay untouched.
        return 0;
    }
    TextureEntry& entry = found->second;
    // A new number is not stored in the entry, so loading the same source twice without a fixed
    // handle gives two handles.
    const TextureHandle handle = entry.handle ? entry.handle : m_nextHandle++;
    // With a fixed handle, two loads make 2 here and need two releases.
    ++m_liveTextures[handle];
    texture_dimensions = entry.dimensions;
    m_log.push_back("LoadTexture " + source + " -> " + std::to_string(handle) + " " + std::to_string(entry.dimensions.x)
                    + "x" + std::to_string(entry.dimensions.y));
    return handle;
}

TextureHandle RecordingRenderInterface::GenerateTexture(Span<const byte> /*source*/, Vector2i source_dimensions)
{
    const TextureHandle handle = m_nextHandle++;
    ++m_liveTextures[handle];
    m_log.push_back("GenerateTexture " + std::to_string(source_dimensions.x) + "x" + std::to_string(source_dimensions.y)
                    + " -> " + std::to_string(handle));
    return handle;
}

TextureHandle RecordingRenderInterface::UpdateTexture(TextureHandle texture, Span<const byte> /*source*/,
                                                      Vector2i /*source_dimensions*/, int first_row, int row_count)
{
    m_log.push_back("UpdateTexture " + std::to_string(texture) + " rows=" + std::to_string(first_row) + "+"
                    + std::to_string(row_count));
    // Since the handle stays the same, the live count does not change.
    return texture;
}

void RecordingRenderInterface::ReleaseTexture(TextureHandle texture)
{
    --m_liveTextures[texture];
    m_log.push_back("ReleaseTexture " + std::to_string(texture));
}

void RecordingRenderInterface::EnableScissorRegion(bool enable)
{
    m_log.push_back(enable ? "EnableScissorRegion on" : "EnableScissorRegion off");
}

void RecordingRenderInterface::SetScissorRegion(Rectanglei region)
{
    m_log.push_back("SetScissorRegion " + std::to_string(region.Left()) + "," + std::to_string(region.Top()) + " "
                    + std::to_string(region.Width()) + "x" + std::to_string(region.Height()));
}

void RecordingRenderInterface::SetTransform(const Matrix4f* transform)
{
    if (!transform) {
        m_log.push_back("SetTransform none");
        return;
    }
    String line = "SetTransform";
    const float* values = transform->data();
    // The values appear in the matrix's storage order.
    for (int i = 0; i < 16; ++i)
        line += (i == 0 ? " " : ",") + FormatNumber(values[i]);
    m_log.push_back(line);
}

String RecordingRenderInterface::LeakReport() const
{
    String report;
    const auto describe = [&](const char* what, const std::map<std::uintptr_t, int>& live) {
        for (const auto& [handle, count] : live) {
            // Handles back at 0 stay in the map and are skipped. Two loads and one release leave
            // 1, "not released".
            if (count != 0)
                report += String(what) + " " + std::to_string(handle) + ": " + std::to_string(count)
                          + (count > 0 ? " not released\n" : " released too often\n");
        }
    };
    describe("geometry", m_liveGeometry);
    describe("texture", m_liveTextures);
    return report;
}

} // namespace Rml::Testing
