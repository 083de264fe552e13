#pragma once

#include "dom/ContextData.h"

#include "Rml/Element.h"
#include "Rml/Vector2.h"

#include <cstdint>
#include <limits>

// A context's input state: the focus, the hover and active chains, the buttons held, the last
// click (for double clicks), a drag in progress and the cursor last set. Process* (ContextInput.cpp)
// and the focus rules (Focus.cpp) share it.

namespace Rml::Detail {

/** Elements from the deepest up to the document. */
using ElementChain = Vector<ObserverPtr<Element>>;

/** A blur owed to an element that left the focus chain by a detach, sent when the dispatch ends. */
struct PendingBlur {
    ObserverPtr<Element> element;
    /** The document it belonged to: nothing is sent once that document closes. */
    ObserverPtr<Element> document;
};

struct InputState final : ContextModuleState {
    ObserverPtr<Element> focus;
    /** The focus element and its ancestors when it was focused. */
    ElementChain focus_chain;
    Vector<PendingBlur> pending_blurs;
    bool sending_blurs = false;

    Vector2f mouse;
    bool mouse_inside = false;
    /** The modifier keys of the last mouse call: the events of a hover that follows moved content carry them. */
    int mouse_modifiers = 0;
    /** ChangeCount() when the hover was last hit-tested: an update that finds it moved tests again. */
    std::uint64_t hover_tested_at = 0;
    /** The element under the mouse (null over nothing that takes pointer events) and its ancestors. */
    ElementChain hover_chain;
    /** The chain under the left button since it went down. */
    ElementChain active_chain;
    /** Buttons held, one bit per button index. */
    unsigned buttons = 0;
    /** Where the left button went down (a click needs its release there too). */
    ObserverPtr<Element> pressed;
    /** The element of the last click and when it was, for a double click. */
    ObserverPtr<Element> last_click;
    double last_click_time = -std::numeric_limits<double>::infinity();

    /** The element with `drag: drag` under the left button, and whether its drag has started;
        dragstart carries the position where the button went down. */
    ObserverPtr<Element> drag;
    Vector2f drag_origin;
    bool dragging = false;

    /** The cursor last given to the system interface. */
    String cursor;
    bool cursor_set = false;
};

InputState& GetInputState(Context& context);
/** The context's input state, or null when it never had one (or for a null context). */
InputState* FindInputState(const Context* context);

/** The chain of an element: itself and its ancestors, deepest first (empty for null). */
ElementChain ChainOf(Element* element);
bool ChainHolds(const ElementChain& chain, const Element* element);

/** Moves the focus of the element's context to it (or to nothing for null); blur then focus go to
    the elements that left and joined the chain. */
void ChangeFocus(Context& context, Element* element);
/** Sends the blur events queued by detaches (deepest first); runs when the outermost dispatch ends. */
void SendPendingBlurs(Context& context);
/** The update step after layout: content that moved, scrolled or was replaced under a pointer at
    rest is under it now, and :hover, mouseout, mouseover and the cursor follow as a move there
    would make them. Nothing while the pointer is outside or nothing changed since the last test. */
void FollowHover(Context& context);

/** The event parameters of the mouse: position and modifier keys. */
Dictionary MouseParameters(const InputState& state, int key_modifier_state);
/** The modifier-key parameters alone (ctrl_key, shift_key, alt_key, meta_key). */
void AddModifierParameters(Dictionary& parameters, int key_modifier_state);

} // namespace Rml::Detail
