/*
 * Translates JUCE key, focus and mouse events into calls on an RmlInputTarget, which for a real
 * context passes them to RmlUi. The attachment listens to the component, while its State holds the
 * target and what has to be remembered between events: the last key, the modifier flags and the
 * last pointer position. Key handlers combine the engine's answers into the result JUCE uses to
 * decide whether the key travels on. Button handlers first bring the engine's pointer to the
 * event's position. After sending input, a handler requests an update so that the engine's
 * reaction gets processed.
 */
#include "util/rml/RmlUiJuceSyncComponentAttachment.h"

#include <Rml/Context.h>

#include <map>
#include <optional>

namespace velk::util::rml {
namespace {

using namespace Rml::Input;

std::map<int, KeyIdentifier> makeKeyMap()
{
    using juce::KeyPress;
    std::map<int, KeyIdentifier> keys{
        {KeyPress::spaceKey, KI_SPACE},
        {KeyPress::escapeKey, KI_ESCAPE},
        {KeyPress::returnKey, KI_RETURN},
        {KeyPress::tabKey, KI_TAB},
        {KeyPress::backspaceKey, KI_BACK},
        {KeyPress::insertKey, KI_INSERT},
        {KeyPress::deleteKey, KI_DELETE},
        {KeyPress::leftKey, KI_LEFT},
        {KeyPress::rightKey, KI_RIGHT},
        {KeyPress::upKey, KI_UP},
        {KeyPress::downKey, KI_DOWN},
        {KeyPress::pageUpKey, KI_PRIOR},
        {KeyPress::pageDownKey, KI_NEXT},
        {KeyPress::homeKey, KI_HOME},
        {KeyPress::endKey, KI_END},
        {KeyPress::numberPadDecimalPoint, KI_DECIMAL},
        {KeyPress::numberPadDivide, KI_DIVIDE},
        {KeyPress::numberPadMultiply, KI_MULTIPLY},
        {KeyPress::numberPadSubtract, KI_SUBTRACT},
        {KeyPress::numberPadAdd, KI_ADD},
        {KeyPress::numberPadEquals, KI_OEM_NEC_EQUAL},
    };
    // Digits run in order on both sides, so an offset is enough: '7' is '0' + 7 and gives KI_0 +
    // 7. emplace keeps an entry that is already there, so on a clash of codes the table above
    // wins.
    for (int i = 0; i < 10; ++i) {
        keys.emplace('0' + i, static_cast<KeyIdentifier>(KI_0 + i));
        keys.emplace(KeyPress::numberPad0 + i, static_cast<KeyIdentifier>(KI_NUMPAD0 + i));
    }
    for (int i = 0; i < 26; ++i) {
        keys.emplace('a' + i, static_cast<KeyIdentifier>(KI_A + i));
        keys.emplace('A' + i, static_cast<KeyIdentifier>(KI_A + i));
    }
    // JUCE's function key codes depend on the platform and need not be consecutive, so they are
    // listed one by one. The engine's are consecutive: index 4, F5Key, gives KI_F1 + 4. The array
    // must stay in this order.
    const int functionKeys[] = {
        KeyPress::F1Key,  KeyPress::F2Key,  KeyPress::F3Key,  KeyPress::F4Key,  KeyPress::F5Key,
        KeyPress::F6Key,  KeyPress::F7Key,  KeyPress::F8Key,  KeyPress::F9Key,  KeyPress::F10Key,
        KeyPress::F11Key, KeyPress::F12Key, KeyPress::F13Key, KeyPress::F14Key, KeyPress::F15Key,
        KeyPress::F16Key, KeyPress::F17Key, KeyPress::F18Key, KeyPress::F19Key, KeyPress::F20Key,
        KeyPress::F21Key, KeyPress::F22Key, KeyPress::F23Key, KeyPress::F24Key,
    };
    for (int i = 0; i < 24; ++i)
        keys.emplace(functionKeys[i], static_cast<KeyIdentifier>(KI_F1 + i));
    return keys;
}

const std::map<int, KeyIdentifier> kKeyMap = makeKeyMap();

// The raw JUCE flags also carry the mouse buttons; this mask keeps just the three modifiers that
// keyStateChanged compares.
constexpr int kModifierFlags =
    juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier;

// RmlUi's Process calls return true when the event was not consumed, the reverse of what
// RmlInputTarget answers, hence the negation in each input method. The context is held by
// reference and has to outlive this object.
class ContextInputTarget final : public RmlInputTarget {
public:
    explicit ContextInputTarget(Rml::Context& context) : m_context(context) {}

    bool keyDown(KeyIdentifier key, int modifiers) override { return !m_context.ProcessKeyDown(key, modifiers); }
    bool keyUp(KeyIdentifier key, int modifiers) override { return !m_context.ProcessKeyUp(key, modifiers); }
    bool textInput(Rml::Character character) override { return !m_context.ProcessTextInput(character); }
    bool mouseMove(int x, int y, int modifiers) override { return !m_context.ProcessMouseMove(x, y, modifiers); }
    bool mouseButtonDown(int button, int modifiers) override
    {
        return !m_context.ProcessMouseButtonDown(button, modifiers);
    }
    bool mouseButtonUp(int button, int modifiers) override { return !m_context.ProcessMouseButtonUp(button, modifiers); }
    bool mouseWheel(Rml::Vector2f delta, int modifiers) override { return !m_context.ProcessMouseWheel(delta, modifiers); }
    bool mouseLeave() override { return !m_context.ProcessMouseLeave(); }
    float densityIndependentPixelRatio() const override { return m_context.GetDensityIndependentPixelRatio(); }
    // A delay of 0 makes the context report an update as due now, which nextUpdateDelay in the
    // frame target then reads.
    void requestUpdate() override { m_context.RequestNextUpdate(0); }

private:
    Rml::Context& m_context;
};

} // namespace

KeyIdentifier keyIdentifierFor(int keyCode)
{
    const auto found = kKeyMap.find(keyCode);
    return found == kKeyMap.end() ? KI_UNKNOWN : found->second;
}

int translateModifiers(const juce::ModifierKeys& modifiers, bool forWheel)
{
    int result = 0;
    if (modifiers.isShiftDown())
        result |= Rml::Input::KM_SHIFT;
    // The bar binds tighter than the conditional, so KM_META belongs to the key branch alone.
    // Shift with ctrl gives KM_SHIFT | KM_CTRL | KM_META for a key, and KM_SHIFT | KM_CTRL for the
    // wheel.
    if (modifiers.isCtrlDown())
        result |= forWheel ? Rml::Input::KM_CTRL : Rml::Input::KM_CTRL | Rml::Input::KM_META;
    if (modifiers.isAltDown())
        result |= Rml::Input::KM_ALT;
    return result;
}

std::unique_ptr<RmlInputTarget> makeContextInputTarget(Rml::Context& context)
{
    return std::make_unique<ContextInputTarget>(context);
}

// Registers with the desktop for exactly its own lifetime, so no focus callback arrives after it
// is gone. The desktop keeps its address, which is why it cannot be copied. The component is held
// by reference and must outlive it.
struct RmlUiJuceSyncComponentAttachment::State final : juce::FocusChangeListener {
    State(juce::Component& component_, std::unique_ptr<RmlInputTarget> target_)
        : component(component_), target(std::move(target_))
    {
        juce::Desktop::getInstance().addFocusChangeListener(this);
    }
    ~State() override { juce::Desktop::getInstance().removeFocusChangeListener(this); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    /** The window, or the content around the component, took the keyboard (when the window is
        shown or activated, or when what had it went): the component takes it, so keys reach the
        documents first and go on to the ancestors' key listeners (the menu commands' shortcuts)
        when the engine does not consume them. */
    void globalFocusChanged(juce::Component* focused) override
    {
        // isParentOf accepts an ancestor at any depth; focus on a sibling, a child or nothing at
        // all is left alone. Grabbing the focus triggers this callback again with the component
        // itself, and that case returns here, so the calls do not loop.
        if (target == nullptr || focused == nullptr || focused == &component || !focused->isParentOf(&component))
            return;
        if (component.isShowing() && component.getWantsKeyboardFocus())
            component.grabKeyboardFocus();
    }

    // The key that keyPressed sent last. JUCE's key state callback does not say which key changed,
    // so keyStateChanged takes the key for its release event from here.
    struct LastKey {
        int keyCode = 0;
        KeyIdentifier key = KI_UNKNOWN;
        int modifiers = 0;
        juce::juce_wchar character = 0;
    };

    juce::Component& component;
    std::unique_ptr<RmlInputTarget> target;
    std::optional<LastKey> lastKey;
    // The masked flags seen by the previous keyStateChanged; 0 at the start means no modifier
    // held.
    int lastModifiers = 0;

    /** The pointer's position as the engine last received it; none after the pointer left. */
    std::optional<std::pair<int, int>> lastPosition;

    /** The event's position scaled to the engine's pixels. */
    std::pair<int, int> positionOf(const juce::MouseEvent& event) const
    {
        // Reads the target unchecked, so callers test it first. The product is truncated: x 100.5
        // at ratio 1.5 is 150.75 and becomes 150.
        const float ratio = target->densityIndependentPixelRatio();
        return {static_cast<int>(event.position.x * ratio), static_cast<int>(event.position.y * ratio)};
    }

    /** Sends the event's position. */
    void moveTo(const juce::MouseEvent& event)
    {
        // Stored as well as sent, so a button event at the same pixel needs no second move.
        lastPosition = positionOf(event);
        target->mouseMove(lastPosition->first, lastPosition->second, translateModifiers(event.mods));
        target->requestUpdate();
    }

    /** A button event happens where its event says, which need not be where the last move left
        the pointer (a press can come without a move before it): the engine, which presses and
        releases at the pointer, is moved there first. */
    void followPointer(const juce::MouseEvent& event)
    {
        // An empty lastPosition compares unequal to any position, so the first press after the
        // pointer left sends a move.
        if (lastPosition != positionOf(event))
            moveTo(event);
    }
};

RmlUiJuceSyncComponentAttachment::RmlUiJuceSyncComponentAttachment(juce::Component& component, Rml::Context* context)
    : RmlUiJuceSyncComponentAttachment(component, context ? makeContextInputTarget(*context) : nullptr)
{
}

RmlUiJuceSyncComponentAttachment::RmlUiJuceSyncComponentAttachment(juce::Component& component,
                                                                   std::unique_ptr<RmlInputTarget> target)
    : m_state(std::make_unique<State>(component, std::move(target)))
{
    // The listeners are added once m_state exists, because the handlers dereference it without a
    // check.
    component.addKeyListener(this);
    component.addMouseListener(this, false);
}

RmlUiJuceSyncComponentAttachment::~RmlUiJuceSyncComponentAttachment()
{
    // The destructor's body runs before m_state is destroyed, so the handlers are unhooked while
    // State still exists. The component must still be alive here.
    m_state->component.removeKeyListener(this);
    m_state->component.removeMouseListener(this);
}

// One JUCE key press can become two engine calls, key down and then text. 'a' sends KI_A and the
// character, a function key only the identifier, and a comma only the character because it has no
// entry in the key map. Returning true, when either call was consumed, stops JUCE from offering
// the key to further listeners.
bool RmlUiJuceSyncComponentAttachment::keyPressed(const juce::KeyPress& key, juce::Component* /*originatingComponent*/)
{
    auto* target = m_state->target.get();
    if (target == nullptr)
        return false;
    bool consumed = false;
    const int modifiers = translateModifiers(key.getModifiers());
    if (const auto id = keyIdentifierFor(key.getKeyCode()); id != KI_UNKNOWN) {
        consumed = target->keyDown(id, modifiers) || consumed;
        m_state->lastKey = State::LastKey{key.getKeyCode(), id, modifiers, key.getTextCharacter()};
        target->requestUpdate();
    }
    // With ctrl held the press goes out as an identifier only: ctrl with C arrives as KI_C and
    // types nothing.
    if (!key.getModifiers().isCtrlDown()) {
        const auto character = key.getTextCharacter();
        // Codes below 32 are control characters, such as 9 for tab and 13 for return, and 127 is
        // delete; these reach the engine through their identifiers instead.
        if (character >= 32 && character != 127) {
            // The call stands left of the or: the other way round, a consumed key down would skip
            // the text.
            consumed = target->textInput(static_cast<Rml::Character>(character)) || consumed;
            target->requestUpdate();
        }
    }
    return consumed;
}

// JUCE reports here that some key changed, without naming it. Modifier presses and releases are
// therefore found by comparing the current flags with those of the previous call, and the release
// of an ordinary key is taken from lastKey.
bool RmlUiJuceSyncComponentAttachment::keyStateChanged(bool isKeyDown, juce::Component* /*originatingComponent*/)
{
    auto* target = m_state->target.get();
    if (target == nullptr)
        return false;
    const auto current = juce::ModifierKeys::getCurrentModifiers();
    const int flags = current.getRawFlags() & kModifierFlags;
    // Leaves the bits that differ: shift held before, and shift with ctrl now, leaves only the
    // ctrl bit.
    const int changed = flags ^ m_state->lastModifiers;
    const int shift = current.isShiftDown() ? Rml::Input::KM_SHIFT : 0;
    const int ctrl = current.isCtrlDown() ? Rml::Input::KM_CTRL | Rml::Input::KM_META : 0;
    const int alt = current.isAltDown() ? Rml::Input::KM_ALT : 0;
    bool consumed = false;
    bool sent = false;
    const auto send = [&](bool down, KeyIdentifier key, int modifiers) {
        consumed = (down ? target->keyDown(key, modifiers) : target->keyUp(key, modifiers)) || consumed;
        sent = true;
    };
    // The modifiers describe the state after the change, so releasing ctrl sends KI_LCONTROL up
    // without KM_CTRL. JUCE's flags do not tell left from right, so the left key's identifier
    // stands for both sides.
    if (changed & juce::ModifierKeys::ctrlModifier)
        send(current.isCtrlDown(), KI_LCONTROL, ctrl | shift | alt);
    if (changed & juce::ModifierKeys::shiftModifier)
        send(current.isShiftDown(), KI_LSHIFT, shift | ctrl | alt);
    if (changed & juce::ModifierKeys::altModifier)
        send(current.isAltDown(), KI_LMENU, alt | shift | ctrl);
    m_state->lastModifiers = flags;
    if (!isKeyDown && m_state->lastKey)
        send(false, m_state->lastKey->key, shift | ctrl | alt);
    if (sent)
        target->requestUpdate();
    return consumed;
}

void RmlUiJuceSyncComponentAttachment::mouseMove(const juce::MouseEvent& event)
{
    if (m_state->target)
        m_state->moveTo(event);
}

void RmlUiJuceSyncComponentAttachment::mouseEnter(const juce::MouseEvent& event)
{
    mouseMove(event);
}

// JUCE sends drags in place of moves while a button is held; passing them on as moves keeps the
// engine's pointer following during a drag.
void RmlUiJuceSyncComponentAttachment::mouseDrag(const juce::MouseEvent& event)
{
    mouseMove(event);
}

void RmlUiJuceSyncComponentAttachment::mouseExit(const juce::MouseEvent& /*event*/)
{
    if (auto* target = m_state->target.get()) {
        // Forgotten so that a press at the very same spot later still moves the engine's pointer
        // back in.
        m_state->lastPosition.reset();
        target->mouseLeave();
        target->requestUpdate();
    }
}

void RmlUiJuceSyncComponentAttachment::mouseDown(const juce::MouseEvent& event)
{
    if (auto* target = m_state->target.get()) {
        m_state->followPointer(event);
        // Button 1 is the right one; a middle press is sent as 0, like the left.
        target->mouseButtonDown(event.mods.isRightButtonDown() ? 1 : 0, translateModifiers(event.mods));
        target->requestUpdate();
    }
}

void RmlUiJuceSyncComponentAttachment::mouseUp(const juce::MouseEvent& event)
{
    if (auto* target = m_state->target.get()) {
        m_state->followPointer(event);
        // JUCE still lists the released button in a mouse-up event's modifiers, so the same test
        // as for the press finds it.
        target->mouseButtonUp(event.mods.isRightButtonDown() ? 1 : 0, translateModifiers(event.mods));
        target->requestUpdate();
    }
}

void RmlUiJuceSyncComponentAttachment::mouseWheelMove(const juce::MouseEvent& event,
                                                      const juce::MouseWheelDetails& wheel)
{
    if (auto* target = m_state->target.get()) {
        // The negative factor turns JUCE's upward-positive delta into the engine's
        // downward-positive one: deltaY 0.25 becomes -1.28 for a stepped wheel and -2.56 for a
        // smooth one. No move is sent first, so the wheel acts where the engine last had the
        // pointer.
        const float factor = wheel.isSmooth ? -10.24f : -5.12f;
        target->mouseWheel({wheel.deltaX * factor, wheel.deltaY * factor}, translateModifiers(event.mods, true));
        target->requestUpdate();
    }
}

} // namespace velk::util::rml
