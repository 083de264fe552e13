#pragma once

#include <cstdint>

namespace Rml {

/** Identity of an event type: the built-in events, then custom names (any other type given to
    AddEventListener or DispatchEvent) from FirstCustomId up. */
enum class EventId : std::uint16_t {
    Invalid,

    Mousedown,
    Mouseup,
    Click,
    Dblclick,
    Mousemove,
    Mouseover,
    Mouseout,
    Mousescroll,
    Dragstart,
    Drag,
    Dragend,
    Keydown,
    Keyup,
    Textinput,
    Focus,
    Blur,
    Change,
    Scroll,
    Resize,
    Animationend,
    Transitionend,
    Show,
    Hide,

    NumDefinedIds,
    FirstCustomId = NumDefinedIds,
    MaxNumIds = 0xFFFF
};

} // namespace Rml
