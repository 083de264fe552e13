#pragma once

#include "text/FontEngineInterface.h"

#include <map>
#include <tuple>

namespace Rml {

/** A font engine without fonts, for tests and layout dumps that must not depend on a font file:
    every code point advances 0.5 em, the ascent is 0.8 em and the descent 0.2 em, whatever the
    family, style or weight. It draws nothing. A font file "loads" when the file interface can
    read it, so a missing file still fails. */
class FixedMetricsFontEngine : public FontEngineInterface {
public:
    static constexpr float kAdvance = 0.5f;
    static constexpr float kAscent = 0.8f;
    static constexpr float kDescent = 0.2f;

    bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) override;
    FontFaceHandle GetFontFaceHandle(const String& family, Style::FontStyle style, Style::FontWeight weight,
                                     float size) override;
    FontMetrics GetFontMetrics(FontFaceHandle face) override;
    float GetStringWidth(FontFaceHandle face, std::string_view text) override;
    void ReleaseFontResources() override;

private:
    /** One handle per distinct (size, style, weight), numbered from 1. */
    std::map<std::tuple<float, Style::FontStyle, Style::FontWeight>, FontFaceHandle> m_handles;
    Vector<float> m_sizes;
};

} // namespace Rml
