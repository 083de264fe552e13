/*
 * Tests the two steps that turn text into lines, and the fixed metrics that layout tests rely on.
 * SplitText cuts a string into words, spaces and breaks, carrying over from run to run whether the
 * last thing seen was a space. BreakLines then takes items that have only widths and break flags,
 * returns index ranges and marks the spaces it drops. The two Describe helpers write the results
 * as short strings, so each case is one row of a table.
 */
#include "text/FontEngineFixed.h"
#include "text/LineBreaker.h"

#include <gtest/gtest.h>

#include <limits>

namespace Rml::Detail {
namespace {

/** Pieces written compactly: words as they are, a space as "_", a break as "|". */
String Describe(const Vector<TextPiece>& pieces)
{
    // Pieces are separated by one blank, so blanks inside a preserved word show as extra ones: "
    // a  b" is a single word here, not three pieces.
    String described;
    for (const TextPiece& piece : pieces) {
        if (!described.empty())
            described += ' ';
        described += piece.kind == TextPiece::kWord ? String(piece.text) : piece.kind == TextPiece::kSpace ? "_" : "|";
    }
    return described;
}

TEST(SplitText, FollowsTheWhiteSpaceRules)
{
    // `after_space` goes into SplitText and `after_space_then` is what it must hold afterwards.
    // This is how white space collapses across the border between two runs.
    struct Case {
        const char* text;
        WhiteSpaceMode mode;
        bool after_space;
        const char* pieces;
        bool after_space_then;
    };
    // In the first row the leading blanks vanish because a space came before, " \t\n " shrinks to
    // one "_", and the trailing blanks leave one "_" and the state true. The preserved row shows
    // that "\r\n" is one break and an empty line gives two breaks in a row. Empty text leaves the
    // state as it was.
    const Case cases[] = {
        {"  a \t\n b  ", WhiteSpaceMode::kNormal, true, "a _ b _", true},
        {" a", WhiteSpaceMode::kNormal, false, "_ a", false}, // a space after a word of the run before
        {" a", WhiteSpaceMode::kNormal, true, "a", false},    // ... and none after a space
        {"a\xC2\xA0" "b c", WhiteSpaceMode::kNowrap, true, "a\xC2\xA0" "b _ c", false}, // no-break space is a letter
        {"  a  b\n\nc\r\nd\n", WhiteSpaceMode::kPre, true, "  a  b | | c | d |", false},
        {"", WhiteSpaceMode::kNormal, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Vector<TextPiece> pieces;
        // A copy, because SplitText writes the new state back through it.
        bool after_space = c.after_space;
        SplitText(c.text, c.mode, after_space, pieces);
        EXPECT_EQ(Describe(pieces), c.pieces);
        EXPECT_EQ(after_space, c.after_space_then);
    }
    EXPECT_EQ(ToWhiteSpaceMode(Style::WhiteSpace::Prewrap), WhiteSpaceMode::kPre);
    EXPECT_EQ(ToWhiteSpaceMode(Style::WhiteSpace::Preline), WhiteSpaceMode::kNormal);
}

BreakItem Word(float width)
{
    return {.kind = BreakItem::kContent, .width = width};
}

// `wraps` set to false makes a space that takes up room but offers no place to break, as in nowrap
// text.
BreakItem Space(float width = 1.f, bool wraps = true)
{
    return {.kind = BreakItem::kSpace, .width = width, .break_after = wraps};
}

/** Lines as "[begin,end) width", dropped items as "-i". */
String Describe(const Vector<LineRange>& lines, const Vector<BreakItem>& items)
{
    String described;
    // Widths are cut to whole numbers, which loses nothing as the cases use whole widths.
    for (const LineRange& line : lines) {
        described += "[" + std::to_string(line.begin) + "," + std::to_string(line.end) + ") "
                     + std::to_string(int(line.width)) + (line.forced ? " forced" : "") + "; ";
    }
    // Dropped items follow all the lines with nothing between them: "-1-3" means items 1 and 3.
    // They still lie inside the ranges, so the ranges cover the items without gaps.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].dropped)
            described += "-" + std::to_string(i);
    }
    return described;
}

TEST(BreakLines, BreaksGreedilyAtOpportunities)
{
    const BreakItem open{.kind = BreakItem::kEdge, .width = 2.f};
    // Sticking to the previous item means no line may start with a closing edge, even right after
    // a space that wraps.
    const BreakItem close{.kind = BreakItem::kEdge, .width = 2.f, .sticks_to_previous = true};
    const BreakItem forced{.kind = BreakItem::kEdge, .forced_break = true};
    BreakItem atomic = Word(4.f);
    atomic.break_before = atomic.break_after = true;
    struct Case {
        const char* name;
        Vector<BreakItem> items;
        float available;
        const char* lines;
    };
    // In the row "edges go with their text", the second line is 2 + 3 + 2 = 7 wide although 6 are
    // available, because nothing between the two edges allows a break. In the row after it the
    // first line is 3 + 2 = 5: the dropped space adds no width even with an edge behind it. The
    // atomic box ends its line without any space, as 3 + 4 fits into 8 and another 3 does not.
    const Case cases[] = {
        {"fits on one line", {Word(3), Space(), Word(3)}, 7, "[0,3) 7; "},
        // The trailing space hangs: "aaa bbb " fits 7 and the space is dropped at the line's end.
        {"wraps at the space, which is dropped", {Word(3), Space(), Word(3), Space(), Word(3)}, 7,
         "[0,4) 7; [4,5) 3; -3"},
        {"an over-long word overflows its own line", {Word(2), Space(), Word(20), Space(), Word(2)}, 10,
         "[0,2) 2; [2,4) 20; [4,5) 2; -1-3"},
        {"nowrap spaces are no opportunity", {Word(3), Space(1, false), Word(3), Space(1, false), Word(3)}, 7,
         "[0,5) 11; "},
        {"a forced break ends the line and drops the space before it", {Word(3), Space(), forced, Space(), Word(3)}, 50,
         "[0,3) 3 forced; [3,5) 3; -1-3"},
        {"a final forced break makes no empty line", {Word(3), forced}, 50, "[0,2) 3 forced; "},
        {"two forced breaks make an empty line", {Word(3), forced, forced, Word(1)}, 50,
         "[0,2) 3 forced; [2,3) 0 forced; [3,4) 1; "},
        // The end edge after a space stays on the line of the text before it; the start edge goes
        // with the word after it.
        {"edges go with their text", {Word(3), Space(), open, Word(3), close, Space(), Word(3)}, 6,
         "[0,2) 3; [2,6) 7; [6,7) 3; -1-5"},
        {"a close edge after a wrapping space sticks", {Word(3), Space(), close, Word(3)}, 6, "[0,3) 5; [3,4) 3; -1"},
        {"atomic boxes break on both sides", {Word(3), atomic, Word(3)}, 8, "[0,2) 7; [2,3) 3; "},
        {"nothing makes no line", {}, 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector<BreakItem> items = c.items;
        // BreakLines sets the dropped flags in `items` itself. Describe gets the same vector by
        // reference and reads it only after that call has finished, so it sees the new flags.
        EXPECT_EQ(Describe(BreakLines(items, c.available), items), c.lines);
    }
}

TEST(BreakLines, MeasuresIntrinsicWidthsAtZeroAndInfiniteWidth)
{
    Vector<BreakItem> items = {Word(3), Space(), Word(5), Space(), Word(2)};
    // With no room every space breaks, so the widest line is the longest word, 5.
    float widest = 0.f;
    for (const LineRange& line : BreakLines(items, 0.f))
        widest = std::max(widest, line.width);
    EXPECT_EQ(widest, 5.f);
    // Uses the items again after the spaces were dropped above. The result 3 + 1 + 5 + 1 + 2 = 12
    // counts both spaces, so flags left by an earlier pass must not affect a new one.
    const Vector<LineRange> one = BreakLines(items, std::numeric_limits<float>::infinity());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].width, 12.f);
}

TEST(FixedMetricsFontEngine, GivesHalfAnEmPerCodePoint)
{
    FixedMetricsFontEngine fonts;
    // The family name plays no part in the handle, but the size does.
    const FontFaceHandle face = fonts.GetFontFaceHandle("Any", Style::FontStyle::Normal, Style::FontWeight::Bold, 20.f);
    EXPECT_NE(face, 0u);
    EXPECT_EQ(fonts.GetFontFaceHandle("Other", Style::FontStyle::Normal, Style::FontWeight::Bold, 20.f), face);
    EXPECT_NE(fonts.GetFontFaceHandle("Any", Style::FontStyle::Normal, Style::FontWeight::Bold, 10.f), face);
    EXPECT_EQ(fonts.GetStringWidth(face, "a\xC3\xA9 z"), 40.f); // four code points
    const FontMetrics metrics = fonts.GetFontMetrics(face);
    // Ascent and descent add up to the size, 16 + 4 = 20. The invalid handle 0 below gives zero
    // metrics.
    EXPECT_EQ(metrics.ascent, 16.f);
    EXPECT_EQ(metrics.descent, 4.f);
    EXPECT_EQ(fonts.GetFontMetrics(0).ascent, 0.f);
}

} // namespace
} // namespace Rml::Detail
