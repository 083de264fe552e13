#pragma once

#include "Rml/StyleTypes.h"
#include "Rml/Types.h"

#include <cstdint>
#include <span>
#include <string_view>

// Line breaking, apart from elements: text is split into words, spaces and forced breaks by the
// white-space rules, and a run of measured items is broken greedily into lines. The inline layout
// turns text nodes and inline boxes into those items and places what comes back.

namespace Rml::Detail {

/** How text treats white space. pre-wrap lays out as pre, pre-line as normal. */
enum class WhiteSpaceMode : std::uint8_t {
    kNormal, // collapse runs of white space, wrap at spaces
    kNowrap, // collapse, never wrap
    kPre,    // keep spaces, break at line feeds only
};
WhiteSpaceMode ToWhiteSpaceMode(Style::WhiteSpace white_space);

/** A piece of text: a word, one collapsed space, or a forced break (a line feed under pre). */
struct TextPiece {
    enum Kind : std::uint8_t { kWord, kSpace, kBreak };
    Kind kind = kWord;
    /** The word's text; a collapsed space is always " " (a view of a static string). */
    std::string_view text;
};

/** Appends the pieces of one text run. Collapsing modes turn each run of spaces, tabs and line
    feeds into one space, none when it follows a space: `after_space` carries that across the runs
    of one inline formatting context (start it true, so a line begins without one). pre keeps
    spaces and tabs inside its words and turns each line feed into a break. A no-break space is
    part of a word. */
void SplitText(std::string_view text, WhiteSpaceMode mode, bool& after_space, Vector<TextPiece>& pieces);

/** One measured item of an inline formatting context, in order. */
struct BreakItem {
    enum Kind : std::uint8_t {
        kContent, // a word or an atomic box
        kSpace,   // a collapsible space: dropped at the start and end of a line, not counted when fitting
        kEdge,    // the start or end of an inline box (its margin, border and padding)
    };
    Kind kind = kContent;
    float width = 0.f;
    /** Soft wrap opportunities (spaces in wrapping text, both sides of an atomic box there). */
    bool break_before = false;
    bool break_after = false;
    /** Ends its line (a `br`, a line feed under pre). */
    bool forced_break = false;
    /** Stays on the line of the item before it (the end edge of an inline box after a space). */
    bool sticks_to_previous = false;
    /** Set by BreakLines: a space dropped at a line's start or end. */
    bool dropped = false;
};

/** A line: the items [begin, end) and their width without dropped spaces. */
struct LineRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    float width = 0.f;
    /** Ended by a forced break. */
    bool forced = false;
};

/** Breaks the items into lines no wider than `available_width` where the opportunities allow: what
    lies between two opportunities moves to the next line as a whole, and is placed on a line of
    its own even when wider (an over-long word overflows). Marks dropped spaces. An empty run makes
    no line, nor does the end after a forced break. */
Vector<LineRange> BreakLines(std::span<BreakItem> items, float available_width);
/** The same into `lines` (emptied first), so a caller can keep its buffer. */
void BreakLines(std::span<BreakItem> items, float available_width, Vector<LineRange>& lines);

} // namespace Rml::Detail
