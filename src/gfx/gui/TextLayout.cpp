/*
 * Holds UTF-8 text, breaks it into lines, finds where carets, words and pointer positions fall,
 * and draws the result. Edits and settings that affect the lines discard them, and the next
 * question or draw rebuilds them through `layOut`. Callers count in code points while the text is
 * stored in bytes, so a line records both. Line geometry is in device pixels, the box and the
 * scroll offset in logical ones. Glyph quads are built per line when first needed and serve both
 * drawing and caret positions; they depend on the atlas texture, which `draw` watches.
 */
#include "gfx/gui/TextLayout.h"

#include "gfx/FontAtlas.h"
#include "gfx/GlyphIterator.h"
#include "gfx/GpuRenderContext.h"

#include <utf8.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace quarn::gfx::gui {

namespace {

// Quads are cached in this colour and take the context's colour when drawn, so a new text colour
// needs no rebuilt glyphs.
constexpr Color32 kWhite{255, 255, 255, 255};

enum class CharacterClass : std::uint8_t { kWhitespace, kAlphanumeric, kPunctuation, kOther };

// Only ASCII is told apart: accented letters and other scripts become `kOther`, which word moves
// treat like letters. The underscore counts as punctuation, so `foo_bar` holds two words.
CharacterClass classify(char32_t c) noexcept
{
    if (c == U' ' || c == U'\t' || c == U'\n')
        return CharacterClass::kWhitespace;
    if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
        return CharacterClass::kAlphanumeric;
    if ((c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') || (c >= U'{' && c <= U'~'))
        return CharacterClass::kPunctuation;
    return CharacterClass::kOther;
}

/** Separators of word moves: whitespace and ASCII punctuation. */
bool isSeparator(CharacterClass type) noexcept
{
    return type == CharacterClass::kWhitespace || type == CharacterClass::kPunctuation;
}

// `previous` lies just before the position and `current` just after it. In `a, b` the step from
// comma to space is no word start, both being separators, but it is a change of character class.
bool isBoundary(WordBoundary kind, CharacterClass previous, CharacterClass current) noexcept
{
    switch (kind) {
    case WordBoundary::kWordStart: return isSeparator(previous) && !isSeparator(current);
    case WordBoundary::kWordEnd: return !isSeparator(previous) && isSeparator(current);
    case WordBoundary::kCharacterClass: return previous != current;
    }
    return false;
}

/** Code points of valid UTF-8. */
std::int64_t countCodePoints(const char* begin, const char* end)
{
    return static_cast<std::int64_t>(utf8::unchecked::distance(begin, end));
}

/** Whether a line ends by skipping this byte (it belongs to neither line). */
bool isBreakCharacter(char byte) noexcept
{
    return byte == ' ' || byte == '\t' || byte == '\n';
}

} // namespace

// Establishes the rule that the stored text is valid UTF-8, which the unchecked decoding elsewhere
// relies on.
std::string repairUtf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(result), 0xFFFDu);
    return result;
}

/** Where a line ends: its end byte, its code points and its width (device pixels). */
struct TextLayout::Break {
    const char* end = nullptr;
    int count = 0;
    float width = 0.0f;
};

// The cast gives null for a null or different context. `atlas` then returns null too, so the text
// can be edited but is not laid out or drawn.
TextLayout::TextLayout(RenderContext* context) : m_context(dynamic_cast<GpuRenderContext*>(context)) {}

TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;
TextLayout::~TextLayout() = default;

// Text and settings.

int TextLayout::setText(std::string_view text)
{
    m_text = repairUtf8(text);
    recount();
    applyMaxLength();
    invalidate();
    return m_length;
}

// Erases before inserting, so the replaced text frees room under the maximum. Returns the code
// points inserted, which may be fewer than offered: with a maximum of 10, 8 left after the erase
// and 5 offered, 2 go in.
int TextLayout::replaceRange(std::string_view text, int a, int b)
{
    if (a == b && text.empty())
        return 0;
    std::string repairedText;
    if (!utf8::is_valid(text.begin(), text.end())) {
        repairedText = repairUtf8(text);
        text = repairedText;
    }
    const int end = std::clamp(std::max(a, b), 0, m_length);
    const int start = std::clamp(std::min(a, b), 0, end);
    const std::size_t startByte = byteOffset(start);
    m_text.erase(startByte, byteOffset(end) - startByte);
    recount();

    // Only as many code points as the maximum length leaves room for.
    const std::int64_t count = countCodePoints(text.data(), text.data() + text.size());
    const std::int64_t room = std::max<std::int64_t>(0, m_maxLength - static_cast<std::int64_t>(m_length));
    const auto inserted = static_cast<int>(std::min(count, room));
    const char* insertedEnd = text.data();
    // Moving by whole code points keeps the cut from splitting a multi-byte sequence.
    utf8::unchecked::advance(insertedEnd, inserted);
    m_text.insert(startByte, text.data(), static_cast<std::size_t>(insertedEnd - text.data()));
    recount();
    invalidate();
    return inserted;
}

void TextLayout::setMaxLength(int maximum)
{
    m_maxLength = std::max(maximum, 0);
    applyMaxLength();
}

void TextLayout::setFont(FontIndex font)
{
    if (font != m_font) {
        m_font = font;
        invalidate();
    }
}

void TextLayout::setFontSize(float size)
{
    if (size != m_fontSize) {
        m_fontSize = size;
        invalidate();
    }
}

void TextLayout::setTextAlign(std::uint8_t align)
{
    if (align != m_align) {
        m_align = align;
        invalidate();
    }
}

void TextLayout::setWrapMode(std::uint8_t mode)
{
    if (mode == m_wrapMode)
        return;
    m_wrapMode = mode;
    // Single-line text ignores the wrap mode, and a later switch to multi-line invalidates by
    // itself.
    if (!m_isSingleLine)
        invalidate();
}

void TextLayout::setSingleLine(bool isSingleLine)
{
    if (isSingleLine == m_isSingleLine)
        return;
    m_isSingleLine = isSingleLine;
    // The length ends at the first line feed only in single-line mode.
    recount();
    invalidate();
}

void TextLayout::setBoxSize(float width, float height)
{
    // The height moves no line; `draw` reads it to find the last visible one.
    m_boxHeight = height;
    if (width == m_boxWidth)
        return;
    m_boxWidth = width;
    // The width places lines only when they wrap or are not left aligned.
    if (wraps() || m_align == 1 || m_align == 2)
        invalidate();
}

bool TextLayout::wraps() const noexcept
{
    return !m_isSingleLine && (m_wrapMode == 1 || m_wrapMode == 2);
}

FontAtlas* TextLayout::atlas() const
{
    return m_context != nullptr ? m_context->getFontAtlas(m_font) : nullptr;
}

// The atlas holds these settings as state, so they are set again before its metrics are read, text
// is measured or quads are built.
void TextLayout::prepareAtlas(FontAtlas& atlas, float ratio) const
{
    atlas.setSize(m_fontSize * ratio);
    atlas.setColor(kWhite);
    atlas.setAlign(0, 2);
}

// Pointers from `lineOfIndex` and spans from `lines` dangle after this.
void TextLayout::invalidate() noexcept
{
    m_lines.clear();
    m_isValid = false;
}

// In single-line mode `ab`, a line feed and `cd` count as 2 code points, not 5, though all stay
// stored. Range edits clamp to this length and so cannot start in the hidden part.
void TextLayout::recount()
{
    const char* begin = m_text.data();
    const char* end = begin + m_text.size();
    if (m_isSingleLine)
        end = std::find(begin, end, '\n');
    m_length = static_cast<int>(std::min<std::int64_t>(countCodePoints(begin, end), std::numeric_limits<int>::max()));
}

void TextLayout::applyMaxLength()
{
    if (m_length <= m_maxLength)
        return;
    // What lies past the maximum goes, hidden text after a line feed included.
    m_text.resize(byteOffset(m_maxLength));
    recount();
    invalidate();
}

// Decodes from the start, so the cost grows with the index. An index past the end gives the size
// of the text.
std::size_t TextLayout::byteOffset(int index) const
{
    const char* position = m_text.data();
    const char* const end = position + m_text.size();
    for (int i = 0; i < index && position != end; ++i)
        utf8::unchecked::next(position);
    return static_cast<std::size_t>(position - m_text.data());
}

std::string_view TextLayout::substring(int a, int b) const
{
    const int start = std::clamp(std::min(a, b), 0, m_length);
    const int end = std::clamp(std::max(a, b), 0, m_length);
    if (start == end)
        return {};
    const std::size_t startByte = byteOffset(start);
    return std::string_view(m_text).substr(startByte, byteOffset(end) - startByte);
}

// Layout.

bool TextLayout::layOut()
{
    // Only success is remembered: after a failure each question tries again, so a font or ratio
    // that becomes usable later is picked up without an invalidation.
    if (m_isValid)
        return true;
    m_lines.clear();
    m_contentWidth = 0.0f;
    m_contentHeight = 0.0f;
    const float ratio = m_context != nullptr ? m_context->getPixelRatio() : 0.0f;
    if (!(ratio > 0.0f && std::isfinite(ratio)))
        return false;
    // Recorded before the checks below can fail, because `fontLineHeight` needs the current ratio
    // to give empty text a caret height.
    m_pixelRatio = ratio;
    if (m_boxWidth <= 0.0f && wraps())
        return false;
    FontAtlas* const font = atlas();
    if (m_text.empty() || font == nullptr)
        return false;

    prepareAtlas(*font, ratio);
    const FontMetrics metrics = font->vertMetrics();
    const float maxWidth = m_boxWidth * ratio;
    const char* const textBegin = m_text.data();
    const char* const textEnd = textBegin + m_text.size();
    const char* lineStart = textBegin;
    int index = 0;
    float penY = 0.0f;
    for (;;) {
        const char* const paragraphEnd = std::find(lineStart, textEnd, '\n');
        Break line;
        if (wraps()) {
            line = breakLine(*font, lineStart, paragraphEnd, maxWidth);
        } else {
            line.end = paragraphEnd;
            line.count = static_cast<int>(countCodePoints(lineStart, paragraphEnd));
            line.width = font->textBounds(0.0f, 0.0f, lineStart, paragraphEnd).advance;
        }
        addLine(line, static_cast<int>(lineStart - textBegin), index, penY, metrics.ascender, metrics.lineHeight);
        penY += metrics.lineHeight;
        // Tested before `*line.end` is read, since nothing may be read past the text. Multi-line
        // text that ends in a line feed goes round once more and gains an empty last line.
        if (line.end == textEnd)
            break;
        const char atBreak = *line.end;
        if (m_isSingleLine && atBreak == '\n')
            break;
        lineStart = line.end;
        index += line.count;
        if (isBreakCharacter(atBreak)) {
            ++lineStart;
            ++index;
        }
    }
    m_contentHeight = penY;
    m_isValid = true;
    return true;
}

TextLayout::Break TextLayout::breakLine(FontAtlas& atlas, const char* start, const char* end, float maxWidth) const
{
    // The paragraph is walked glyph by glyph: it fits when no glyph after the first reaches the
    // width (the pens only move right), so it is measured and broken in one walk.
    GlyphIterator glyphs(atlas, 0.0f, 0.0f, start, end);
    Break lastSpace;
    int count = 0;
    while (glyphs.next()) {
        const char32_t c = glyphs.codePoint();
        // Noted before the width test, so a space that itself overflows becomes the break. A
        // leading space can yield a line of no code points; `layOut` still advances by skipping
        // that space.
        if (m_wrapMode == 1 && (c == U' ' || c == U'\t'))
            lastSpace = {glyphs.codePointBegin(), count, glyphs.penBefore()};
        // With glyphs 10 wide and a width of 35, `ab cd` overflows at `c` (pen 40) and breaks at
        // the space: 2 code points, width 20. Exempting the first glyph guarantees progress in a
        // box narrower than one glyph.
        if (count > 0 && glyphs.penAfter() >= maxWidth) {
            if (lastSpace.end != nullptr)
                return lastSpace;
            // Without a space to fall back on, the line ends before the overflowing glyph, which
            // starts the next line.
            return {glyphs.codePointBegin(), count, glyphs.penBefore()};
        }
        ++count;
    }
    return {end, count, glyphs.penAfter()};
}

void TextLayout::addLine(const Break& line, int byteStart, int startIndex, float y, float ascender, float lineHeight)
{
    const float boxWidth = m_boxWidth * m_pixelRatio;
    Line& added = m_lines.emplace_back();
    added.byteStart = byteStart;
    added.byteEnd = static_cast<int>(line.end - m_text.data());
    added.startIndex = startIndex;
    added.endIndex = startIndex + line.count;
    // In a box 400 device pixels wide, a line of 100 starts at 150 when centred and at 300 when
    // right aligned. A line wider than the box starts at a negative x.
    added.x = m_align == 1 ? (boxWidth - line.width) * 0.5f : m_align == 2 ? boxWidth - line.width : 0.0f;
    added.y = y;
    added.width = line.width;
    added.height = lineHeight;
    added.baseline = y + ascender;
    m_contentWidth = std::max(m_contentWidth, line.width);
}

void TextLayout::buildGlyphs(Line& line)
{
    line.glyphs.vertices.clear();
    line.glyphs.indices.clear();
    FontAtlas* const font = atlas();
    if (font == nullptr)
        return;
    // Set before the width test, so an empty line counts as built and is not tried again on every
    // question.
    line.hasGlyphs = true;
    if (!(line.width > 0.0f))
        return;
    prepareAtlas(*font, m_pixelRatio);
    const char* const text = m_text.data();
    GlyphIterator glyphs(*font, line.x, line.baseline, text + line.byteStart, text + line.byteEnd);
    while (glyphs.next()) {
        const GlyphQuad& q = glyphs.quad();
        line.glyphs.appendQuad(q.x0, q.y0, q.s0, q.t0, q.x1, q.y1, q.s1, q.t1, kWhite);
    }
}

// Clears only the flags: breaks and widths stay, and `buildGlyphs` empties the old quads before
// refilling them.
void TextLayout::forgetGlyphs() noexcept
{
    for (Line& line : m_lines)
        line.hasGlyphs = false;
}

// The caret's x before the code point at `index`, read from the first of its quad's four vertices.
// On a line of indices 5 to 8, index 6 reads vertex 4, while index 8 has no quad and gives the
// line's right edge.
float TextLayout::stop(Line& line, int index)
{
    if (!line.hasGlyphs)
        buildGlyphs(line);
    const auto glyph = static_cast<std::size_t>(std::max(index - line.startIndex, 0));
    if (glyph < line.glyphs.vertices.size() / 4)
        return line.glyphs.vertices[glyph * 4].x;
    return line.x + line.width;
}

TextLayout::Line* TextLayout::lineOfIndex(int index)
{
    if (!layOut() || m_lines.empty())
        return nullptr;
    // An index shared by two lines finds the upper one, and an index past the text the last line.
    const auto found = std::partition_point(m_lines.begin(), m_lines.end(),
                                            [index](const Line& line) { return line.endIndex < index; });
    return found != m_lines.end() ? &*found : &m_lines.back();
}

// Needs at least one line, or the subtraction in the clamp wraps round. A y on the edge between
// two lines picks the upper; above or below the text it picks the first or last.
std::size_t TextLayout::lineAtY(float y) const
{
    const auto found = std::partition_point(m_lines.begin(), m_lines.end(),
                                            [y](const Line& line) { return line.y + line.height < y; });
    const auto index = static_cast<std::size_t>(found - m_lines.begin());
    return std::min(index, m_lines.size() - 1);
}

// Questions.

Vec2 TextLayout::contentSize()
{
    if (!layOut())
        return {};
    return {m_contentWidth / m_pixelRatio, m_contentHeight / m_pixelRatio};
}

float TextLayout::pixelRatio()
{
    (void)layOut();
    return m_pixelRatio;
}

float TextLayout::fontLineHeight() const
{
    FontAtlas* const font = atlas();
    if (font == nullptr)
        return 0.0f;
    prepareAtlas(*font, m_pixelRatio);
    return font->vertMetrics().lineHeight;
}

std::span<const TextLayout::Line> TextLayout::lines()
{
    (void)layOut();
    return m_lines;
}

int TextLayout::hitTest(float x, float y)
{
    if (!layOut() || m_lines.empty())
        return m_length;
    Line& line = m_lines[lineAtY(y)];
    int nearest = line.startIndex;
    float nearestDistance = std::abs(stop(line, nearest) - x);
    for (int index = line.startIndex + 1; index <= line.endIndex; ++index) {
        const float distance = std::abs(stop(line, index) - x);
        // Strictly less, so a point midway between two stops takes the lower index.
        if (distance < nearestDistance) {
            nearest = index;
            nearestDistance = distance;
        }
    }
    return nearest;
}

CaretRect TextLayout::caretRect(int index, float width)
{
    Line* const line = lineOfIndex(index);
    if (line == nullptr) {
        // Empty text has no lines but still gets a caret, at the origin and one font line high.
        const float lineHeight = fontLineHeight();
        return lineHeight > 0.0f ? CaretRect{0.0f, 0.0f, width, lineHeight} : CaretRect{};
    }
    // A line wider than the box can start left of it; the clamp keeps the caret at the edge.
    return {std::max(stop(*line, index), 0.0f), line->y, width, line->height};
}

std::pair<int, int> TextLayout::lineBounds(int index)
{
    const Line* const line = lineOfIndex(index);
    if (line == nullptr)
        return {0, 0};
    return {line->startIndex, line->endIndex};
}

std::pair<int, int> TextLayout::wordBounds(int index, WordBoundary kind)
{
    const Line* const line = lineOfIndex(index);
    if (line == nullptr)
        return {index, index};
    // Offsets from the index; the line's ends where no boundary is found.
    int start = line->startIndex - index;
    int end = line->endIndex - index;
    const char* position = m_text.data() + line->byteStart;
    const char* const lineEnd = m_text.data() + line->byteEnd;
    CharacterClass previous = CharacterClass::kOther;
    for (int offset = start; position != lineEnd; ++offset) {
        const CharacterClass current = classify(utf8::unchecked::next(position));
        // The line's first character has no predecessor, so it is not compared with the
        // placeholder class.
        if (offset != line->startIndex - index && isBoundary(kind, previous, current)) {
            // The last boundary before the index wins as start, the first after it as end. In `foo
            // bar`, index 4 gives 4 to 7 by character class, but 0 to 7 by word start, where a
            // boundary at the index itself is passed over so that a move gets away from it.
            if (offset < 0 || (offset == 0 && kind == WordBoundary::kCharacterClass)) {
                start = offset;
            } else if (offset > 0) {
                end = offset;
                break;
            }
        }
        previous = current;
    }
    return {index + start, index + end};
}

// Drawing.

void TextLayout::setSelectionToDraw(int a, int b)
{
    m_selectionStart = std::min(a, b);
    m_selectionEnd = std::max(a, b);
}

void TextLayout::draw(Vec2 scroll, Color32 textColor, Color32 selectionColor)
{
    FontAtlas* const font = atlas();
    if (font == nullptr)
        return;
    const float ratio = m_context->getPixelRatio();
    // A valid layout keeps the ratio it was made with, so a change is caught here. A new ratio
    // needs new lines, a new texture only new quads.
    if (ratio != m_pixelRatio)
        invalidate();
    else if (font->texture() != m_atlasTexture)
        forgetGlyphs();
    if (!layOut() || m_lines.empty())
        return;
    // No quads of an older texture remain here: a fresh layout has none yet, and a kept one lost
    // them above if the texture had changed.
    m_atlasTexture = font->texture();

    m_context->pushState();
    m_context->translate({-scroll.x, -scroll.y});
    m_context->setColor(toColor(textColor));
    const float left = scroll.x * ratio;
    const float right = (scroll.x + m_boxWidth) * ratio;
    const std::size_t first = lineAtY(scroll.y * ratio);
    const std::size_t last = lineAtY((scroll.y + m_boxHeight) * ratio);
    m_selectionGeometry.vertices.clear();
    m_selectionGeometry.indices.clear();
    for (std::size_t i = first; i <= last; ++i) {
        Line& line = m_lines[i];
        if (line.x > right || line.x + line.width < left)
            continue;
        if (!line.hasGlyphs)
            buildGlyphs(line);
        if (font->texture() != m_atlasTexture) {
            // Building grew the atlas: quads built before point into the old texture's layout.
            // The lines drawn so far sample the old texture, which holds what they need.
            forgetGlyphs();
            m_atlasTexture = font->texture();
            buildGlyphs(line);
        }
        if (!line.glyphs.indices.empty())
            (void)m_context->drawPixelGeometry(line.glyphs.view(), m_atlasTexture);

        // Touching an end is enough, so a selection that starts at a line's end can still mark its
        // break.
        if (m_selectionStart == m_selectionEnd || m_selectionStart > line.endIndex || m_selectionEnd < line.startIndex)
            continue;
        float x0 = m_selectionStart < line.startIndex ? line.x : stop(line, m_selectionStart);
        float x1 = m_selectionEnd > line.endIndex ? line.x + line.width : stop(line, m_selectionEnd);
        if (x0 == x1) {
            // A selected line break shows as a bar of 2 logical pixels.
            x0 -= ratio;
            x1 += ratio;
        }
        m_selectionGeometry.appendRect({x0, line.y}, {x1, line.y + line.height}, kWhite);
    }
    if (!m_selectionGeometry.indices.empty()) {
        // The rectangles of all lines go out in one draw after the text, so the selection colour
        // lies over the glyphs.
        m_context->setColor(toColor(selectionColor));
        (void)m_context->drawPixelGeometry(m_selectionGeometry.view(), 0);
    }
    m_context->popState();
}

} // namespace quarn::gfx::gui
