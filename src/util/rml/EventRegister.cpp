/*
 * Ties a callback to an element's event for as long as an object lives. The public constructors
 * delegate to the private one, which fills one callback slot, leaves the other empty and attaches
 * the listener; the destructor removes it with the same event and phase. The destructor and
 * OnDetach() share m_element: whichever comes first sets it to null, so the listener is removed at
 * most once.
 */
#include "util/rml/EventRegister.h"

#include "debug/Log.h"

#include <Rml/Element.h>

#include <algorithm>
#include <utility>

namespace velk::util::rml {

EventRegister::EventRegister(gsl::not_null<Rml::Element*> element, Rml::EventId event, EventCallback callback,
                             bool inCapturePhase)
    : EventRegister(element, event, {}, std::move(callback), inCapturePhase)
{
}

EventRegister::EventRegister(gsl::not_null<Rml::Element*> element, std::string event, EventCallback callback,
                             bool inCapturePhase)
    : EventRegister(element, std::move(event), {}, std::move(callback), inCapturePhase)
{
}

EventRegister::EventRegister(gsl::not_null<Rml::Element*> element, Rml::EventId event, PlainCallback callback,
                             bool inCapturePhase)
    : EventRegister(element, event, std::move(callback), {}, inCapturePhase)
{
}

EventRegister::EventRegister(gsl::not_null<Rml::Element*> element, std::variant<std::string, Rml::EventId> event,
                             PlainCallback plainCallback, EventCallback eventCallback, bool inCapturePhase)
    : m_element(element)
    , m_event(std::move(event))
    , m_plainCallback(std::move(plainCallback))
    , m_eventCallback(std::move(eventCallback))
    , m_inCapturePhase(inCapturePhase)
{
    // The caller must pass a callback that is not empty, as the delegating constructors leave the
    // other slot unset.
    QUARN_CHECK(m_plainCallback || m_eventCallback);
    // The event is held as a name or as an id, and the engine has an overload for each. The
    // destructor has to branch the same way, so that the removal matches the registration.
    if (const auto* name = std::get_if<std::string>(&m_event))
        m_element->AddEventListener(*name, this, m_inCapturePhase);
    else
        m_element->AddEventListener(std::get<Rml::EventId>(m_event), this, m_inCapturePhase);
}

EventRegister::~EventRegister()
{
    // Cleared first: the engine calls OnDetach while removing the listener.
    Rml::Element* element = std::exchange(m_element, nullptr);
    // Null here means that OnDetach() already ran, so the element may be gone and must not be
    // called.
    if (element == nullptr)
        return;
    if (const auto* name = std::get_if<std::string>(&m_event))
        element->RemoveEventListener(*name, this, m_inCapturePhase);
    else
        element->RemoveEventListener(std::get<Rml::EventId>(m_event), this, m_inCapturePhase);
}

std::unique_ptr<EventRegister> EventRegister::make(gsl::not_null<Rml::Element*> element, const std::string& event,
                                                   EventCallback callback, bool inCapturePhase)
{
    return std::make_unique<EventRegister>(element, event, std::move(callback), inCapturePhase);
}

void EventRegister::ProcessEvent(Rml::Event& event)
{
    if (m_plainCallback)
        m_plainCallback();
    else if (m_eventCallback)
        m_eventCallback(event);
}

void EventRegister::OnAttach(Rml::Element* /*element*/) {}

void EventRegister::OnDetach(Rml::Element* element)
{
    // When the destructor caused this call, m_element is already null and nothing matches.
    if (element == m_element)
        m_element = nullptr;
}

void addEventRegister(EventRegisters& registers, gsl::not_null<Rml::Element*> element, Rml::EventId event,
                      EventRegister::PlainCallback callback)
{
    registers.push_back(std::make_unique<EventRegister>(element, event, std::move(callback)));
}

void addEventRegister(EventRegisters& registers, gsl::not_null<Rml::Element*> element, Rml::EventId event,
                      EventRegister::EventCallback callback)
{
    registers.push_back(std::make_unique<EventRegister>(element, event, std::move(callback)));
}

void addEventRegister(EventRegisters& registers, gsl::not_null<Rml::Element*> element, const std::string& event,
                      EventRegister::EventCallback callback)
{
    registers.push_back(EventRegister::make(element, event, std::move(callback)));
}

void removeEventRegisters(EventRegisters& registers, const Rml::Element* element)
{
    // Erasing an entry destroys its register, and that detaches the listener. A register whose
    // element has died holds null, so it matches only a null `element`.
    std::erase_if(registers, [element](const auto& entry) { return entry->element() == element; });
}

} // namespace velk::util::rml
