// The text editor widget: editing, the undo history, keys, pointer input and callbacks. Against
// DejaVu Sans and a device without a GPU; the pixels are checked on OpenGL in
// gl/TextEditorPixelTest.cpp.

#include "gfx/gui/TextEditor.h"
#include "gfx/support/FakeRenderContext.h"
#include "gfx/support/TextTest.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::gfx::gui {
namespace {

using Key = TextEditor::Key;
using Selection = std::pair<int, int>;

// Drives a text editor through its public calls and compares the text, the selection, the caret
// index and the callback counts with values worked out by hand. The fixture builds the editor on
// the context of its base class, and its helpers type, press keys and set a known starting state.
// A selection is a pair of the fixed end and the moving end, so {5, 2} was made leftwards from 5.
// Tests that rely on undo set a budget first, and those that count callbacks zero the counters
// after their preparation, because preparing the editor can fire callbacks too.
constexpr float kSize = 20.0f;
// Modifier bits, joined with |. What they do depends on the shortcut style: in style 0 Ctrl gives
// commands and jumps by words; in style 1 Meta selects all and Alt jumps by words; in style 2
// neither Ctrl nor Meta triggers undo.
constexpr auto kShift = TextEditor::kShift;
constexpr auto kCtrl = TextEditor::kCtrl;
constexpr auto kAlt = TextEditor::kAlt;
constexpr auto kMeta = TextEditor::kMeta;

class GfxTextEditor : public tovlin::test::TextTest {
protected:
    void SetUp() override
    {
        TextTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_editor = std::make_unique<TextEditor>(&context());
        editor().setFontSize(kSize);
        editor().setSize(300.0f, 200.0f, 1.0f);
        editor().setOnSelectionChanged([this] { ++m_selectionChanges; });
        editor().setOnTextChanged([this] { ++m_textChanges; });
    }

    TextEditor& editor() { return *m_editor; }

    /** Types the text one byte at a time. */
    void type(std::string_view text)
    {
        // Every byte is an insertion and an undo step of its own. The text must be ASCII: a lone
        // byte of a longer UTF-8 sequence is not valid UTF-8, and the editor ignores such input.
        for (const char c : text)
            editor().insertText(std::string_view(&c, 1));
    }

    void press(Key key, TextEditor::Modifiers modifiers = 0, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor().handleKey(key, modifiers);
    }

    /** Sets the text with the caret at its end and counts callbacks from then on. */
    void start(std::string_view text)
    {
        editor().setText(text);
        // The size is in bytes, which equals the number of characters only for ASCII text.
        editor().setCursorIndex(static_cast<int>(text.size()));
        // Reset last, since the two calls above may themselves report a change.
        m_selectionChanges = 0;
        m_textChanges = 0;
    }

    std::unique_ptr<TextEditor> m_editor;
    int m_selectionChanges = 0;
    int m_textChanges = 0;
};

TEST_F(GfxTextEditor, TypingIsUndoneAndRedoneStepByStep)
{
    EXPECT_TRUE(editor().setMaxUndo(128));
    std::vector<std::pair<std::string, int>> seen;
    // The callback refers to a local that is gone before the fixture's editor is, so it must not
    // fire after the test body. Reading the editor from inside it shows whether text and caret are
    // already updated when it runs.
    editor().setOnTextChanged([&] { seen.emplace_back(editor().getText(), editor().getCursorIndex()); });
    type("abc");
    const std::vector<std::pair<std::string, int>> typed{{"a", 1}, {"ab", 2}, {"abc", 3}};
    EXPECT_EQ(seen, typed) << "callbacks see the finished state";

    seen.clear();
    press(Key::kUndo, kCtrl, 4);
    const std::vector<std::pair<std::string, int>> undone{{"ab", 2}, {"a", 1}, {"", 0}};
    EXPECT_EQ(seen, undone) << "the fourth undo does nothing";
    press(Key::kUndo);
    // Neither the bare undo key nor Meta with redo may act in style 0. Had this redo worked, the
    // list below would start at "ab" instead of "a".
    press(Key::kRedo, kMeta);

    seen.clear();
    press(Key::kRedo, kCtrl);
    // Shift turns undo into redo: the press before brings back "a", this one "ab", and the first
    // of the next two "abc".
    press(Key::kUndo, kCtrl | kShift);
    press(Key::kRedo, kCtrl, 2);
    EXPECT_EQ(seen, typed) << "the last redo does nothing";

    // Deleting a selection comes back selected-less with the caret after it.
    editor().setCursorIndex(0);
    press(Key::kRight, kShift, 2);
    press(Key::kDelete);
    EXPECT_EQ(editor().getText(), "c");
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "abc");
    // Undo restores the removed "ab" and leaves the caret at 2, behind it, although the selection
    // had been {0, 2}; redo puts the caret back at 0.
    EXPECT_EQ(editor().getSelection(), (Selection{2, 2}));
    press(Key::kRedo, kCtrl);
    EXPECT_EQ(editor().getText(), "c");
    EXPECT_EQ(editor().getCursorIndex(), 0);
}

TEST_F(GfxTextEditor, TheUndoBudgetCountsRemovedText)
{
    EXPECT_TRUE(editor().setMaxUndo(4));
    // The caret stays at 0 when the text is set, so the typed letters land in front of the digits.
    editor().setText("0123456789");
    type("abc");
    EXPECT_EQ(editor().getText(), "abc0123456789");
    editor().setCursorIndex(3);
    press(Key::kEnd, kShift);
    press(Key::kBackspace);
    EXPECT_EQ(editor().getText(), "abc");
    // The removal of ten bytes exceeds the budget of four, and the steps for typing "abc" are gone
    // with it, so there is nothing left to undo.
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "abc") << "ten removed bytes emptied a history of four";

    // A new budget empties the history; the same budget keeps it; 0 turns undo off.
    EXPECT_TRUE(editor().setMaxUndo(128));
    type("d");
    EXPECT_TRUE(editor().setMaxUndo(128));
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "abc");
    press(Key::kRedo, kCtrl);
    EXPECT_TRUE(editor().setMaxUndo(1024));
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "abcd");
    // The result tells whether undo is on afterwards: false for a budget of 0, true for the other
    // budgets here, even an unchanged one.
    EXPECT_FALSE(editor().setMaxUndo(0));
    type("e");
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "abcde");

    // A whole new text is one step.
    EXPECT_TRUE(editor().setMaxUndo(64));
    editor().setText("new");
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "abcde");
    EXPECT_EQ(editor().getCursorIndex(), 5);
    editor().clearUndoHistory();
    press(Key::kRedo, kCtrl);
    EXPECT_EQ(editor().getText(), "abcde");
}

TEST_F(GfxTextEditor, AnEditThatChangesNothingIsNoUndoStep)
{
    EXPECT_TRUE(editor().setMaxUndo(128));
    type("abc");
    press(Key::kUndo, kCtrl);
    m_textChanges = 0;
    // The tab is filtered out, which leaves nothing to insert. Recording an empty step here would
    // throw away the pending redo of "c".
    editor().insertText("\t");
    EXPECT_EQ(m_textChanges, 0);
    // Setting the text that is already there counts as no edit either.
    editor().setText("ab");
    press(Key::kRedo, kCtrl);
    EXPECT_EQ(editor().getText(), "abc") << "the redo survived";

    // Typing into a full text changes nothing either: one undo takes back the last real edit.
    editor().setMaxLength(3);
    editor().setCursorIndex(3);
    type("de");
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "ab");
}

TEST_F(GfxTextEditor, TypedAndSetTextLoseControlCharactersAndInvalidUtf8IsHandled)
{
    // Each case goes through typing and through setting the text, and both must give the same
    // result.
    struct Case {
        std::string_view text;
        bool isMultiLine;
        std::string_view result;
    };
    const Case cases[] = {
        {"x\ty\rz", true, "xyz"},
        {"a\nb", false, "ab"},
        {"a\nb", true, "a\nb"},
        {"\x7f\x01\xC3\xA9", true, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        editor().setMultiLine(c.isMultiLine);
        // Empties the editor, which still holds the previous case's result, so that the insertion
        // is measured alone.
        editor().setText("");
        editor().insertText(c.text);
        EXPECT_EQ(editor().getText(), c.result);
        editor().setText(c.text);
        EXPECT_EQ(editor().getText(), c.result);
    }

    // Typed text that is not UTF-8 is ignored; a set text gets U+FFFD and the callbacks.
    start("ok");
    // One bad byte rejects the whole insertion, including the valid "a" before it.
    editor().insertText("a\xFF");
    EXPECT_EQ(editor().getText(), "ok");
    EXPECT_EQ(m_textChanges, 0);
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    editor().setText("a\xFF" "b");
    EXPECT_EQ(editor().getText(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(m_textChanges, 1);
    EXPECT_EQ(editor().getCursorIndex(), 2) << "the caret keeps its index";

    editor().setEditable(false);
    editor().insertText("x");
    EXPECT_EQ(editor().getText(), "a\xEF\xBF\xBD" "b");
}

TEST_F(GfxTextEditor, TheMaximumLengthKeepsWhatFits)
{
    editor().setMaxLength(5);
    start("abcd");
    // Only one of the three letters fits: 4 + 1 = 5. The insertion is cut short, not refused, and
    // still reports one change.
    editor().insertText("xyz");
    EXPECT_EQ(editor().getText(), "abcdx");
    EXPECT_EQ(editor().getCursorIndex(), 5);
    EXPECT_EQ(m_textChanges, 1);
    // Replacing the selection makes room.
    editor().setCursorIndex(1);
    press(Key::kRight, kShift, 2);
    // The selection {1, 3} covers "bc". Without it three characters remain, so two of the new ones
    // fit and the caret ends at 1 + 2 = 3.
    editor().insertText("xyz");
    EXPECT_EQ(editor().getText(), "axydx");
    EXPECT_EQ(editor().getCursorIndex(), 3);

    // A lower maximum cuts the text and clamps the caret, without the text callback.
    m_textChanges = 0;
    m_selectionChanges = 0;
    editor().setMaxLength(2);
    EXPECT_EQ(editor().getText(), "ax");
    EXPECT_EQ(editor().getSelection(), (Selection{2, 2}));
    EXPECT_EQ(m_selectionChanges, 1);
    EXPECT_EQ(m_textChanges, 0);
}

TEST_F(GfxTextEditor, BackspaceAndDelete)
{
    start("0123456789");
    editor().setCursorIndex(5);
    // The caret moves from 5 to 2 while 5 stays as the fixed end, hence a pair whose first number
    // is the larger.
    press(Key::kLeft, kShift, 3);
    EXPECT_EQ(editor().getSelection(), (Selection{5, 2}));
    EXPECT_EQ(editor().getSelectedText(), "234");
    press(Key::kBackspace);
    EXPECT_EQ(editor().getText(), "0156789");
    EXPECT_EQ(editor().getCursorIndex(), 2);
    EXPECT_EQ(editor().getSelection(), (Selection{2, 2}));
    // From "0156789" with the caret at 2, Delete takes the "5" after the caret and Backspace the
    // "1" before it, which leaves "06789" and the caret at 1.
    press(Key::kDelete);
    press(Key::kBackspace);
    EXPECT_EQ(editor().getText(), "06789");
    EXPECT_EQ(editor().getCursorIndex(), 1);

    // Nothing before the start or after the end; nothing when read-only.
    m_textChanges = 0;
    editor().setCursorIndex(0);
    press(Key::kBackspace);
    editor().setCursorIndex(5);
    press(Key::kDelete);
    editor().setEditable(false);
    // The caret is still at 5, so Backspace would remove the "9" if the editor were editable.
    press(Key::kBackspace);
    EXPECT_EQ(editor().getText(), "06789");
    EXPECT_EQ(m_textChanges, 0);
}

TEST_F(GfxTextEditor, ArrowsHomeEndAndEscapeMoveAndSelect)
{
    // Indexes for the cases below: "hello" is 0 to 5, "big" 6 to 9, "world" 10 to 15 with the line
    // break at 15, and "second" 16 to 22, where 22 is the length.
    start("hello big world\nsecond");
    editor().setCursorIndex(3);
    m_selectionChanges = 0;
    press(Key::kRight, kShift);
    EXPECT_EQ(editor().getSelection(), (Selection{3, 4}));
    EXPECT_EQ(m_selectionChanges, 1);
    // Without Shift an arrow gives up the selection at its end on that side.
    press(Key::kLeft);
    EXPECT_EQ(editor().getSelection(), (Selection{3, 3}));
    // With the caret at the larger end, Right moves on from there.
    press(Key::kRight, kShift, 2);
    press(Key::kRight);
    EXPECT_EQ(editor().getSelection(), (Selection{6, 6}));

    struct Case {
        int style;
        Key key;
        TextEditor::Modifiers modifiers;
        int from;
        Selection result;
    };
    // Word jumps stop at the end of a word going right (2 to 5) and at its start going left (8 to
    // 6). A modifier that does not jump by words in the given style moves by one character, as Alt
    // does in style 0 (8 to 7). In style 1 Ctrl or Meta takes Home and End to the ends of the
    // whole text instead of the line.
    const Case cases[] = {
        {0, Key::kRight, kCtrl, 2, {5, 5}},
        {0, Key::kRight, kCtrl | kShift, 2, {2, 5}},
        {0, Key::kLeft, kCtrl, 8, {6, 6}},
        {0, Key::kLeft, kAlt, 8, {7, 7}},
        {1, Key::kLeft, kAlt, 8, {6, 6}},
        {1, Key::kRight, kCtrl, 2, {3, 3}},
        {0, Key::kLeft, kCtrl, 16, {16, 16}}, // not across the line's start
        {0, Key::kHome, 0, 8, {0, 0}},
        {0, Key::kEnd, kShift, 8, {8, 15}},
        {0, Key::kEnd, 0, 17, {22, 22}},
        {1, Key::kEnd, kCtrl, 2, {22, 22}},
        {1, Key::kHome, kMeta, 17, {0, 0}},
        {0, Key::kLeft, 0, 0, {0, 0}},
        {0, Key::kRight, 0, 22, {22, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << static_cast<int>(c.key) << " from " << c.from);
        editor().setShortcutStyle(c.style);
        editor().setCursorIndex(c.from);
        press(c.key, c.modifiers);
        EXPECT_EQ(editor().getSelection(), c.result);
        // The caret is the moving end of the selection, the second number of the pair.
        EXPECT_EQ(editor().getCursorIndex(), c.result.second);
    }

    // Escape puts the caret at the selection's active end; a read-only editor does not move.
    editor().setShortcutStyle(0);
    editor().setCursorIndex(8);
    press(Key::kLeft, kShift, 2);
    press(Key::kEscape);
    EXPECT_EQ(editor().getSelection(), (Selection{6, 6}));
    editor().setEditable(false);
    press(Key::kLeft);
    press(Key::kHome);
    EXPECT_EQ(editor().getCursorIndex(), 6);
    press(static_cast<Key>(15), kCtrl);
    EXPECT_EQ(editor().getCursorIndex(), 6);
}

TEST_F(GfxTextEditor, EnterSelectAllAndUndoFollowTheirModifiers)
{
    EXPECT_TRUE(editor().setMaxUndo(128));
    start("ab");
    press(Key::kEnter, kShift);
    EXPECT_EQ(editor().getText(), "ab");
    press(Key::kEnter);
    EXPECT_EQ(editor().getText(), "ab\n");
    // Single-line mode refuses a new line break but keeps the one already in the text.
    editor().setMultiLine(false);
    press(Key::kEnter);
    EXPECT_EQ(editor().getText(), "ab\n");
    editor().setMultiLine(true);

    editor().setCursorIndex(1);
    press(Key::kSelectAll);
    EXPECT_EQ(editor().getSelection(), (Selection{1, 1}));
    editor().setShortcutStyle(1);
    press(Key::kSelectAll, kCtrl);
    EXPECT_EQ(editor().getSelection(), (Selection{1, 1}));
    m_selectionChanges = 0;
    press(Key::kSelectAll, kMeta);
    EXPECT_EQ(editor().getSelection(), (Selection{0, 3}));
    // Selecting all does not move the caret: it stays at 1, unlike after Shift with an arrow,
    // where it follows the moving end.
    EXPECT_EQ(editor().getCursorIndex(), 1);
    EXPECT_EQ(m_selectionChanges, 1);
    editor().setShortcutStyle(2);
    press(Key::kUndo, kCtrl);
    press(Key::kUndo, kMeta);
    EXPECT_EQ(editor().getText(), "ab\n") << "style 2 has no command modifier";

    // Read-only: no moves, but undo.
    editor().setShortcutStyle(0);
    editor().setEditable(false);
    // Read-only mode blocks keys that move the caret, not placing it by call. Undo still works and
    // takes back the line break that Enter added.
    editor().setCursorIndex(1);
    press(Key::kLeft);
    EXPECT_EQ(editor().getCursorIndex(), 1);
    press(Key::kUndo, kCtrl);
    EXPECT_EQ(editor().getText(), "ab");
}

TEST_F(GfxTextEditor, VerticalMovesKeepThePreferredColumn)
{
    start("abcd\nabcd\nabcd\nabcd\nabcd");
    // Each line takes five indexes with its break, so 12 is column 2 of the third line and 17 is
    // column 2 of the fourth.
    editor().setCursorIndex(12);
    press(Key::kDown);
    EXPECT_EQ(editor().getCursorIndex(), 17) << "the fourth line, same column";
    press(Key::kUp, kShift, 2);
    EXPECT_EQ(editor().getSelection(), (Selection{17, 7}));
    // Without Shift, Down starts from the selection's larger end.
    press(Key::kDown);
    // The selection {17, 7} is left from 17, one line down: 17 + 5 = 22. Starting at the caret
    // would give 12.
    EXPECT_EQ(editor().getCursorIndex(), 22);

    // Long, short, long: down and up again return to the column.
    start("abcdefgh\nab\nabcdefgh");
    editor().setCursorIndex(6);
    press(Key::kDown);
    // The second line runs from 9 to 11, so column 6 is cut to its end. The column is remembered,
    // and the third line, starting at 12, gives 12 + 6 = 18.
    EXPECT_EQ(editor().getCursorIndex(), 11);
    press(Key::kDown);
    EXPECT_EQ(editor().getCursorIndex(), 18);
    press(Key::kUp, 0, 2);
    EXPECT_EQ(editor().getCursorIndex(), 6);
    // Any other move forgets the column.
    press(Key::kDown);
    press(Key::kLeft);
    press(Key::kDown);
    // Left moves from 11 to 10, which makes column 1 the new one: 12 + 1 = 13.
    EXPECT_EQ(editor().getCursorIndex(), 13);

    // A page is as many whole lines as the box holds.
    start("1\n2\n3\n4\n5\n6\n7");
    // A height of 3.5 lines holds three whole ones. Each line takes two indexes, so a page down
    // from 0 lands at 3 * 2 = 6.
    editor().setSize(300.0f, 3.5f * lineHeight(kSize), 1.0f);
    editor().setCursorIndex(0);
    press(Key::kPageDown);
    EXPECT_EQ(editor().getCursorIndex(), 6);
    press(Key::kPageDown, kShift);
    EXPECT_EQ(editor().getSelection(), (Selection{6, 12}));
    press(Key::kPageUp);
    EXPECT_EQ(editor().getCursorIndex(), 6);
    press(Key::kPageUp);
    EXPECT_EQ(editor().getCursorIndex(), 0);
    // Without a font there are no lines: a move by a page of no lines ends at the length.
    editor().setFont(99);
    press(Key::kPageDown);
    EXPECT_EQ(editor().getCursorIndex(), 13);
}

TEST_F(GfxTextEditor, PointerInputPlacesTheCaretAndSelects)
{
    start("foo.bar");
    // The caret positions measured from the font let the test aim at characters without fixed
    // pixel numbers.
    const std::vector<float> pens = stops("foo.bar", kSize);
    const float middle = lineHeight(kSize) * 0.5f;
    m_selectionChanges = 0;
    // Halfway between stops 1 and 2 lies the second letter. The word ends at the dot, so {0, 3} is
    // selected.
    editor().handleDoubleClick({(pens[1] + pens[2]) * 0.5f, middle}, TextEditor::kLeftButton);
    EXPECT_EQ(editor().getSelection(), (Selection{0, 3}));
    EXPECT_EQ(editor().getSelectedText(), "foo");
    EXPECT_EQ(editor().getCursorIndex(), 3);
    EXPECT_EQ(m_selectionChanges, 1);
    // Dragging on after the double click keeps 0 as the fixed end, and a point far right of the
    // text counts as its end.
    editor().handleMouseDrag({1000.0f, middle}, TextEditor::kLeftButton);
    EXPECT_EQ(editor().getSelection(), (Selection{0, 7}));
    EXPECT_EQ(editor().getCursorIndex(), 7);

    editor().handleMouseDown({pens[5] + 0.5f, middle}, TextEditor::kLeftButton);
    EXPECT_EQ(editor().getSelection(), (Selection{5, 5}));
    // With Shift the earlier caret at 5 stays as the fixed end; a point left of the text goes to
    // 0.
    editor().handleMouseDown({-10.0f, middle}, TextEditor::kLeftButton | kShift);
    EXPECT_EQ(editor().getSelection(), (Selection{5, 0}));
    // The scroll offset moves the text under the pointer.
    editor().setScrollOffset(pens[4] - pens[0], 0.0f);
    editor().handleMouseDown({0.2f, middle}, TextEditor::kLeftButton);
    EXPECT_EQ(editor().getCursorIndex(), 4);
}

TEST_F(GfxTextEditor, CaretRectangleAndContentSizeAreLogicalPixels)
{
    start("abc\n");
    editor().setSize(300.0f, 200.0f, 1.5f);
    context().beginFrame({400, 300}, 2.0f);
    // The text is laid out in device pixels, at twice the font size, and the results are divided
    // by 2. Measuring at the doubled size matters because a font's line height need not scale
    // exactly.
    const float height = lineHeight(2 * kSize);
    EXPECT_EQ(editor().getCursorRect(), (CaretRect{0.0f, height / 2, 1.5f, height / 2}));
    // The break at the end opens a second, empty line: two lines of height / 2 make height, and
    // the caret stands at the top of the second.
    EXPECT_EQ(editor().getContentSize(), (Vec2{advance("abc", 2 * kSize) / 2, height}));
    editor().setCursorIndex(3);
    EXPECT_EQ(editor().getCursorRect().x, advance("abc", 2 * kSize) / 2);
    context().endFrame();

    // Switching to single-line shows the first line only and collapses at the caret.
    start("abc\ndef");
    m_selectionChanges = 0;
    editor().setMultiLine(false);
    // The caret was at 7, on the line no longer shown, so it moves to the end of the first line.
    EXPECT_EQ(editor().getCursorIndex(), 3);
    EXPECT_EQ(editor().getSelection(), (Selection{3, 3}));
    EXPECT_EQ(m_selectionChanges, 1);
    EXPECT_EQ(editor().getContentSize().y, lineHeight(kSize));
    EXPECT_EQ(editor().getText(), "abc\ndef");
    EXPECT_EQ(editor().getWrapMode(), 0);
    editor().setWrapMode(7);
    EXPECT_EQ(editor().getWrapMode(), 0);
}

TEST_F(GfxTextEditor, DrawingRecordsTheClipTextSelectionAndCaret)
{
    start("abc");
    editor().setCursorIndex(1);
    press(Key::kRight, kShift);
    context().beginFrame({400, 300}, 1.0f);
    editor().draw();
    std::vector<std::string> kinds;
    for (const auto& command : context().recordedCommands()) {
        // A draw command with a texture is taken for text, since the glyphs come from the atlas
        // texture, and one without for a filled shape. Kinds other than these two command types
        // are left out of the list.
        if (std::holds_alternative<StencilCommand>(command))
            kinds.emplace_back("stencil");
        else if (const auto* draw = std::get_if<DrawCommand>(&command))
            kinds.emplace_back(draw->texture != 0 ? "text" : "shape");
    }
    // The box's clip (cleared, then set), the line, the selection, the caret; the pop clears the
    // clip.
    const std::vector<std::string> expected{"stencil", "stencil", "text", "shape", "shape", "stencil"};
    EXPECT_EQ(kinds, expected);

    // An empty box draws nothing.
    const auto before = context().recordedCommands().size();
    editor().setSize(0.0f, 100.0f, 1.0f);
    editor().draw();
    // Compared within the same frame, so that the list still holds the first drawing's commands.
    EXPECT_EQ(context().recordedCommands().size(), before);
    context().endFrame();
}

TEST_F(GfxTextEditor, AnotherRenderContextEditsButNeitherLaysOutNorDraws)
{
    // Declared before the editor, which keeps a pointer to it, so it is destroyed after the
    // editor. The local editor hides the fixture's method of the same name for the rest of this
    // test.
    tovlin::test::fake::FakeRenderContext fake;
    TextEditor editor(&fake);
    editor.setSize(100.0f, 50.0f, 1.0f);
    editor.insertText("abc");
    editor.handleKey(Key::kLeft, 0);
    EXPECT_EQ(editor.getText(), "abc");
    EXPECT_EQ(editor.getCursorIndex(), 2);
    editor.handleMouseDown({0.0f, 0.0f}, TextEditor::kLeftButton);
    editor.handleDoubleClick({0.0f, 0.0f}, TextEditor::kLeftButton);
    // With no layout, a pointer position cannot be turned into an index, so the caret stays at 2,
    // where the Left key put it.
    EXPECT_EQ(editor.getSelection(), (Selection{2, 2}));
    EXPECT_EQ(editor.getContentSize(), (Vec2{}));
    EXPECT_EQ(editor.getCursorRect().height, 0.0f);
    editor.draw();
    EXPECT_EQ(fake.pushes, 0);
}

} // namespace
} // namespace quarn::gfx::gui
