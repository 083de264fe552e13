// The text editor drawn by the render context on an EGL surfaceless context: the selection and
// the caret land on the device pixels the font's glyphs give them at pixel ratios 1 and 2, and a
// scroll offset moves text and caret alike.

#include "gfx/gui/TextEditor.h"
#include "gfx/support/GlRenderTest.h"
#include "gfx/support/PixelCompare.h"
#include "gfx/support/TextTest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn::gfx::gui {
namespace {

using tovlin::test::imagesMatch;
using tovlin::test::paintedImage;

constexpr SizeI kFrame{56, 40};
constexpr Vec2 kOrigin{4.0f, 3.0f};
constexpr float kFontSize = 16.0f;
constexpr Color32 kClear{0, 51, 102, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kRed{255, 0, 0, 255};

class GfxTextEditorPixels : public tovlin::test::GlRenderTest {
protected:
    void SetUp() override
    {
        GlRenderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(tovlin::test::dejaVuSans().empty()) << "DejaVu Sans is missing: run scripts/setup";
        ASSERT_TRUE(context().addFont({"default", tovlin::test::dejaVuSans()}).hasValue());
        m_editor = std::make_unique<TextEditor>(&context());
        m_editor->setFontSize(kFontSize);
        m_editor->setSize(48.0f, 34.0f, 1.0f);
    }

    /** One frame with the editor drawn at the origin, replayed and read back. */
    Image drawFrame(float ratio)
    {
        context().setClearColor(toColor(kClear));
        context().beginFrame(kFrame, ratio);
        context().translate(kOrigin);
        m_editor->draw();
        return endAndRender({static_cast<int>(kFrame.width * ratio), static_cast<int>(kFrame.height * ratio)});
    }

    std::unique_ptr<TextEditor> m_editor;
};

TEST_F(GfxTextEditorPixels, SelectionAndCaretLandOnTheirDevicePixels)
{
    // Invisible text: the picture holds the selection and the caret only.
    m_editor->setTextColor({1.0f, 1.0f, 1.0f, 0.0f});
    m_editor->setSelectionColor(toColor(kGreen));
    m_editor->setCaretColor(toColor(kRed));
    m_editor->setText("abc\ndef");
    m_editor->setCursorIndex(2);
    for (int i = 0; i < 3; ++i)
        m_editor->handleKey(TextEditor::Key::kRight, TextEditor::kShift);
    ASSERT_EQ(m_editor->getSelection(), (std::pair{2, 5}));

    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(ratio);
        FontAtlas& atlas = *context().getFontAtlas(0);
        const float size = kFontSize * static_cast<float>(ratio);
        const auto height = static_cast<int>(tovlin::test::fontLineHeight(atlas, size));
        ASSERT_EQ(static_cast<float>(height), tovlin::test::fontLineHeight(atlas, size)) << "lines on whole pixels";
        const std::vector<float> abc = tovlin::test::caretStops(atlas, "abc", size);
        const std::vector<float> def = tovlin::test::caretStops(atlas, "def", size);
        const int left = static_cast<int>(kOrigin.x) * ratio;
        const int top = static_cast<int>(kOrigin.y) * ratio;
        const auto x = [](float stop) { return static_cast<int>(stop); };
        // From "c" to the end of the first line, from the second line's start to "e", the caret
        // before "e", one logical pixel wide.
        const std::vector<tovlin::test::PaintedRect> rects{
            {{left + x(abc[2]), top, x(abc[3]) - x(abc[2]), height}, kGreen},
            {{left, top + height, x(def[1]), height}, kGreen},
            {{left + x(def[1]), top + height, ratio, height}, kRed},
        };
        const SizeI device{kFrame.width * ratio, kFrame.height * ratio};
        EXPECT_TRUE(imagesMatch(drawFrame(static_cast<float>(ratio)), paintedImage(device, kClear, rects),
                                ratio == 1 ? "editor-ratio-1" : "editor-ratio-2"));
    }
}

TEST_F(GfxTextEditorPixels, AScrollOffsetMovesTextAndCaretAlike)
{
    m_editor->setCaretColor(toColor(kRed));
    m_editor->setText("abcdefgh");
    m_editor->setCursorIndex(3);
    const Image still = drawFrame(2.0f);
    m_editor->setScrollOffset(10.0f, 0.0f);
    const Image scrolled = drawFrame(2.0f);

    // Inside the box (clipped at its right edge plus the caret), each pixel shows what lay 20
    // device pixels further right.
    const int left = static_cast<int>(kOrigin.x) * 2;
    const int top = static_cast<int>(kOrigin.y) * 2;
    const int right = left + (48 + 1) * 2;
    const int bottom = top + 34 * 2;
    const auto pixel = [](const Image& image, int px, int py) {
        const auto* p = image.view().data + (static_cast<std::size_t>(py) * image.view().size.width + px) * 4;
        return Color32{p[0], p[1], p[2], p[3]};
    };
    int differing = 0;
    int drawn = 0;
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px + 20 < right; ++px) {
            differing += pixel(scrolled, px, py) != pixel(still, px + 20, py);
            drawn += pixel(scrolled, px, py) != kClear;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(drawn, 100) << "text and caret were drawn";
    // The caret lies in the compared part: it moved with the text.
    int caretRow = 0;
    for (int px = left; px < right; ++px)
        caretRow += pixel(scrolled, px, top + 4) == kRed;
    EXPECT_EQ(caretRow, 2);
}

} // namespace
} // namespace quarn::gfx::gui
