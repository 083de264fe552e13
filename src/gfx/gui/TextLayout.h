#pragma once

#include "gfx/Color.h"
#include "gfx/Geometry.h"
#include "gfx/Handles.h"
#include "gfx/Math.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::gfx {
class FontAtlas;
class GpuRenderContext;
class RenderContext;
} // namespace quarn::gfx

namespace quarn::gfx::gui {

/** Where a caret stands: its top-left corner and its size. */
struct CaretRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    friend constexpr bool operator==(CaretRect, CaretRect) noexcept = default;
};

/** The text with each invalid UTF-8 sequence replaced by U+FFFD. */
[[nodiscard]] std::string repairUtf8(std::string_view text);

/** Which word boundaries `TextLayout::wordBounds` looks for. */
enum class WordBoundary : std::uint8_t {
    kWordStart = 0,     ///< a word character after a separator (space, tab, line feed, ASCII punctuation)
    kWordEnd = 1,       ///< a separator after a word character
    kCharacterClass = 2 ///< any change between whitespace, ASCII letters and digits, ASCII
                        ///< punctuation and all other characters
};

/** The text of a text editor, broken into lines of glyph quads: it keeps the UTF-8 text (always
    valid: invalid sequences become U+FFFD) under a maximum length in code points, lays it out
    lazily with the editor's font in device pixels (logical x the render context's pixel ratio),
    breaking lines at line feeds and, when wrapping, at spaces and tabs or anywhere, answers
    position questions and draws the visible lines and the selection.

    Positions are code-point indices (0 before the first, `length()` after the last); in
    single-line mode the text ends, for every question, at its first line feed. Coordinates of
    `hitTest`, `caretRect` and the lines are device pixels of the last layout; `contentSize` is in
    logical pixels. The glyph positions are exactly those the font atlas draws at.

    Lays out nothing and draws nothing without the library's render context, without a font or
    with a pixel ratio that is not positive. Message thread, like the context's recording; the
    context must outlive the layout's calls. */
class TextLayout {
public:
    static constexpr int kDefaultMaxLength = 65536;

    /** One laid-out line. */
    struct Line {
        Geometry glyphs;       ///< a white quad per code point (device pixels), built on first use
        int byteStart = 0;     ///< the line's bytes in the text; the end excludes the line feed,
        int byteEnd = 0;       ///< space or tab the line was broken at
        int startIndex = 0;    ///< code points; a caret may stand at the end index
        int endIndex = 0;
        float x = 0.0f;        ///< after alignment
        float y = 0.0f;        ///< the line's top
        float width = 0.0f;    ///< the advance of the line's text
        float height = 0.0f;   ///< the font's line height
        float baseline = 0.0f; ///< y + ascender
        bool hasGlyphs = false;
    };

    /** An empty text with the maximum length 65,536. Without a `GpuRenderContext` the layout
        keeps and edits its text but has no lines. */
    explicit TextLayout(RenderContext* context);
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;
    ~TextLayout();

    /** Replaces the text (invalid UTF-8 sequences become U+FFFD, then the maximum length cuts
        it); returns the new length. */
    int setText(std::string_view text);
    /** Replaces the code points [min(a, b), max(a, b)), limited to the length, by as many of the
        text's code points as the maximum length leaves room for (the text must be valid UTF-8);
        returns how many were inserted. */
    int replaceRange(std::string_view text, int a, int b);
    /** Stores max(maximum, 0) and cuts the text to it. */
    void setMaxLength(int maximum);

    /** Font 0 is the context's default font. */
    void setFont(FontIndex font);
    /** Logical pixels. */
    void setFontSize(float size);
    /** 0 left, 1 centre, 2 right; other values are left. */
    void setTextAlign(std::uint8_t align);
    /** 0 no wrapping, 1 at spaces and tabs, 2 anywhere; other values do not wrap. Single-line
        text never wraps. */
    void setWrapMode(std::uint8_t mode);
    /** Single-line text ends at its first line feed: the code points after it are kept but have
        no index until multi-line mode shows them again. */
    void setSingleLine(bool isSingleLine);
    /** The box in logical pixels; its width is the width text wraps and aligns in. */
    void setBoxSize(float width, float height);

    [[nodiscard]] std::string_view text() const noexcept { return m_text; }
    [[nodiscard]] int length() const noexcept { return m_length; }
    [[nodiscard]] int maxLength() const noexcept { return m_maxLength; }
    [[nodiscard]] std::uint8_t wrapMode() const noexcept { return m_wrapMode; }

    /** The laid-out text's width (its widest line) and height (the sum of its lines' heights) in
        logical pixels; (0, 0) without lines. Lays out first when needed, like every question
        below. */
    [[nodiscard]] Vec2 contentSize();
    /** The pixel ratio the lines are laid out at (the context's, when laying out now). */
    [[nodiscard]] float pixelRatio();
    /** The font's line height at the font size and the ratio of `pixelRatio()`, device pixels;
        0 without a font. */
    [[nodiscard]] float fontLineHeight() const;
    /** The lines, for tests and diagnostics. */
    [[nodiscard]] std::span<const Line> lines();

    /** The index whose caret stop is nearest to x on the line at y (the first line whose bottom
        is not above y, else the last); the smaller index on a tie. The length without lines. */
    [[nodiscard]] int hitTest(float x, float y);
    /** The caret rectangle of the index, of the given width, on the first line whose end index is
        not less than the index (else the last line), its x not below 0. Without lines: (0, 0,
        width, the font's line height), or all zero without a font. */
    [[nodiscard]] CaretRect caretRect(int index, float width);
    /** Start and end index of the index's line (looked up as by `caretRect`); (0, 0) without
        lines. */
    [[nodiscard]] std::pair<int, int> lineBounds(int index);
    /** The word around the index on its line: for `kWordStart` the start is the last word start
        before the index, for `kWordEnd` the end is the first word end after it; for
        `kCharacterClass` the run of one character class the index starts or lies in. Where no
        boundary is found, the line's start or end. (index, index) without lines. */
    [[nodiscard]] std::pair<int, int> wordBounds(int index, WordBoundary kind);
    /** The bytes of the code points between the two indices (either order, limited to the
        length). Valid until the text changes. */
    [[nodiscard]] std::string_view substring(int a, int b) const;

    /** The selection `draw` highlights (either order). */
    void setSelectionToDraw(int a, int b);
    /** Records the visible lines of the box scrolled by the offset (logical pixels), tinted with
        the text colour, then the selection's rectangles over them in the selection colour. Needs
        a frame; failures of the context's drawing are dropped. */
    void draw(Vec2 scroll, Color32 textColor, Color32 selectionColor);

private:
    struct Break;

    [[nodiscard]] bool wraps() const noexcept;
    [[nodiscard]] FontAtlas* atlas() const;
    /** Sets the atlas to the layout's size at the ratio, left and baseline aligned. */
    void prepareAtlas(FontAtlas& atlas, float ratio) const;
    void invalidate() noexcept;
    void recount();
    void applyMaxLength();
    /** Lays the text out when the lines are not valid; false when there are none. */
    bool layOut();
    [[nodiscard]] Break breakLine(FontAtlas& atlas, const char* start, const char* end, float maxWidth) const;
    void addLine(const Break& line, int byteStart, int startIndex, float y, float ascender, float lineHeight);
    void buildGlyphs(Line& line);
    void forgetGlyphs() noexcept;
    /** The x a caret at the index stands at on the line. */
    [[nodiscard]] float stop(Line& line, int index);
    [[nodiscard]] Line* lineOfIndex(int index);
    [[nodiscard]] std::size_t lineAtY(float y) const;
    [[nodiscard]] std::size_t byteOffset(int index) const;

    std::string m_text;
    std::vector<Line> m_lines;
    float m_contentWidth = 0.0f;
    float m_contentHeight = 0.0f;
    int m_length = 0;
    int m_maxLength = kDefaultMaxLength;
    GpuRenderContext* m_context = nullptr;
    FontIndex m_font = 0;
    float m_fontSize = 0.0f;
    std::uint8_t m_align = 0;
    std::uint8_t m_wrapMode = 0;
    float m_boxWidth = 0.0f;
    float m_boxHeight = 0.0f;
    TextureHandle m_atlasTexture = 0;
    float m_pixelRatio = 1.0f;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    Geometry m_selectionGeometry;
    bool m_isValid = false;
    bool m_isSingleLine = false;
};

} // namespace quarn::gfx::gui
