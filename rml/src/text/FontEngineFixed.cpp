/*
 * Answers font queries by arithmetic on the size alone. GetFontFaceHandle hands out handles, and
 * m_sizes at handle - 1 holds the size the other methods multiply, so the map and the vector must
 * grow and be cleared together. An unknown handle gives empty metrics or width 0.
 */
#include "core/Utf8.h"
#include "text/FontEngineFixed.h"

#include "Rml/Core.h"

namespace Rml {

bool FixedMetricsFontEngine::LoadFontFace(const String& file_path, bool /*fallback_face*/, Style::FontWeight /*weight*/)
{
    FileInterface* files = GetFileInterface();
    String bytes;
    if (!files || !files->LoadFile(file_path, bytes) || bytes.empty()) {
        Log::Message(Log::LT_WARNING, "The font face '%s' could not be read.", file_path.c_str());
        return false;
    }
    return true;
}

FontFaceHandle FixedMetricsFontEngine::GetFontFaceHandle(const String& /*family*/, Style::FontStyle style,
                                                         Style::FontWeight weight, float size)
{
    // The next number is used only if the key is new; the push below then puts its size at the
    // matching index.
    const auto [found, added] = m_handles.try_emplace({size, style, weight}, m_sizes.size() + 1);
    if (added)
        m_sizes.push_back(size);
    return found->second;
}

FontMetrics FixedMetricsFontEngine::GetFontMetrics(FontFaceHandle face)
{
    if (face == 0 || face > m_sizes.size())
        return {};
    const float size = m_sizes[face - 1];
    return {size, kAscent * size, kDescent * size, kAdvance * size};
}

float FixedMetricsFontEngine::GetStringWidth(FontFaceHandle face, std::string_view text)
{
    if (face == 0 || face > m_sizes.size())
        return 0.f;
    // Four code points at size 20 are 4 * 0.5 * 20 = 40 wide.
    return float(Detail::CountCodePoints(text)) * kAdvance * m_sizes[face - 1];
}

void FixedMetricsFontEngine::ReleaseFontResources()
{
    m_handles.clear();
    m_sizes.clear();
}

} // namespace Rml
