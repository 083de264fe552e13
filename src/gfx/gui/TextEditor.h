#pragma once

#include "gfx/Color.h"
#include "gfx/Handles.h"
#include "gfx/Math.h"
#include "gfx/gui/TextLayout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace quarn::gfx {
class RenderContext;
} // namespace quarn::gfx

namespace quarn::gfx::gui {

/** An editable UTF-8 text with a caret, a selection and an undo history, driven by abstract
    keys, pointer positions and typed text, and drawn through the render context. It knows no
    window system: the host maps its keys, modifiers and clipboard onto these calls and learns of
    changes through two callbacks, which run synchronously at the end of the operation that
    caused them, once the editor's state is complete (they may read the editor).

    Positions are code-point indices; coordinates are logical pixels relative to the editor's
    box. The editor lays out and draws only with the library's render context (`GpuRenderContext`),
    whose font table it uses; with another context it keeps and edits its text but lays out,
    draws and takes pointer input not at all. Nothing here throws for bad input: invalid UTF-8
    given to `setText` becomes U+FFFD, and given to `insertText` is ignored.

    An editor starts empty, editable, multi-line, with undo off and a maximum length of 65,536
    code points. Message thread (the thread that records frames); the render context must outlive
    every call. */
class TextEditor {
public:
    /** The keys the editor handles; other values are ignored. */
    enum class Key : std::uint8_t {
        kLeft = 0,
        kRight = 1,
        kUp = 2,
        kDown = 3,
        kPageUp = 4,
        kPageDown = 5,
        kHome = 6,
        kEnd = 7,
        kBackspace = 8,
        kDelete = 9,
        kEscape = 10,
        kEnter = 11,
        kSelectAll = 12, ///< with the command modifier
        kUndo = 13,      ///< with the command modifier; redo with Shift too
        kRedo = 14,      ///< with the command modifier
    };

    /** Bits of `Modifiers`: keys held and buttons pressed. */
    enum Modifier : int {
        kShift = 1,
        kCtrl = 2,
        kAlt = 4,
        kMeta = 8,
        kLeftButton = 16,
        kMiddleButton = 32,
        kRightButton = 64,
    };
    /** `Modifier` bits combined with |. */
    using Modifiers = int;

    /** Which modifier is the command modifier (undo, redo, select all) and which moves by words. */
    enum ShortcutStyle : int {
        kCtrlStyle = 0, ///< Ctrl commands and moves by words
        kMetaStyle = 1, ///< Meta commands, Alt moves by words
        // Any other value: no command modifier, Alt moves by words.
    };

    /** Only a `GpuRenderContext` is laid out and drawn with (or null: none). */
    explicit TextEditor(RenderContext* context);
    TextEditor(const TextEditor&) = delete;
    TextEditor& operator=(const TextEditor&) = delete;
    virtual ~TextEditor();

    // Text and settings.

    /** Replaces the text: control characters are dropped (code points below 32 and 127, but a
        line feed only in single-line mode) and invalid sequences become U+FFFD, then the maximum
        length cuts it. Undoable while undo is on. The caret keeps its index (within the new
        length) and the selection collapses there; the text-changed callback runs. */
    void setText(std::string_view text);
    /** The whole text (hidden lines of single-line mode included); valid until the next change. */
    [[nodiscard]] std::string_view getText() const;
    /** The maximum length in code points (negative: 0); a longer text is cut, without the
        text-changed callback. */
    void setMaxLength(int maximum);
    /** The undo history's budget in bytes of removed text: a change of it empties the history;
        undo is on for a positive budget. Returns whether undo is on. */
    bool setMaxUndo(int bytes);
    void clearUndoHistory();
    /** 0 no wrapping, 1 at spaces and tabs, 2 anywhere; other values do not wrap. */
    void setWrapMode(int mode);
    [[nodiscard]] int getWrapMode() const;
    /** Single-line text shows and edits only what lies before its first line feed. Collapses the
        selection at the caret. */
    void setMultiLine(bool isMultiLine);
    /** A read-only editor still moves the selection by pointer, selects all, undoes and redoes. */
    void setEditable(bool isEditable);
    [[nodiscard]] bool isEditable() const;
    /** A `ShortcutStyle`. */
    void setShortcutStyle(int style);
    [[nodiscard]] int getShortcutStyle() const;
    /** Colours with straight alpha; a caret of alpha 0 is not seen. */
    void setCaretColor(const Color& color);
    void setSelectionColor(const Color& color);
    void setTextColor(const Color& color);
    /** 0 is the context's default font. */
    void setFont(FontIndex font);
    /** Logical pixels. */
    void setFontSize(float size);
    /** 0 left, 1 centre, 2 right; other values are left. */
    void setTextAlign(int align);
    /** The box (also what wrapping and alignment use) and the caret's width, logical pixels. */
    void setSize(float width, float height, float caretWidth);
    /** Where the text is scrolled to inside the box: positive values move it left and up. */
    void setScrollOffset(float x, float y);
    void setOnSelectionChanged(std::function<void()> callback);
    void setOnTextChanged(std::function<void()> callback);

    // Caret and selection.

    [[nodiscard]] int getCursorIndex() const;
    /** Moves the caret (within the text) and collapses the selection there. */
    void setCursorIndex(int index);
    /** (anchor, active end), in either order. */
    [[nodiscard]] std::pair<int, int> getSelection() const;
    /** Valid until the next change. */
    [[nodiscard]] std::string_view getSelectedText() const;
    void clearSelection();
    /** The caret in logical pixels of the box, not scrolled; its height is 0 without a font. */
    [[nodiscard]] CaretRect getCursorRect();
    /** The laid-out text's width and height, logical pixels. */
    [[nodiscard]] Vec2 getContentSize();

    // Input and drawing.

    void handleKey(Key key, Modifiers modifiers);
    /** Positions are logical pixels relative to the box; the modifiers are the host's current ones. */
    void handleMouseDown(Vec2 position, Modifiers modifiers);
    void handleDoubleClick(Vec2 position, Modifiers modifiers);
    void handleMouseDrag(Vec2 position, Modifiers modifiers);
    /** Typed or pasted text replaces the selection (control characters dropped as by `setText`,
        as much as the maximum length leaves room for). Ignored when not editable or not valid
        UTF-8. */
    void insertText(std::string_view text);

    /** Records the text, the selection and the caret inside the box at the context's current
        transform, clipped to the box (widened by the caret). Needs a frame; nothing for an
        empty box. */
    void draw();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quarn::gfx::gui
