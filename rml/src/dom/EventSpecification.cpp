/*
 * Maps event names to ids, and ids to the specifications that dispatch reads. Built-in events sit
 * in a fixed table; any other name gets the next free id the first time GetEventId sees it, and
 * keeps it for as long as the program runs. Looking up a name can therefore register it, while
 * GetEventSpecification and GetEventType only read.
 */
#include "dom/EventSpecification.h"

#include <array>

namespace Rml::Detail {

namespace {

using enum DefaultActionPhase;

// The built-in events, in EventId order. State notifications (focus, blur, scroll, resize, show,
// hide) cannot be stopped; input events run their default action on the target, except the wheel,
// whose scrolling is tried on the target and then on each ancestor.
const std::array<EventSpecification, std::size_t(EventId::NumDefinedIds)> kBuiltIn = {{
    {EventId::Invalid, "", false, false, None},
    {EventId::Mousedown, "mousedown", true, true, Target},
    {EventId::Mouseup, "mouseup", true, true, Target},
    {EventId::Click, "click", true, true, Target},
    {EventId::Dblclick, "dblclick", true, true, Target},
    {EventId::Mousemove, "mousemove", true, true, Target},
    {EventId::Mouseover, "mouseover", true, true, Target},
    {EventId::Mouseout, "mouseout", true, true, Target},
    {EventId::Mousescroll, "mousescroll", true, true, TargetAndBubble},
    {EventId::Dragstart, "dragstart", true, true, Target},
    {EventId::Drag, "drag", true, true, Target},
    {EventId::Dragend, "dragend", true, true, Target},
    {EventId::Keydown, "keydown", true, true, Target},
    {EventId::Keyup, "keyup", true, true, Target},
    {EventId::Textinput, "textinput", true, true, Target},
    {EventId::Focus, "focus", false, false, Target},
    {EventId::Blur, "blur", false, false, Target},
    {EventId::Change, "change", true, true, None},
    {EventId::Scroll, "scroll", false, false, None},
    {EventId::Resize, "resize", false, false, None},
    {EventId::Animationend, "animationend", true, true, None},
    {EventId::Transitionend, "transitionend", true, true, None},
    {EventId::Show, "show", false, false, None},
    {EventId::Hide, "hide", false, false, None},
}};

// The two members grow together and nothing is removed: an id in the map leads to the
// specification at its distance from FirstCustomId.
struct CustomEvents {
    UnorderedMap<String, EventId> ids;
    /** Indexed by id - FirstCustomId. */
    Vector<EventSpecification> specifications;
};

CustomEvents& Custom()
{
    static CustomEvents custom;
    return custom;
}

} // namespace

const EventSpecification& GetEventSpecification(EventId id)
{
    // The id is used directly as the table index, so the rows must stay in EventId order.
    if (id < EventId::NumDefinedIds)
        return kBuiltIn[std::size_t(id)];
    // The first custom id gives index 0, the third gives index 2.
    const std::size_t index = std::size_t(id) - std::size_t(EventId::FirstCustomId);
    const Vector<EventSpecification>& custom = Custom().specifications;
    return index < custom.size() ? custom[index] : kBuiltIn[0];
}

EventId GetEventId(const String& type)
{
    if (type.empty())
        return EventId::Invalid;
    // Names are compared exactly: "Click" does not match "click" and gets a custom id of its own.
    for (const EventSpecification& specification : kBuiltIn) {
        if (specification.type == type)
            return specification.id;
    }
    CustomEvents& custom = Custom();
    if (const auto found = custom.ids.find(type); found != custom.ids.end())
        return found->second;
    // The id follows from the count: with two custom events registered, the next is FirstCustomId
    // + 2, and its specification lands at index 2. Once the ids run out, a new name gives Invalid,
    // which adding a listener and dispatching both ignore; names registered earlier still resolve.
    const std::size_t next = std::size_t(EventId::FirstCustomId) + custom.specifications.size();
    if (next >= std::size_t(EventId::MaxNumIds))
        return EventId::Invalid;
    const auto id = EventId(next);
    custom.ids.emplace(type, id);
    custom.specifications.push_back({id, type, true, true, None});
    return id;
}

const String& GetEventType(EventId id)
{
    return GetEventSpecification(id).type;
}

} // namespace Rml::Detail
