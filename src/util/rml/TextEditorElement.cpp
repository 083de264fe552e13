/*
 * Makes an RmlUi element act as a text field by wrapping a text widget that holds the text, caret
 * and selection. Events reach the widget through ProcessDefaultAction; its callbacks return text
 * and selection changes as attributes and as "change" and "select" events. Attribute and property
 * changes travel the other way, with a flag that stops the callbacks' own attribute writes from
 * being fed back. The element owns the scrolling: the widget's measured content sets the scroll
 * range, and the element's scroll offset is copied into the widget. OnUpdate times the caret's
 * blink, and OnRender fades it and draws the widget.
 */
#include "util/rml/TextEditorElement.h"

#include "gfx/Color.h"
#include "gfx/RenderContext.h"
#include "gfx/gui/TextEditor.h"
#include "util/rml/ElementAttributes.h"

#include <Rml/Context.h>
#include <Rml/Core.h>
#include <Rml/ElementScroll.h>
#include <Rml/Event.h>
#include <Rml/EventListener.h>
#include <Rml/Input.h>
#include <Rml/SystemInterface.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace velk::util::rml {

namespace {

using quarn::gfx::gui::TextEditor;
using Key = TextEditor::Key;

constexpr int kDefaultMaxLength = 65536;
constexpr int kDefaultUndo = 1024;
// Longest wait, in seconds, that a focused and visible editor asks for before its next update.
constexpr float kCaretFramePeriod = 0.2f;
/** A change of the caret's alpha too small to show in 8-bit colour. */
constexpr float kCaretAlphaStep = 0.5f / 255.0f;

/** The colour with its alpha times `opacity`, premultiplied. */
quarn::gfx::Color premultiplied(Rml::Colourb colour, float opacity)
{
    // For example, alpha 255 at opacity 0.5 gives 0.5, and a red of 255 then also becomes 0.5.
    const float alpha = float(colour.alpha) * opacity / 255.0f;
    return {float(colour.red) / 255.0f * alpha, float(colour.green) / 255.0f * alpha,
            float(colour.blue) / 255.0f * alpha, alpha};
}

double now()
{
    // Without a system interface the time stays at 0, so the caret's phase does not advance.
    Rml::SystemInterface* system = Rml::GetSystemInterface();
    return system != nullptr ? system->GetElapsedTime() : 0.0;
}

/** The widget's modifier bits from an event's parameters. */
TextEditor::Modifiers modifiersOf(const Rml::Event& event)
{
    TextEditor::Modifiers modifiers = 0;
    if (event.GetParameter<int>("shift_key", 0) != 0)
        modifiers |= TextEditor::kShift;
    if (event.GetParameter<int>("ctrl_key", 0) != 0)
        modifiers |= TextEditor::kCtrl;
    if (event.GetParameter<int>("alt_key", 0) != 0)
        modifiers |= TextEditor::kAlt;
    if (event.GetParameter<int>("meta_key", 0) != 0)
        modifiers |= TextEditor::kMeta;
    // The default of -1 matters: key events carry no button, and a default of 0 would report the
    // left button as held.
    switch (event.GetParameter<int>("button", -1)) {
    case 0: modifiers |= TextEditor::kLeftButton; break;
    case 1: modifiers |= TextEditor::kRightButton; break;
    case 2: modifiers |= TextEditor::kMiddleButton; break;
    default: break;
    }
    return modifiers;
}

/** The widget key of a navigation, editing or undo key identifier. */
std::optional<Key> widgetKey(int identifier)
{
    // Only navigation keys are mapped here; handleKeyDown deals with the editing and undo keys
    // itself. An empty result leaves the event unhandled, so it goes on to the base class.
    switch (identifier) {
    case Rml::Input::KI_LEFT: return Key::kLeft;
    case Rml::Input::KI_RIGHT: return Key::kRight;
    case Rml::Input::KI_UP: return Key::kUp;
    case Rml::Input::KI_DOWN: return Key::kDown;
    case Rml::Input::KI_PRIOR: return Key::kPageUp;
    case Rml::Input::KI_NEXT: return Key::kPageDown;
    case Rml::Input::KI_HOME: return Key::kHome;
    case Rml::Input::KI_END: return Key::kEnd;
    default: return std::nullopt;
    }
}

} // namespace

// Joins the widget to its element. It listens for Scroll itself, while input and focus events come
// in through handleEvent, called from the element's default action.
struct TextEditorElement::Pimpl final : Rml::EventListener {
    // Runs while the owner's m_pimpl is not yet set, so nothing here may lead to an owner method
    // that reads it. SetAttribute would, because it calls OnAttributeChange at once.
    Pimpl(TextEditorElement& owner, GuiContext context)
        : element(owner), guiContext(context), widget(context.renderContext)
    {
        widget.setFont(guiContext.font);
        widget.setCaretColor({1.0f, 1.0f, 1.0f, 0.0f});
        widget.setWrapMode(1);
        widget.setMultiLine(true);
        widget.setMaxLength(kDefaultMaxLength);
        widget.setMaxUndo(kDefaultUndo);
        widget.setShortcutStyle(TextEditor::kCtrlStyle);
        // The callbacks capture `this`, which stays valid because the widget is a member and Pimpl
        // can't be copied.
        widget.setOnTextChanged([this] { textChanged(); });
        widget.setOnSelectionChanged([this] { selectionChanged(); });
        // RmlUi sends Drag events only to elements with a "drag" property; selecting text with the
        // mouse depends on them.
        element.SetProperty("drag", "drag");
        element.SetProperty("focus", "auto");
        element.SetProperty("tab-index", "auto");
        element.AddEventListener(Rml::EventId::Scroll, this);
    }

    // The element's base part outlives this object, so it can still be called here, and it must
    // not keep a pointer to a dead listener.
    ~Pimpl() override { element.RemoveEventListener(Rml::EventId::Scroll, this); }

    Pimpl(const Pimpl&) = delete;
    Pimpl& operator=(const Pimpl&) = delete;

    void ProcessEvent(Rml::Event& event) override
    {
        if (event.GetId() == Rml::EventId::Scroll)
            syncScrollOffset();
    }

    // Copies the widget's text to the "value" attribute. SetAttribute calls OnAttributeChange
    // before it returns, and without `syncing` that would set the same text on the widget again in
    // the middle of its own callback.
    void textChanged()
    {
        const Rml::String text(widget.getText());
        syncing = true;
        element.SetAttribute("value", text);
        syncing = false;
        // Sent after the flag is cleared, so that a listener which sets "value" in response still
        // reaches the widget.
        element.DispatchEvent("change", {{"value", Rml::Variant(text)}});
    }

    void selectionChanged()
    {
        // The active end may lie before the anchor: a selection dragged from 9 back to 4 is
        // published as start 4, end 9.
        const auto [anchor, active] = widget.getSelection();
        syncing = true;
        element.SetAttribute("selectionStart", std::min(anchor, active));
        element.SetAttribute("selectionEnd", std::max(anchor, active));
        syncing = false;
        element.DispatchEvent("select", {});
    }

    // Lasts while `focused` is false or the widget is read-only; otherwise OnRender sets the caret
    // colour again in the next frame.
    void hideCaret() { widget.setCaretColor({1.0f, 1.0f, 1.0f, 0.0f}); }

    void syncScrollOffset() { widget.setScrollOffset(element.GetScrollLeft(), element.GetScrollTop()); }

    // Gives the mouse position relative to the content box. The origin is rounded just as in
    // OnRender, so that a click meets the text where it is drawn: with the box at 10.4, a mouse at
    // 25 gives 15.
    [[nodiscard]] Rml::Vector2f mousePosition(const Rml::Event& event)
    {
        const Rml::Vector2f origin = element.GetAbsoluteOffset(Rml::BoxArea::Content);
        return {event.GetParameter<float>("mouse_x", 0.0f) - std::round(origin.x),
                event.GetParameter<float>("mouse_y", 0.0f) - std::round(origin.y)};
    }

    // Measures the text, switches the scroll bars and sets the scroll range. It measures twice:
    // first at the full content size to decide on the bars, then at the size the bars leave,
    // because wrapped text can grow taller when it gets narrower. `clamp` says whether the scroll
    // offset is brought back into the new range.
    void updateContent(bool clamp)
    {
        Rml::ElementScroll* scroll = element.GetElementScroll();
        const Rml::Style::ComputedValues& values = element.GetComputedValues();
        const Rml::Box& box = element.GetBox();
        const Rml::Vector2f padding = box.GetSize(Rml::BoxArea::Padding);
        const Rml::Vector2f content = box.GetSize(Rml::BoxArea::Content);
        using Rml::Style::Overflow;
        // "scroll" always has its bar, "auto" when the text does not fit (across only unwrapped).
        widget.setSize(content.x, content.y, 1.0f);
        contentSize = toRml(widget.getContentSize());
        // The half unit of slack keeps rounding from raising a bar: text 100.4 high in a box of
        // 100 gets none, 100.6 does.
        const bool vertical = values.overflow_y() == Overflow::Scroll ||
                              (values.overflow_y() == Overflow::Auto && contentSize.y > content.y + 0.5f);
        const bool horizontal =
            values.overflow_x() == Overflow::Scroll ||
            (values.overflow_x() == Overflow::Auto && widget.getWrapMode() == 0 && contentSize.x > content.x + 0.5f);
        if (scroll != nullptr) {
            const auto setBar = [scroll](Rml::ElementScroll::Orientation axis, bool enabled, float length) {
                if (enabled)
                    scroll->EnableScrollbar(axis, length);
                else
                    scroll->DisableScrollbar(axis);
            };
            setBar(Rml::ElementScroll::VERTICAL, vertical, padding.y);
            setBar(Rml::ElementScroll::HORIZONTAL, horizontal, padding.x);
            // The bars take room from the text.
            widget.setSize(content.x - scroll->GetScrollbarSize(Rml::ElementScroll::VERTICAL),
                           content.y - scroll->GetScrollbarSize(Rml::ElementScroll::HORIZONTAL), 1.0f);
            contentSize = toRml(widget.getContentSize());
        }
        // The scroll range is measured from the padding box, so the left and top padding is added:
        // padding of 4 and text of 300 by 200 give 304 by 204.
        const Rml::Vector2f contentPosition =
            box.GetPosition(Rml::BoxArea::Content) - box.GetPosition(Rml::BoxArea::Padding);
        element.SetScrollableOverflowRectangle(contentPosition + contentSize, clamp);
        if (scroll != nullptr)
            scroll->FormatScrollbars();
    }

    static Rml::Vector2f toRml(quarn::gfx::Vec2 value) { return {value.x, value.y}; }
    static quarn::gfx::Vec2 toQuarn(Rml::Vector2f value) { return {value.x, value.y}; }

    // Updates the content size first, because the scroll offsets set below are limited by the
    // scroll range, which must already include newly typed text.
    void scrollCaretIntoView()
    {
        updateContent(true);
        const quarn::gfx::gui::CaretRect caret = widget.getCursorRect();
        // Moves the offset by the least that shows the span. With offset 0, 100 visible and a
        // caret from 120 to 140, it becomes 40. A span longer than the visible part is shown from
        // its start, which is what the `min` ensures.
        const auto follow = [](float scroll, float visible, float start, float length) {
            if (start + length > scroll + visible)
                scroll = std::min(start + length - visible, start);
            if (start < scroll)
                scroll = start;
            return scroll;
        };
        element.SetScrollTop(follow(element.GetScrollTop(), element.GetClientHeight(), caret.y, caret.height));
        element.SetScrollLeft(follow(element.GetScrollLeft(), element.GetClientWidth(), caret.x, caret.width));
        // Setting an unchanged offset sends no Scroll event, so the widget is brought up to date
        // here in any case.
        syncScrollOffset();
        // Restarts the blink in its shown half, so the caret stays visible while the user types or
        // moves it.
        blinkPhase = 1.0f;
    }

    /** A widget key, then the caret into view and the event stopped. */
    void pressKey(Rml::Event& event, Key key, TextEditor::Modifiers modifiers)
    {
        widget.handleKey(key, modifiers);
        scrollCaretIntoView();
        event.StopPropagation();
    }

    void handleKeyDown(Rml::Event& event);
    void handleEvent(Rml::Event& event);

    TextEditorElement& element;
    GuiContext guiContext;
    TextEditor widget;
    // Whether the caret blinks and is drawn, which is not quite the element's own focus: becoming
    // disabled or read-only clears it too.
    bool focused = false;
    Rml::Vector2f contentSize;
    // Empty until a caret colour is computed; OnRender uses the text colour until then.
    std::optional<Rml::Colourb> caretColour;
    // The opacity the caret has now; OnRender moves it towards 0 or 1.
    float caretAlpha = 1.0f;
    // Seconds left in the one-second blink, counting down; above 0.5 the caret is shown, below it
    // fades out.
    float blinkPhase = 0.0f;
    double lastTime = 0.0;
    // True while the callbacks write attributes; OnAttributeChange then leaves the widget alone.
    bool syncing = false;
    // Set by OnResize and cleared by OnLayout once the content has been measured again.
    bool layoutDirty = false;
};

// Turns a key press into a widget key or a clipboard action. Stopping the event marks it as used,
// so ProcessDefaultAction skips the base class; a shortcut that doesn't apply, such as copy
// without a selection, is left to propagate. Typed characters don't come this way but as
// Textinput.
void TextEditorElement::Pimpl::handleKeyDown(Rml::Event& event)
{
    const int identifier = event.GetParameter<int>("key_identifier", Rml::Input::KI_UNKNOWN);
    const TextEditor::Modifiers modifiers = modifiersOf(event);
    const bool command = (modifiers & TextEditor::kCtrl) != 0;
    const bool editable = widget.isEditable();
    Rml::SystemInterface* system = Rml::GetSystemInterface();
    const bool hasSelection = !widget.getSelectedText().empty();

    switch (identifier) {
    case Rml::Input::KI_A:
        widget.handleKey(Key::kSelectAll, modifiers);
        event.StopPropagation();
        return;
    case Rml::Input::KI_C:
        if (command && hasSelection && system != nullptr) {
            system->SetClipboardText(Rml::String(widget.getSelectedText()));
            event.StopPropagation();
        }
        return;
    case Rml::Input::KI_X:
        if (command && hasSelection && system != nullptr) {
            // The copy comes before the deletion, which would empty the selection. A read-only
            // widget still fills the clipboard but keeps its text.
            system->SetClipboardText(Rml::String(widget.getSelectedText()));
            if (editable)
                pressKey(event, Key::kDelete, modifiers);
        }
        return;
    case Rml::Input::KI_V:
        if (command && editable && system != nullptr) {
            Rml::String text;
            system->GetClipboardText(text);
            if (!text.empty()) {
                widget.insertText(text);
                scrollCaretIntoView();
                event.StopPropagation();
            }
        }
        return;
    case Rml::Input::KI_Z:
    case Rml::Input::KI_Y:
        if (command && editable)
            pressKey(event, identifier == Rml::Input::KI_Z ? Key::kUndo : Key::kRedo, modifiers);
        return;
    case Rml::Input::KI_RETURN:
    case Rml::Input::KI_NUMPADENTER:
        if (editable)
            widget.handleKey(Key::kEnter, modifiers);
        return;
    case Rml::Input::KI_BACK:
    case Rml::Input::KI_DELETE:
        if (editable)
            widget.handleKey(identifier == Rml::Input::KI_BACK ? Key::kBackspace : Key::kDelete, modifiers);
        return;
    case Rml::Input::KI_ESCAPE:
        if ((modifiers & (TextEditor::kShift | TextEditor::kCtrl | TextEditor::kAlt | TextEditor::kMeta)) == 0)
            pressKey(event, Key::kEscape, modifiers);
        return;
    default:
        // No check for `editable`: the caret and selection can be moved in read-only text as well.
        if (const std::optional<Key> key = widgetKey(identifier))
            pressKey(event, *key, modifiers);
        return;
    }
}

void TextEditorElement::Pimpl::handleEvent(Rml::Event& event)
{
    // Events from child elements, such as the scroll bars, bubble up to here too; without this
    // test, dragging a bar would also select text.
    const bool atTarget = event.GetTargetElement() == &element;
    switch (event.GetId()) {
    case Rml::EventId::Mousedown:
        if (atTarget)
            widget.handleMouseDown(toQuarn(mousePosition(event)), modifiersOf(event));
        break;
    case Rml::EventId::Dblclick:
        if (atTarget)
            widget.handleDoubleClick(toQuarn(mousePosition(event)), modifiersOf(event));
        break;
    case Rml::EventId::Drag:
        if (atTarget) {
            widget.handleMouseDrag(toQuarn(mousePosition(event)), modifiersOf(event));
            scrollCaretIntoView();
            event.StopPropagation();
        }
        break;
    case Rml::EventId::Focus:
        if (atTarget) {
            widget.setMaxUndo(element.GetAttribute<int>("maxundosize", kDefaultUndo));
            // Undo reaches back no further than the moment the element got the focus.
            widget.clearUndoHistory();
            focused = true;
            blinkPhase = 1.0f;
            // Otherwise the first OnUpdate would take the whole time since the last focused update
            // off the phase.
            lastTime = now();
            scrollCaretIntoView();
        }
        break;
    case Rml::EventId::Blur:
        if (atTarget) {
            widget.setMaxUndo(0);
            widget.clearSelection();
            focused = false;
            hideCaret();
        }
        break;
    case Rml::EventId::Textinput:
        if (atTarget && widget.isEditable()) {
            const Rml::String text = event.GetParameter<Rml::String>("text", "");
            if (!text.empty()) {
                widget.insertText(text);
                scrollCaretIntoView();
                event.StopPropagation();
            }
        }
        break;
    case Rml::EventId::Keydown:
        if (atTarget)
            handleKeyDown(event);
        break;
    default: break;
    }
}

TextEditorElement::TextEditorElement(const Rml::String& tag, GuiContext guiContext)
    : Rml::Element(tag), m_pimpl(std::make_unique<Pimpl>(*this, guiContext))
{}

// Defined here because deleting the Pimpl needs its complete type.
TextEditorElement::~TextEditorElement() = default;

bool TextEditorElement::GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& /*ratio*/)
{
    // The minimum serves both directions: with a line height of 18, an empty editor still asks for
    // at least 20 by 20.
    const float minimum = GetComputedValues().line_height().value + 2.0f;
    const Rml::Vector2f content = Pimpl::toRml(m_pimpl->widget.getContentSize());
    dimensions = {std::max(minimum, content.x), std::max(minimum, content.y)};
    return true;
}

// A disabled editor skips its own handling, but the base class still sees the event. Otherwise the
// base class runs only for events that handleEvent did not stop.
void TextEditorElement::ProcessDefaultAction(Rml::Event& event)
{
    if (!HasAttribute("disabled"))
        m_pimpl->handleEvent(event);
    if (event.IsPropagating())
        Rml::Element::ProcessDefaultAction(event);
}

void TextEditorElement::OnUpdate()
{
    Pimpl& pimpl = *m_pimpl;
    if (!pimpl.focused)
        return;
    const double time = now();
    pimpl.blinkPhase -= static_cast<float>(time - pimpl.lastTime);
    pimpl.lastTime = time;
    // Brings the phase back above 0 however long the gap was: 0.4 less 2.3 seconds is -1.9, which
    // becomes 0.1 after two rounds.
    while (pimpl.blinkPhase <= 0.0f)
        pimpl.blinkPhase += 1.0f;
    // The caret fades a little with every frame (OnRender): while focused it asks for its frames
    // at the idle frame period, and for a drawing while its fade has not reached its target.
    if (IsVisible(true) && GetContext() != nullptr) {
        GetContext()->RequestNextUpdate(std::min(pimpl.blinkPhase, kCaretFramePeriod));
        // Must match the target in OnRender; if they differed, drawing could be requested without
        // end or stop before the fade is done.
        const float target = pimpl.blinkPhase > 0.5f ? 1.0f : 0.0f;
        if (pimpl.widget.isEditable() && std::abs(target - pimpl.caretAlpha) > kCaretAlphaStep)
            GetContext()->RequestRender();
    }
}

void TextEditorElement::OnRender()
{
    Pimpl& pimpl = *m_pimpl;
    quarn::gfx::RenderContext* context = pimpl.guiContext.renderContext;
    if (context == nullptr)
        return;
    const float target = pimpl.blinkPhase > 0.5f ? 1.0f : 0.0f;
    // Covers a quarter of the remaining way in each drawn frame: from 1 towards 0 it goes 0.75,
    // 0.5625 and so on. It only nears its target, which is why OnUpdate stops asking at
    // kCaretAlphaStep.
    pimpl.caretAlpha += (target - pimpl.caretAlpha) * 0.25f;

    const Rml::Vector2f offset = GetAbsoluteOffset(Rml::BoxArea::Content);
    // Whole coordinates, matching mousePosition.
    const quarn::gfx::Vec2 origin{std::round(offset.x), std::round(offset.y)};
    const Rml::Style::ComputedValues& values = GetComputedValues();
    const quarn::gfx::Color text = premultiplied(values.color(), values.opacity());
    if (pimpl.focused && pimpl.widget.isEditable()) {
        quarn::gfx::Color caret =
            pimpl.caretColour ? premultiplied(*pimpl.caretColour, values.opacity()) : text;
        caret.a *= pimpl.caretAlpha;
        pimpl.widget.setCaretColor(caret);
    }
    pimpl.widget.setTextColor(text);
    pimpl.widget.setSelectionColor({text.r, text.g, text.b, text.a * 0.33f});

    // The translation must not leak into whatever is drawn next, so each push needs its pop.
    context->pushState();
    context->applyTransform(quarn::gfx::Mat4::translation(origin));
    pimpl.widget.draw();
    context->popState();
}

void TextEditorElement::OnResize()
{
    m_pimpl->layoutDirty = true;
}

// Measures again only after a resize. The scroll offset isn't clamped here, unlike after an edit
// or a new value.
void TextEditorElement::OnLayout()
{
    Pimpl& pimpl = *m_pimpl;
    if (!pimpl.layoutDirty)
        return;
    pimpl.updateContent(false);
    pimpl.syncScrollOffset();
    pimpl.layoutDirty = false;
}

void TextEditorElement::OnDpRatioChange() {}

void TextEditorElement::OnAttributeChange(const Rml::ElementAttributes& changed)
{
    Rml::Element::OnAttributeChange(changed);
    Pimpl& pimpl = *m_pimpl;
    if (pimpl.syncing)
        return;
    // A removed attribute is also listed in `changed`, so the current state is read from the
    // element, and the defaults apply when it is gone. The limit is set before "value" below, so
    // that new text arriving together with a new limit meets that limit.
    if (containsAttribute(changed, "maxlength")) {
        pimpl.widget.setMaxLength(GetAttribute<int>("maxlength", kDefaultMaxLength));
        DirtyLayout();
    }
    if (containsAttribute(changed, "maxundo"))
        pimpl.widget.setMaxUndo(GetAttribute<int>("maxundo", kDefaultUndo));
    if (containsAttribute(changed, "value")) {
        pimpl.widget.setText(GetAttribute<Rml::String>("value", ""));
        pimpl.updateContent(true);
        DirtyLayout();
    }
    if (containsAttribute(changed, "disabled")) {
        const bool disabled = HasAttribute("disabled");
        SetPseudoClass("disabled", disabled);
        if (disabled) {
            // Must be done here: "disabled" is already set, so the Blur event sent below is not
            // passed to handleEvent.
            pimpl.focused = false;
            pimpl.hideCaret();
            SetProperty("focus", "none");
            Blur();
        } else {
            SetProperty("focus", "auto");
        }
    }
    if (containsAttribute(changed, "readonly")) {
        const bool readOnly = HasAttribute("readonly");
        pimpl.widget.setEditable(!readOnly);
        if (readOnly) {
            // Ends the blinking and its update requests even if the element keeps its focus. A
            // later Focus event sets `focused` again, but OnRender draws no caret colour for a
            // widget that isn't editable.
            pimpl.focused = false;
            pimpl.hideCaret();
        }
    }
}

void TextEditorElement::OnPropertyChange(const Rml::PropertyIdSet& changed)
{
    Rml::Element::OnPropertyChange(changed);
    Pimpl& pimpl = *m_pimpl;
    const Rml::Style::ComputedValues& values = GetComputedValues();
    using Rml::PropertyId;
    if (changed.Contains(PropertyId::TextAlign)) {
        switch (values.text_align()) {
        case Rml::Style::TextAlign::Center: pimpl.widget.setTextAlign(1); break;
        case Rml::Style::TextAlign::Right: pimpl.widget.setTextAlign(2); break;
        default: pimpl.widget.setTextAlign(0); break;
        }
    }
    // The wrap mode depends on both properties, so a change of either works it out anew: 0 is no
    // wrapping, 2 is for "break-all" and 1 for the other wrapped cases. Only "nowrap" makes the
    // field single-line.
    if (changed.Contains(PropertyId::WhiteSpace) || changed.Contains(PropertyId::WordBreak)) {
        switch (values.white_space()) {
        case Rml::Style::WhiteSpace::Nowrap:
            pimpl.widget.setWrapMode(0);
            pimpl.widget.setMultiLine(false);
            break;
        case Rml::Style::WhiteSpace::Pre:
            pimpl.widget.setWrapMode(0);
            pimpl.widget.setMultiLine(true);
            break;
        default:
            pimpl.widget.setWrapMode(values.word_break() == Rml::Style::WordBreak::BreakAll ? 2 : 1);
            pimpl.widget.setMultiLine(true);
            break;
        }
        DirtyLayout();
    }
    if (changed.Contains(PropertyId::FontSize)) {
        pimpl.widget.setFontSize(values.font_size() * 1.2f);
        DirtyLayout();
    }
    if (changed.Contains(PropertyId::CaretColor))
        pimpl.caretColour = values.caret_color();
    // The overflow values decide in updateContent which scroll bars appear, and so how much room
    // the text has.
    if (changed.Contains(PropertyId::OverflowX) || changed.Contains(PropertyId::OverflowY))
        DirtyLayout();
}

} // namespace velk::util::rml
