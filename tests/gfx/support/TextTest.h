#pragma once

#include "gfx/FontAtlas.h"
#include "gfx/GlyphIterator.h"
#include "gfx/GpuRenderContext.h"
#include "gfx/support/StubDevice.h"
#include "gfx/support/TestFont.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

namespace tovlin::test {

/** Where a caret stands before each code point of one line drawn from x at the size (device
    pixels), as the font lays it out: the left edge of each glyph's quad, and the pen after the
    last. */
inline std::vector<float> caretStops(quarn::gfx::FontAtlas& atlas, std::string_view text, float deviceSize,
                                     float x = 0.0f)
{
    atlas.setSize(deviceSize);
    atlas.setAlign(0, 2);
    quarn::gfx::GlyphIterator glyphs(atlas, x, 0.0f, text.data(), text.data() + text.size());
    std::vector<float> result;
    while (glyphs.next())
        result.push_back(glyphs.quad().x0);
    result.push_back(glyphs.penAfter());
    return result;
}

/** The font's line height at the size, device pixels. */
inline float fontLineHeight(quarn::gfx::FontAtlas& atlas, float deviceSize)
{
    atlas.setSize(deviceSize);
    return atlas.vertMetrics().lineHeight;
}

/** A fixture with a render context over the stub device, initialised, whose default font is
    DejaVu Sans, and the font's own answers for what text layouts must match. */
class TextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dejaVuSans().empty()) << "DejaVu Sans is missing: run scripts/setup";
        m_context = quarn::gfx::GpuRenderContext::create([]() -> quarn::Result<std::unique_ptr<quarn::gfx::gl::Device>> {
            return std::unique_ptr<quarn::gfx::gl::Device>(std::make_unique<StubDevice>());
        });
        ASSERT_TRUE(m_context->initialize().hasValue());
        ASSERT_TRUE(m_context->addFont({"default", dejaVuSans()}).hasValue());
    }

    void TearDown() override
    {
        if (m_context)
            m_context->shutdown();
    }

    quarn::gfx::GpuRenderContext& context() { return *m_context; }
    quarn::gfx::FontAtlas& atlas() { return *m_context->getFontAtlas(0); }

    std::vector<float> stops(std::string_view text, float deviceSize, float x = 0.0f)
    {
        return caretStops(atlas(), text, deviceSize, x);
    }

    /** The advance of the text at the size, device pixels. */
    float advance(std::string_view text, float deviceSize) { return stops(text, deviceSize).back(); }

    float lineHeight(float deviceSize) { return fontLineHeight(atlas(), deviceSize); }

    std::unique_ptr<quarn::gfx::GpuRenderContext> m_context;
};

} // namespace tovlin::test
