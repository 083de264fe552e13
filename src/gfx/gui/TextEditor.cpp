/*
 * Turns keys, mouse input and inserted text into edits of one text layout, and draws the result
 * with its selection and caret. The public methods work on one shared Impl, which holds the text
 * layout, the caret, the selection and the undo history. Text changes run through edit(), which
 * applies a record and, with undo on, keeps the inverse. Methods that can move the selection note
 * it first, change the state, bring the indexes back into range, and call notify() last, so
 * callbacks see finished state. Pointer positions and sizes come in box units, while the layout's
 * positions are device pixels, so the pixel ratio is applied between them.
 */
#include "gfx/gui/TextEditor.h"

#include "gfx/GpuRenderContext.h"
#include "gfx/Path.h"

#include <utf8.h>

#include <algorithm>
#include <limits>
#include <list>
#include <string>

namespace quarn::gfx::gui {

namespace {

/** One step of the undo history: a whole-text record replaces the text, a range record the code
    points [start, end) (start <= end). Applying one yields the record that undoes it. */
struct UndoRecord {
    std::string text;
    int start = 0;
    // For a whole-text record apply() does not read the range, but stepHistory() may place the
    // caret at `end`, so inverses store the text length there.
    int end = 0;
    bool isWholeText = false;
};

/** Drops control characters: code points below 32 and 127, a line feed only in single-line
    mode. Bytes of valid UTF-8 below 128 are always whole code points. */
std::string withoutControlCharacters(std::string_view text, bool isMultiLine)
{
    // "a\r\nb" becomes "a\nb" in multi-line mode and "ab" in single-line mode; tabs are dropped in
    // both.
    std::string result;
    result.reserve(text.size());
    for (const char byte : text) {
        // Plain char may be signed; without the cast, bytes from 128 up could turn negative, fail
        // the test against 32 and be lost from multi-byte characters.
        const auto value = static_cast<unsigned char>(byte);
        if ((value >= 32 && value != 127) || (value == '\n' && isMultiLine))
            result += byte;
    }
    return result;
}

/** The number of lines a page holds: int(box height / line height), 0 without a line height. */
int linesPerPage(float boxHeight, float lineHeight)
{
    // Written as a negated comparison so that NaN also gives 0; the same form is used for the
    // quotient below.
    if (!(lineHeight > 0.0f))
        return 0;
    const float lines = boxHeight / lineHeight;
    if (!(lines > 0.0f))
        return 0;
    // Converting a float beyond the int range is undefined, so the limit is tested before the
    // cast. A box of 100 with lines of 16 gives 6.25, so 6 lines.
    return lines < static_cast<float>(std::numeric_limits<int>::max()) ? static_cast<int>(lines)
                                                                       : std::numeric_limits<int>::max();
}

} // namespace

// The editor's state and the operations the public methods share. Caret and selection are code
// point indexes between 0 and the text length; steps may leave that range briefly, and clamp()
// restores it before callbacks run.
struct TextEditor::Impl {
    // The cast gives null when the context is of another kind; mouse handling and drawing then
    // return at once, while text and key handling still run on the layout.
    explicit Impl(RenderContext* renderContext)
        : layout(renderContext), context(dynamic_cast<GpuRenderContext*>(renderContext))
    {
    }

    using Selection = std::pair<int, int>;

    // The pair keeps its direction: a drag from 5 back to 2 gives (5, 2). Code that needs an
    // ordered range takes low() and high().
    [[nodiscard]] Selection selection() const { return {selectionStart, selectionEnd}; }
    [[nodiscard]] int low() const { return std::min(selectionStart, selectionEnd); }
    [[nodiscard]] int high() const { return std::max(selectionStart, selectionEnd); }

    // Needed after the text may have shrunk and after steps that move an index without a bounds
    // check, such as an arrow key at the end of the text.
    void clamp()
    {
        const int length = layout.length();
        caret = std::clamp(caret, 0, length);
        selectionStart = std::clamp(selectionStart, 0, length);
        selectionEnd = std::clamp(selectionEnd, 0, length);
    }

    /** The selection collapses at the caret. */
    void collapse()
    {
        clamp();
        selectionStart = selectionEnd = caret;
    }

    /** After a caret move: Shift extends the selection from its anchor to the caret. */
    void extendOrCollapse(bool shift)
    {
        clamp();
        // With the caret moved from 3 to 4, Shift turns the selection (3, 3) into (3, 4); the
        // anchor in selectionStart stays until something collapses the selection.
        if (shift)
            selectionEnd = caret;
        else
            collapse();
    }

    /** Runs the callbacks an operation owes, once its state is complete. The callbacks are
        copied first: they may replace themselves. */
    void notify(Selection before, bool textChanged) const
    {
        // The selection callback runs before the text callback. onTextChanged is read after the
        // first one returns, so the editor must outlive that call, and a callback set during it is
        // the one that runs.
        if (selection() != before && onSelectionChanged) {
            const auto callback = onSelectionChanged;
            callback();
        }
        if (textChanged && onTextChanged) {
            const auto callback = onTextChanged;
            callback();
        }
    }

    // A style other than the two known ones matches no modifier, which leaves select all, undo and
    // redo without a key.
    [[nodiscard]] bool hasCommandModifier(Modifiers modifiers) const
    {
        switch (shortcutStyle) {
        case kCtrlStyle: return (modifiers & kCtrl) != 0;
        case kMetaStyle: return (modifiers & kMeta) != 0;
        default: return false;
        }
    }

    [[nodiscard]] bool hasWordModifier(Modifiers modifiers) const
    {
        // Every style but kCtrlStyle takes Alt for word moves, unknown ones included.
        return (modifiers & (shortcutStyle == kCtrlStyle ? kCtrl : kAlt)) != 0;
    }

    /** The index under a point of the box. */
    [[nodiscard]] int hitPosition(Vec2 position)
    {
        // Scroll is in box units, so it is added before scaling: point (10, 5) with scroll (0, 20)
        // at ratio 2 is tested at (20, 50).
        const float ratio = layout.pixelRatio();
        return layout.hitTest((position.x + scroll.x) * ratio, (position.y + scroll.y) * ratio);
    }

    // Editing and undo.

    UndoRecord apply(const UndoRecord& record)
    {
        if (record.isWholeText) {
            // The old text is copied before setText() replaces it, since the copy becomes the
            // inverse.
            std::string previous(layout.text());
            const int length = layout.setText(record.text);
            return {std::move(previous), 0, length, true};
        }
        // A record made before the length shrank (a new maximum, single-line mode) applies to
        // what is left of its range.
        const int end = std::clamp(record.end, 0, layout.length());
        // Clamping to `end` keeps the range ordered: with 3 code points left, a record for [5, 8)
        // becomes an insertion at 3.
        const int start = std::clamp(record.start, 0, end);
        std::string removed(layout.substring(start, end));
        const int inserted = layout.replaceRange(record.text, start, end);
        // The inverse covers what was put in, not what was taken out. Replacing [1, 3) of "abcd"
        // with "X" gives "aXd" and the inverse {"bc", 1, 2}, which restores "abcd".
        return {std::move(removed), start, start + inserted, false};
    }

    /** Whether applying the record would leave the text as it is. */
    [[nodiscard]] bool changesNothing(const UndoRecord& record) const
    {
        if (record.isWholeText)
            return record.text == layout.text();
        const int end = std::clamp(record.end, 0, layout.length());
        const int start = std::clamp(record.start, 0, end);
        // An empty range changes nothing if there is no text to insert or the layout is already
        // full. A non-empty range counts as a change even when the new text equals the old.
        return start == end && (record.text.empty() || layout.length() >= layout.maxLength());
    }

    /** Applies the record; with undo on, its inverse joins the history. Returns the number of
        code points inserted. */
    int edit(const UndoRecord& record)
    {
        // With undo off the inverse serves for the count alone and is then dropped.
        if (!isUndoEnabled) {
            const UndoRecord inverse = apply(record);
            return inverse.end - inverse.start;
        }
        // An edit that changes nothing is no step: it would cost an undo and drop the redos.
        if (changesNothing(record))
            return 0;
        // A new edit makes the undone steps unreachable, so they go before it is applied. Each
        // size is subtracted while its record still exists.
        while (position != history.end()) {
            undoBytes -= position->text.size();
            position = history.erase(position);
        }
        UndoRecord inverse = apply(record);
        const int inserted = inverse.end - inverse.start;
        // The size must be read before the record is moved into the list. Inserting without a
        // selection removes no text and so adds 0 bytes here.
        undoBytes += inverse.text.size();
        history.push_back(std::move(inverse));
        // The oldest steps go first; a step larger than the budget empties the history.
        while (undoBytes > static_cast<std::size_t>(undoBudget) && !history.empty()) {
            // With a budget of 128, steps of 100 and 40 bytes total 140, so the older one goes and
            // 40 remain.
            undoBytes -= history.front().text.size();
            history.pop_front();
        }
        position = history.end();
        return inserted;
    }

    int replace(int start, int end, std::string_view text)
    {
        return edit(UndoRecord{std::string(text), start, end, false});
    }

    // Swaps a record for its inverse in place, so one list serves both undo and redo. The byte
    // total follows the exchange, but the budget is not enforced until the next edit.
    void replaceWithInverse(UndoRecord& record)
    {
        UndoRecord inverse = apply(record);
        undoBytes = undoBytes - record.text.size() + inverse.text.size();
        record = std::move(inverse);
    }

    /** One step back or forward; false when there is none. */
    bool stepHistory(bool isRedo)
    {
        // Records before `position` can be undone, those from it on redone. Redo applies and then
        // advances, undo steps back and then applies, so the dividing point stays right: after one
        // undo of three steps, the third is the next to redo.
        if (isRedo) {
            if (position == history.end())
                return false;
            replaceWithInverse(*position);
            ++position;
        } else {
            if (position == history.begin())
                return false;
            --position;
            replaceWithInverse(*position);
        }
        if (!history.empty())
            caret = position != history.end() ? position->end : history.back().end;
        collapse();
        preferredColumn = -1.0f;
        return true;
    }

    void clearHistory()
    {
        history.clear();
        // Clearing the list invalidates an iterator to any of its records, so the position has to
        // be set anew.
        position = history.end();
        undoBytes = 0;
    }

    /** Replaces the selection; returns whether the text changed. */
    bool insert(std::string_view text)
    {
        // Invalid UTF-8 is refused as a whole, unlike in setText(), which repairs it. The check
        // comes before the filter, which relies on valid input.
        if (!isEditable || !utf8::is_valid(text.begin(), text.end()))
            return false;
        const std::string filtered = withoutControlCharacters(text, isMultiLine);
        const int start = low();
        const int end = high();
        const int inserted = replace(start, end, filtered);
        // The count comes from the layout, as the maximum length may let in less than was given.
        // Putting "ey" over [1, 4) of "hello" gives "heyo" with the caret at 3.
        caret = start + inserted;
        collapse();
        preferredColumn = -1.0f;
        // Replacing a selection counts as a change even if the filter left nothing to insert,
        // since the selected text is gone.
        return start != end || inserted > 0;
    }

    // Caret moves.

    void moveHorizontally(bool isRight, Modifiers modifiers)
    {
        const bool shift = (modifiers & kShift) != 0;
        // A word move starts from the caret even when there is a selection; the step of giving up
        // the selection first belongs to plain arrows.
        if (hasWordModifier(modifiers)) {
            caret = isRight ? layout.wordBounds(caret, WordBoundary::kWordEnd).second
                            : layout.wordBounds(caret, WordBoundary::kWordStart).first;
        } else {
            // Without Shift an arrow first gives up the selection at its end on that side.
            const int end = isRight ? high() : low();
            // With 2 to 5 selected and the caret at 2, Right goes to 5 and stops. With the caret
            // already at 5 the test fails, and Right moves on to 6.
            if (!shift && (isRight ? end > caret : end < caret)) {
                caret = end;
                collapse();
                preferredColumn = -1.0f;
                return;
            }
            // This may step to -1 or past the end; extendOrCollapse() clamps it.
            caret += isRight ? 1 : -1;
        }
        extendOrCollapse(shift);
        preferredColumn = -1.0f;
    }

    /** Moves by lines through the layout at the preferred column, which stays set. */
    void moveVertically(int lines, bool shift)
    {
        const CaretRect rect = layout.caretRect(caret, 0.0f);
        // The column is taken once and kept over a run of vertical moves, so passing through a
        // short line does not lose it. Other moves and edits set it negative to end the run.
        if (preferredColumn < 0.0f)
            preferredColumn = rect.x;
        // Aims at the middle of the target line, taking lines to be as high as the caret's: from y
        // 40 with height 20, one line down tests y 70, the middle of 60 to 80.
        caret = layout.hitTest(preferredColumn, rect.y + rect.height * 0.5f + static_cast<float>(lines) * rect.height);
        extendOrCollapse(shift);
    }

    /** Deletes the selection, else the code point before or after the caret; false when there
        is none. */
    bool deleteBackwardOrForward(bool isBackward)
    {
        preferredColumn = -1.0f;
        int start = 0;
        int end = 0;
        if (selectionStart == selectionEnd) {
            if (isBackward ? caret == 0 : caret == layout.length())
                return false;
            // Stepping back first lets both directions remove [caret, caret + 1): at caret 3,
            // Backspace removes [2, 3) and Delete [3, 4). A letter with a separate combining mark
            // takes two presses.
            if (isBackward)
                --caret;
            start = caret;
            end = caret + 1;
        } else {
            start = low();
            end = high();
            caret = start;
            clamp();
        }
        (void)replace(start, end, {});
        collapse();
        return true;
    }

    TextLayout layout;
    // Null when the given context is not a GpuRenderContext.
    GpuRenderContext* context;
    Color textColor{1.0f, 1.0f, 1.0f, 1.0f};
    Color caretColor{1.0f, 1.0f, 1.0f, 1.0f};
    Color selectionColor{0.5f, 0.5f, 0.5f, 0.25f};
    float caretWidth = 1.0f;
    int caret = 0;
    int selectionStart = 0; ///< the anchor
    int selectionEnd = 0;   ///< the active end
    float preferredColumn = 0.0f; ///< device pixels; negative: none
    int shortcutStyle = kCtrlStyle;
    bool isMultiLine = true;
    bool isEditable = true;
    float boxWidth = 0.0f;
    float boxHeight = 0.0f;
    // In box units; hit tests add it and drawing subtracts it, both times scaled by the pixel
    // ratio.
    Vec2 scroll;
    Path clipPath;
    Path caretPath;
    std::function<void()> onSelectionChanged;
    std::function<void()> onTextChanged;
    std::list<UndoRecord> history;
    // Must be declared after `history`, because members are initialized in declaration order and
    // this one reads the list.
    std::list<UndoRecord>::iterator position = history.end(); ///< end: nothing undone
    // In bytes of record text, not in steps.
    int undoBudget = 128;
    std::size_t undoBytes = 0; ///< the text sizes of all records
    bool isUndoEnabled = false;
};

TextEditor::TextEditor(RenderContext* context) : m_impl(std::make_unique<Impl>(context)) {}

// Defined where Impl is a complete type, as destroying it through a smart pointer in the class
// needs.
TextEditor::~TextEditor() = default;

// Text and settings.

void TextEditor::setText(std::string_view text)
{
    Impl& d = *m_impl;
    const auto before = d.selection();
    // Repair comes before the filter, which expects valid UTF-8. The edit does not depend on
    // isEditable, and with undo on it can be undone like typed text.
    std::string filtered = withoutControlCharacters(repairUtf8(text), d.isMultiLine);
    (void)d.edit(UndoRecord{std::move(filtered), 0, 0, true});
    d.collapse();
    d.preferredColumn = -1.0f;
    d.notify(before, true);
}

std::string_view TextEditor::getText() const
{
    return m_impl->layout.text();
}

void TextEditor::setMaxLength(int maximum)
{
    Impl& d = *m_impl;
    const auto before = d.selection();
    d.layout.setMaxLength(maximum);
    // A lower maximum may have shortened the text; the selection is pulled into range rather than
    // collapsed.
    d.clamp();
    d.notify(before, false);
}

bool TextEditor::setMaxUndo(int bytes)
{
    Impl& d = *m_impl;
    // Zero and negative sizes both turn undo off. A different budget, larger or smaller, drops the
    // history, while passing the current one again keeps it. The history is therefore empty
    // whenever undo is off.
    const int budget = std::max(bytes, 0);
    if (budget != d.undoBudget) {
        d.undoBudget = budget;
        d.clearHistory();
    }
    d.isUndoEnabled = bytes > 0;
    return d.isUndoEnabled;
}

void TextEditor::clearUndoHistory()
{
    m_impl->clearHistory();
}

void TextEditor::setWrapMode(int mode)
{
    // Modes outside 0 to 2 fall back to 0, before the cast could wrap them into another value.
    m_impl->layout.setWrapMode(mode >= 0 && mode <= 2 ? static_cast<std::uint8_t>(mode) : 0);
}

int TextEditor::getWrapMode() const
{
    return m_impl->layout.wrapMode();
}

void TextEditor::setMultiLine(bool isMultiLine)
{
    Impl& d = *m_impl;
    // Setting the current mode again must not collapse the selection.
    if (isMultiLine == d.isMultiLine)
        return;
    const auto before = d.selection();
    d.isMultiLine = isMultiLine;
    d.layout.setSingleLine(!isMultiLine);
    d.collapse();
    d.preferredColumn = -1.0f;
    d.notify(before, false);
}

void TextEditor::setEditable(bool isEditable)
{
    // Read-only stops typing, deletion and the caret keys; selecting by mouse or with select all,
    // and setText(), still work.
    m_impl->isEditable = isEditable;
}

bool TextEditor::isEditable() const
{
    return m_impl->isEditable;
}

void TextEditor::setShortcutStyle(int style)
{
    m_impl->shortcutStyle = style;
}

int TextEditor::getShortcutStyle() const
{
    return m_impl->shortcutStyle;
}

void TextEditor::setCaretColor(const Color& color)
{
    m_impl->caretColor = color;
}

void TextEditor::setSelectionColor(const Color& color)
{
    m_impl->selectionColor = color;
}

void TextEditor::setTextColor(const Color& color)
{
    m_impl->textColor = color;
}

void TextEditor::setFont(FontIndex font)
{
    m_impl->layout.setFont(font);
}

void TextEditor::setFontSize(float size)
{
    m_impl->layout.setFontSize(size);
}

void TextEditor::setTextAlign(int align)
{
    // Alignments outside 0 to 2 become 0.
    m_impl->layout.setTextAlign(align >= 0 && align <= 2 ? static_cast<std::uint8_t>(align) : 0);
}

void TextEditor::setSize(float width, float height, float caretWidth)
{
    Impl& d = *m_impl;
    d.boxWidth = width;
    d.boxHeight = height;
    d.caretWidth = caretWidth;
    d.layout.setBoxSize(width, height);
    d.clipPath.clear();
    d.clipPath.moveTo({0.0f, 0.0f});
    // The clip is wider than the box by the caret, so a caret at the right edge stays visible:
    // width 100 and caret 2 clip at 102.
    d.clipPath.lineTo({width + caretWidth, 0.0f});
    d.clipPath.lineTo({width + caretWidth, height});
    d.clipPath.lineTo({0.0f, height});
    d.clipPath.close();
}

void TextEditor::setScrollOffset(float x, float y)
{
    m_impl->scroll = {x, y};
}

void TextEditor::setOnSelectionChanged(std::function<void()> callback)
{
    m_impl->onSelectionChanged = std::move(callback);
}

void TextEditor::setOnTextChanged(std::function<void()> callback)
{
    m_impl->onTextChanged = std::move(callback);
}

// Caret and selection.

int TextEditor::getCursorIndex() const
{
    return m_impl->caret;
}

void TextEditor::setCursorIndex(int index)
{
    Impl& d = *m_impl;
    const auto before = d.selection();
    d.preferredColumn = -1.0f;
    // Any index may be passed, as collapse() clamps it: in a text of 4 code points, 10 becomes 4
    // and -1 becomes 0.
    d.caret = index;
    d.collapse();
    d.notify(before, false);
}

std::pair<int, int> TextEditor::getSelection() const
{
    return m_impl->selection();
}

std::string_view TextEditor::getSelectedText() const
{
    return m_impl->layout.substring(m_impl->selectionStart, m_impl->selectionEnd);
}

void TextEditor::clearSelection()
{
    Impl& d = *m_impl;
    const auto before = d.selection();
    d.collapse();
    d.notify(before, false);
}

CaretRect TextEditor::getCursorRect()
{
    Impl& d = *m_impl;
    const float ratio = d.layout.pixelRatio();
    const CaretRect rect = d.layout.caretRect(d.caret, d.caretWidth * ratio);
    // Converted back from device pixels to box units. The scroll offset is not subtracted, so the
    // rectangle is relative to the unscrolled text.
    return {rect.x / ratio, rect.y / ratio, d.caretWidth, rect.height / ratio};
}

Vec2 TextEditor::getContentSize()
{
    return m_impl->layout.contentSize();
}

// Input.

void TextEditor::handleKey(Key key, Modifiers modifiers)
{
    // Keys that do not apply return from inside the switch and run no callbacks; the others end at
    // the single notify() below, which compares with the selection noted here.
    Impl& d = *m_impl;
    const auto before = d.selection();
    const bool shift = (modifiers & kShift) != 0;
    bool textChanged = false;
    switch (key) {
    case Key::kLeft:
    case Key::kRight:
        if (!d.isEditable)
            return;
        d.moveHorizontally(key == Key::kRight, modifiers);
        break;
    case Key::kUp:
    case Key::kDown: {
        if (!d.isEditable)
            return;
        const bool isDown = key == Key::kDown;
        // Without Shift, the move starts from the end of the selection on the side of travel, and
        // unlike Left and Right it still moves a line after that. Page moves start from the caret
        // itself.
        const int end = isDown ? d.high() : d.low();
        if (!shift && (isDown ? end > d.caret : end < d.caret))
            d.caret = end;
        d.moveVertically(isDown ? 1 : -1, shift);
        break;
    }
    case Key::kPageUp:
    case Key::kPageDown: {
        if (!d.isEditable)
            return;
        const float ratio = d.layout.pixelRatio();
        // The box height is in box units and the font's line height in device pixels, so the
        // latter is divided first: 32 at ratio 2 is 16, and a box of 100 pages by 6 lines.
        const int lines = linesPerPage(d.boxHeight, d.layout.fontLineHeight() / ratio);
        d.moveVertically(key == Key::kPageDown ? lines : -lines, shift);
        break;
    }
    case Key::kHome:
    case Key::kEnd: {
        if (!d.isEditable)
            return;
        const bool isHome = key == Key::kHome;
        // Either modifier reaches the start or end of the whole text, whatever the shortcut style.
        if ((modifiers & (kCtrl | kMeta)) != 0) {
            d.caret = isHome ? 0 : d.layout.length();
        } else {
            const auto [start, end] = d.layout.lineBounds(d.caret);
            d.caret = isHome ? start : end;
        }
        d.extendOrCollapse(shift);
        d.preferredColumn = -1.0f;
        break;
    }
    case Key::kBackspace:
    case Key::kDelete:
        if (!d.isEditable)
            return;
        textChanged = d.deleteBackwardOrForward(key == Key::kBackspace);
        break;
    case Key::kEscape:
        if (d.selectionStart == d.selectionEnd)
            return;
        d.preferredColumn = -1.0f;
        // The caret can be away from the active end after select all: with 10 code points and the
        // caret at 3, Escape puts it at 10.
        d.caret = d.selectionEnd;
        d.collapse();
        break;
    case Key::kEnter:
        // Enter with any of these modifiers is ignored and left for the caller to use.
        if (!d.isEditable || !d.isMultiLine || (modifiers & (kShift | kCtrl | kAlt | kMeta)) != 0)
            return;
        textChanged = d.insert("\n");
        break;
    case Key::kSelectAll:
        if (!d.hasCommandModifier(modifiers))
            return;
        // The caret stays where it was; only the two selection ends move.
        d.selectionStart = 0;
        d.selectionEnd = d.layout.length();
        d.preferredColumn = -1.0f;
        break;
    case Key::kUndo:
    case Key::kRedo:
        if (!d.hasCommandModifier(modifiers))
            return;
        // Shift with the undo key redoes, and the redo key redoes with or without it.
        textChanged = d.stepHistory(key == Key::kRedo || shift);
        break;
    default: return;
    }
    d.notify(before, textChanged);
}

void TextEditor::handleMouseDown(Vec2 position, Modifiers modifiers)
{
    Impl& d = *m_impl;
    if (d.context == nullptr)
        return;
    const auto before = d.selection();
    d.caret = d.hitPosition(position);
    // A plain click also sets the anchor that a following drag extends from.
    d.extendOrCollapse((modifiers & kShift) != 0);
    d.preferredColumn = -1.0f;
    d.notify(before, false);
}

void TextEditor::handleDoubleClick(Vec2 position, Modifiers /*modifiers*/)
{
    Impl& d = *m_impl;
    if (d.context == nullptr)
        return;
    const auto before = d.selection();
    const auto [start, end] = d.layout.wordBounds(d.hitPosition(position), WordBoundary::kCharacterClass);
    d.selectionStart = start;
    d.selectionEnd = end;
    // The caret goes to the word's end, the active end, so a later Shift move keeps the word's
    // start as its anchor.
    d.caret = end;
    d.clamp();
    d.preferredColumn = -1.0f;
    d.notify(before, false);
}

void TextEditor::handleMouseDrag(Vec2 position, Modifiers /*modifiers*/)
{
    Impl& d = *m_impl;
    if (d.context == nullptr)
        return;
    const auto before = d.selection();
    const int index = d.hitPosition(position);
    // The anchor is left alone, so dragging back past it gives a reversed selection, which low()
    // and high() put in order.
    d.selectionEnd = index;
    d.caret = index;
    d.clamp();
    d.preferredColumn = -1.0f;
    d.notify(before, false);
}

void TextEditor::insertText(std::string_view text)
{
    Impl& d = *m_impl;
    const auto before = d.selection();
    // Refused text returns false and leaves the selection as it was, so notify() then runs no
    // callback.
    const bool textChanged = d.insert(text);
    d.notify(before, textChanged);
}

// Drawing.

void TextEditor::draw()
{
    Impl& d = *m_impl;
    if (d.context == nullptr)
        return;
    GpuRenderContext& context = *d.context;
    // The clip mask and colour set below must not leak into later drawing, so the state is
    // restored at the end, also when the box is empty.
    context.pushState();
    if (d.boxWidth > 0.0f && d.boxHeight > 0.0f) {
        (void)context.setClipMask(d.clipPath.getGeometry(), false);
        d.layout.setSelectionToDraw(d.selectionStart, d.selectionEnd);
        // Drawn before the caret so that the caret lies on top of the text and selection.
        d.layout.draw(d.scroll, toColor32(d.textColor), toColor32(d.selectionColor));
        context.setColor(d.caretColor);
        const float ratio = d.layout.pixelRatio();
        CaretRect caret = d.layout.caretRect(d.caret, d.caretWidth * ratio);
        // A caret rectangle without height has nothing to draw.
        if (caret.height != 0.0f) {
            // The caret rectangle is already in device pixels, so the scroll is scaled before it
            // is subtracted: x 50 with scroll 10 at ratio 2 is drawn at 30.
            caret.x -= d.scroll.x * ratio;
            caret.y -= d.scroll.y * ratio;
            d.caretPath.moveTo({caret.x, caret.y});
            d.caretPath.lineTo({caret.x + caret.width, caret.y});
            d.caretPath.lineTo({caret.x + caret.width, caret.y + caret.height});
            d.caretPath.lineTo({caret.x, caret.y + caret.height});
            d.caretPath.close();
            (void)context.drawPixelGeometry(d.caretPath.getGeometry(), 0);
        }
    }
    context.popState();
}

} // namespace quarn::gfx::gui
