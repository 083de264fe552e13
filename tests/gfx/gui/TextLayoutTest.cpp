// The text editor's layout: lines, wrapping, alignment, position questions, the maximum length and
// what a draw records. Against DejaVu Sans and a device without a GPU; the pixels are checked on
// OpenGL in gl/TextEditorPixelTest.cpp.

#include "gfx/gui/TextLayout.h"
#include "gfx/support/TextTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::gfx::gui {
namespace {

constexpr float kSize = 20.0f;

struct LineRange {
    int start;
    int end;
    friend bool operator==(LineRange, LineRange) = default;
};

std::vector<LineRange> ranges(TextLayout& layout)
{
    std::vector<LineRange> result;
    for (const auto& line : layout.lines())
        result.push_back({line.startIndex, line.endIndex});
    return result;
}

void PrintTo(const LineRange& range, std::ostream* out)
{
    *out << "[" << range.start << ", " << range.end << "]";
}

/** The textures of the draw commands recorded after the first `from` commands. */
std::vector<TextureHandle> drawnTextures(const GpuRenderContext& context, std::size_t from = 0)
{
    std::vector<TextureHandle> textures;
    for (const auto& command : context.recordedCommands().subspan(from)) {
        if (const auto* draw = std::get_if<DrawCommand>(&command))
            textures.push_back(draw->texture);
    }
    return textures;
}

class GfxTextLayout : public tovlin::test::TextTest {
protected:
    TextLayout makeLayout(std::string_view text, float boxWidth = 300.0f)
    {
        TextLayout layout(&context());
        layout.setFontSize(kSize);
        layout.setBoxSize(boxWidth, 100.0f);
        (void)layout.setText(text);
        return layout;
    }
};

TEST_F(GfxTextLayout, LinesEndAtLineFeedsAndAnswerHitTestsAndCaretRectangles)
{
    TextLayout layout(&context());
    layout.setFontSize(kSize);
    layout.setBoxSize(300.0f, 100.0f);
    EXPECT_EQ(layout.setText("abc\ndef"), 7);
    const float height = lineHeight(kSize);
    const std::vector<float> abc = stops("abc", kSize);
    const std::vector<float> def = stops("def", kSize);

    ASSERT_EQ(ranges(layout), (std::vector<LineRange>{{0, 3}, {4, 7}}));
    const auto lines = layout.lines();
    EXPECT_EQ(lines[0].y, 0.0f);
    EXPECT_EQ(lines[1].y, height);
    EXPECT_EQ(lines[0].width, abc.back());
    EXPECT_NEAR(lines[0].baseline, atlas().vertMetrics().ascender, 1e-4f);
    EXPECT_EQ(layout.contentSize(), (Vec2{std::max(abc.back(), def.back()), 2 * height}));

    // Far right of the first line, left of the second, below everything, above everything.
    EXPECT_EQ(layout.hitTest(1000.0f, height * 0.5f), 3);
    EXPECT_EQ(layout.hitTest(-50.0f, height * 1.5f), 4);
    EXPECT_EQ(layout.hitTest(1000.0f, 1000.0f), 7);
    EXPECT_EQ(layout.hitTest(-50.0f, -50.0f), 0);
    // Nearest stop, the smaller index on a tie.
    EXPECT_EQ(layout.hitTest(abc[1] + 0.4f * (abc[2] - abc[1]), 1.0f), 1);
    EXPECT_EQ(layout.hitTest(abc[1] + 0.6f * (abc[2] - abc[1]), 1.0f), 2);
    EXPECT_EQ(layout.hitTest((abc[1] + abc[2]) * 0.5f, 1.0f), 1);

    // The caret at 4 starts the second line (its glyph's left edge, not below 0); at 3 it ends
    // the first.
    EXPECT_EQ(layout.caretRect(4, 1.5f), (CaretRect{std::max(def[0], 0.0f), height, 1.5f, height}));
    EXPECT_EQ(layout.caretRect(3, 1.5f), (CaretRect{abc.back(), 0.0f, 1.5f, height}));
    EXPECT_EQ(layout.caretRect(2, 1.0f).x, abc[2]);
    EXPECT_EQ(layout.lineBounds(5), (std::pair{4, 7}));
    EXPECT_EQ(layout.substring(5, 2), "c\nd");
    EXPECT_EQ(layout.substring(6, 99), "f");

    // A text ending in a line feed ends with an empty line, where the caret at its end stands.
    (void)layout.setText("abc\n");
    EXPECT_EQ(ranges(layout), (std::vector<LineRange>{{0, 3}, {4, 4}}));
    EXPECT_EQ(layout.caretRect(4, 1.0f), (CaretRect{0.0f, height, 1.0f, height}));
}

TEST_F(GfxTextLayout, WrapModesBreakAtSpacesOrAnywhere)
{
    // Wider than "abcd ef", narrower than the whole text.
    const std::vector<float> pens = stops("abcd efgh", kSize);
    const float boxWidth = advance("abcd ef", kSize) + 1.0f;
    ASSERT_LT(boxWidth, pens.back());

    TextLayout spaces = makeLayout("abcd efgh", boxWidth);
    spaces.setWrapMode(1);
    EXPECT_EQ(ranges(spaces), (std::vector<LineRange>{{0, 4}, {5, 9}}));
    EXPECT_EQ(spaces.lines()[0].width, advance("abcd", kSize));
    EXPECT_EQ(spaces.lines()[1].width, advance("efgh", kSize));

    // Anywhere: before the first glyph whose right edge reaches the width ("g").
    TextLayout anywhere = makeLayout("abcd efgh", boxWidth);
    anywhere.setWrapMode(2);
    EXPECT_EQ(ranges(anywhere), (std::vector<LineRange>{{0, 7}, {7, 9}}));
    EXPECT_EQ(anywhere.lines()[0].width, advance("abcd ef", kSize));
    EXPECT_EQ(anywhere.caretRect(7, 1.0f).y, 0.0f) << "the break index ends the first line";

    // A word wider than the box is broken anywhere, one glyph a line at the least.
    TextLayout narrow = makeLayout("abc de", 1.0f);
    narrow.setWrapMode(1);
    EXPECT_EQ(ranges(narrow), (std::vector<LineRange>{{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}}));

    // No wrapping, single-line mode or a wide box: one line.
    TextLayout wide = makeLayout("abcd efgh", pens.back() + 1.0f);
    wide.setWrapMode(1);
    EXPECT_EQ(ranges(wide), (std::vector<LineRange>{{0, 9}}));
    spaces.setWrapMode(0);
    EXPECT_EQ(ranges(spaces), (std::vector<LineRange>{{0, 9}}));
    anywhere.setSingleLine(true);
    EXPECT_EQ(ranges(anywhere), (std::vector<LineRange>{{0, 9}}));
}

TEST_F(GfxTextLayout, AnEmptyBoxHasNoLinesWhenWrappingAndAlignmentUsesTheBoxWidth)
{
    TextLayout layout = makeLayout("abc def", 0.0f);
    layout.setWrapMode(1);
    EXPECT_TRUE(layout.lines().empty());
    EXPECT_EQ(layout.hitTest(5.0f, 5.0f), 7);
    EXPECT_EQ(layout.contentSize(), (Vec2{}));
    layout.setSingleLine(true);
    EXPECT_EQ(ranges(layout), (std::vector<LineRange>{{0, 7}}));
    EXPECT_GT(layout.contentSize().x, 0.0f);
    layout.setSingleLine(false);
    EXPECT_EQ(layout.contentSize(), (Vec2{})) << "nothing left of the last layout";

    // At ratio 2 a line of advance w is centred at (box width x 2 - w) / 2 and right aligned at
    // box width x 2 - w; the content size comes back in logical pixels.
    context().beginFrame({400, 300}, 2.0f);
    const float width = advance("abc", 2 * kSize);
    TextLayout aligned = makeLayout("abc", 100.0f);
    aligned.setTextAlign(1);
    EXPECT_EQ(aligned.lines()[0].x, (200.0f - width) * 0.5f);
    aligned.setTextAlign(2);
    EXPECT_EQ(aligned.lines()[0].x, 200.0f - width);
    aligned.setBoxSize(50.0f, 10.0f);
    EXPECT_EQ(aligned.lines()[0].x, 100.0f - width);
    EXPECT_EQ(aligned.pixelRatio(), 2.0f);
    EXPECT_EQ(aligned.contentSize(), (Vec2{width / 2, lineHeight(2 * kSize) / 2}));
    context().endFrame();
}

TEST_F(GfxTextLayout, WithoutTextOrFontQuestionsHaveFallbacks)
{
    TextLayout empty = makeLayout("");
    EXPECT_EQ(empty.contentSize(), (Vec2{}));
    EXPECT_EQ(empty.hitTest(3.0f, 3.0f), 0);
    EXPECT_EQ(empty.caretRect(0, 2.0f), (CaretRect{0.0f, 0.0f, 2.0f, lineHeight(kSize)}));
    EXPECT_EQ(empty.lineBounds(0), (std::pair{0, 0}));
    EXPECT_EQ(empty.wordBounds(0, WordBoundary::kWordEnd), (std::pair{0, 0}));

    TextLayout noFont = makeLayout("abc");
    noFont.setFont(9);
    EXPECT_TRUE(noFont.lines().empty());
    EXPECT_EQ(noFont.hitTest(3.0f, 3.0f), 3);
    EXPECT_EQ(noFont.caretRect(1, 2.0f), CaretRect{});

    // Not the library's render context: the text is kept, nothing is laid out.
    TextLayout noContext(nullptr);
    EXPECT_EQ(noContext.setText("abc"), 3);
    EXPECT_TRUE(noContext.lines().empty());
}

TEST_F(GfxTextLayout, TheMaximumLengthCutsTextAndReplacements)
{
    TextLayout layout = makeLayout("abcdef");
    layout.setMaxLength(3);
    EXPECT_EQ(layout.text(), "abc");
    EXPECT_EQ(layout.length(), 3);
    layout.setMaxLength(-4);
    EXPECT_EQ(layout.text(), "");
    EXPECT_EQ(layout.maxLength(), 0);

    layout.setMaxLength(5);
    EXPECT_EQ(layout.setText("ab\xC3\xA9"), 3);
    struct Case {
        std::string_view text;
        int a;
        int b;
        int inserted;
        std::string_view result;
    };
    const Case cases[] = {
        {"xyz", 3, 3, 2, "ab\xC3\xA9xy"},  // room for two
        {"xyz", 1, 2, 3, "axyz\xC3\xA9"},  // replacing one makes room for three
        {"xyz", 2, 0, 3, "xyz\xC3\xA9"},   // either order
        {"", 1, 9, 0, "a"},                // the end limited to the length
        {"\xC3\xA9\xC3\xA9", 0, 0, 2, "\xC3\xA9\xC3\xA9" "ab\xC3\xA9"},
        {"q", 3, 3, 1, "ab\xC3\xA9q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.a) + ", " + std::to_string(c.b));
        (void)layout.setText("ab\xC3\xA9");
        EXPECT_EQ(layout.replaceRange(c.text, c.a, c.b), c.inserted);
        EXPECT_EQ(layout.text(), c.result);
    }
    (void)layout.setText("abcde");
    EXPECT_EQ(layout.replaceRange("x", 5, 5), 0);
    EXPECT_EQ(layout.text(), "abcde");
}

TEST_F(GfxTextLayout, InvalidUtf8BecomesReplacementCharacters)
{
    TextLayout layout = makeLayout("");
    EXPECT_EQ(layout.setText("a\xFF" "b\xE2\x82"), 4);
    EXPECT_EQ(layout.text(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(layout.replaceRange("\xC3", 1, 2), 1);
    EXPECT_EQ(layout.text(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(ranges(layout), (std::vector<LineRange>{{0, 4}}));
}

TEST_F(GfxTextLayout, SingleLineModeEndsTheTextAtItsFirstLineFeed)
{
    TextLayout layout = makeLayout("abc\ndef");
    layout.setSingleLine(true);
    EXPECT_EQ(layout.length(), 3);
    EXPECT_EQ(ranges(layout), (std::vector<LineRange>{{0, 3}}));
    EXPECT_EQ(layout.hitTest(1000.0f, 1000.0f), 3);
    EXPECT_EQ(layout.substring(0, 7), "abc");
    // Edits stay before the line feed; the rest is kept.
    EXPECT_EQ(layout.replaceRange("x", 1, 9), 1);
    EXPECT_EQ(layout.text(), "ax\ndef");
    layout.setSingleLine(false);
    EXPECT_EQ(layout.length(), 6);
    EXPECT_EQ(ranges(layout), (std::vector<LineRange>{{0, 2}, {3, 6}}));
}

TEST_F(GfxTextLayout, WordBoundsByKind)
{
    struct Case {
        std::string_view text;
        int index;
        WordBoundary kind;
        std::pair<int, int> bounds;
    };
    const Case cases[] = {
        {"foo.bar", 1, WordBoundary::kCharacterClass, {0, 3}},
        {"foo.bar", 5, WordBoundary::kCharacterClass, {4, 7}},
        {"foo.bar", 3, WordBoundary::kCharacterClass, {3, 4}}, // punctuation is a class of its own
        {"ab\xC3\xA9" "cd", 2, WordBoundary::kCharacterClass, {2, 3}}, // a non-ASCII letter alone
        {"a  b", 2, WordBoundary::kCharacterClass, {1, 3}},
        {"hello world", 8, WordBoundary::kWordStart, {6, 11}},
        {"hello world", 6, WordBoundary::kWordStart, {0, 11}},
        {"hello, world", 2, WordBoundary::kWordEnd, {0, 5}},
        {"hello, world", 5, WordBoundary::kWordEnd, {0, 12}},
        {"abc\ndef", 4, WordBoundary::kWordStart, {4, 7}}, // never leaves the line
        {"abc\ndef", 3, WordBoundary::kWordEnd, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.index));
        TextLayout layout = makeLayout(c.text);
        EXPECT_EQ(layout.wordBounds(c.index, c.kind), c.bounds);
    }
}

TEST_F(GfxTextLayout, DrawingRecordsTheVisibleLinesAndTheSelectionOverThem)
{
    // Ten lines of which a box of three lines' height, scrolled by one and a half, shows four.
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "line" + std::to_string(i) + "\n";
    text.pop_back();
    const float height = lineHeight(kSize);
    TextLayout layout = makeLayout(text, 300.0f);
    layout.setBoxSize(300.0f, 3 * height);
    context().beginFrame({400, 300}, 1.0f);
    const TextureHandle texture = atlas().texture();

    // The selection from 2 to 8 ends on line 1: one untextured draw after the glyphs.
    layout.setSelectionToDraw(8, 2);
    layout.draw({0.0f, 1.5f * height}, {255, 255, 255, 255}, {0, 0, 255, 255});
    EXPECT_EQ(drawnTextures(context()), (std::vector<TextureHandle>{texture, texture, texture, texture, 0}));
    const auto lines = layout.lines();
    EXPECT_TRUE(lines[1].hasGlyphs && lines[4].hasGlyphs);
    EXPECT_FALSE(lines[0].hasGlyphs || lines[5].hasGlyphs);

    // A selection on line 0 only is out of view; so are lines scrolled off to the left.
    const auto next = context().recordedCommands().size();
    layout.setSelectionToDraw(2, 4);
    layout.draw({0.0f, 1.5f * height}, {255, 255, 255, 255}, {0, 0, 255, 255});
    EXPECT_EQ(drawnTextures(context(), next), (std::vector<TextureHandle>{texture, texture, texture, texture}));
    const auto scrolled = context().recordedCommands().size();
    layout.draw({lines[0].width + 1.0f, 0.0f}, {255, 255, 255, 255}, {0, 0, 255, 255});
    EXPECT_EQ(drawnTextures(context(), scrolled), std::vector<TextureHandle>{});
    context().endFrame();
}

TEST_F(GfxTextLayout, LinesBuiltAfterTheAtlasGrewDuringADrawUseTheNewTexture)
{
    // Large glyphs, all different: the 128 x 128 atlas grows while the lines' glyphs are built.
    TextLayout layout = makeLayout("ABCDEFG\nHIJKLMN\nOPQRSTU\nVWXYZ", 600.0f);
    layout.setFontSize(40.0f);
    layout.setBoxSize(600.0f, 400.0f);
    context().beginFrame({600, 400}, 1.0f);
    const TextureHandle first = atlas().texture();
    layout.draw({}, {255, 255, 255, 255}, {});
    const std::vector<TextureHandle> drawn = drawnTextures(context());
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_NE(atlas().texture(), first) << "the atlas did not grow";
    EXPECT_EQ(drawn.front(), first);
    EXPECT_EQ(drawn.back(), atlas().texture()) << "the last line's quads belong to the grown atlas";
    context().endFrame();

    // The next frame builds every line again for the texture now in use.
    context().beginFrame({600, 400}, 1.0f);
    layout.draw({}, {255, 255, 255, 255}, {});
    EXPECT_EQ(drawnTextures(context()), std::vector<TextureHandle>(4, atlas().texture()));
    context().endFrame();
}

} // namespace
} // namespace quarn::gfx::gui
