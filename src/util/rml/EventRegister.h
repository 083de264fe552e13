#pragma once

#include <Rml/EventIds.h>
#include <Rml/EventListener.h>

#include <gsl/pointers>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Rml {
class Element;
class Event;
} // namespace Rml

namespace velk::util::rml {

/** An engine event listener bound to one element and one event for its own lifetime: it attaches
    itself when built and detaches itself when destroyed. When the element dies first, the engine
    tells the register (`OnDetach`), which then forgets the element, so the register may be
    destroyed later in any order.

    Thread: the message thread. Ownership: owned by the view or binder that made it; not owned by
    the element. */
class EventRegister final : public Rml::EventListener {
public:
    using PlainCallback = std::function<void()>;
    using EventCallback = std::function<void(Rml::Event&)>;

    EventRegister(gsl::not_null<Rml::Element*> element, Rml::EventId event, EventCallback callback,
                  bool inCapturePhase = false);
    EventRegister(gsl::not_null<Rml::Element*> element, std::string event, EventCallback callback,
                  bool inCapturePhase = false);
    EventRegister(gsl::not_null<Rml::Element*> element, Rml::EventId event, PlainCallback callback,
                  bool inCapturePhase = false);
    ~EventRegister() override;
    EventRegister(const EventRegister&) = delete;
    EventRegister& operator=(const EventRegister&) = delete;

    /** A register for the event name on the heap. */
    [[nodiscard]] static std::unique_ptr<EventRegister> make(gsl::not_null<Rml::Element*> element,
                                                             const std::string& event, EventCallback callback,
                                                             bool inCapturePhase = false);

    /** The plain callback when it is set, else the event callback with the event. */
    void ProcessEvent(Rml::Event& event) override;
    void OnAttach(Rml::Element* element) override;
    /** Forgets the element when it is this register's own (the element is being destroyed or the
        register is detaching itself). */
    void OnDetach(Rml::Element* element) override;

    /** The element listened to; null once it was destroyed. */
    [[nodiscard]] Rml::Element* element() const noexcept { return m_element; }

private:
    EventRegister(gsl::not_null<Rml::Element*> element, std::variant<std::string, Rml::EventId> event,
                  PlainCallback plainCallback, EventCallback eventCallback, bool inCapturePhase);

    Rml::Element* m_element;
    std::variant<std::string, Rml::EventId> m_event;
    PlainCallback m_plainCallback;
    EventCallback m_eventCallback;
    bool m_inCapturePhase;
};

using EventRegisters = std::vector<std::unique_ptr<EventRegister>>;

/** Build a register in the bubble phase and append it to `registers`. */
void addEventRegister(EventRegisters& registers, gsl::not_null<Rml::Element*> element, Rml::EventId event,
                      EventRegister::PlainCallback callback);
void addEventRegister(EventRegisters& registers, gsl::not_null<Rml::Element*> element, Rml::EventId event,
                      EventRegister::EventCallback callback);
void addEventRegister(EventRegisters& registers, gsl::not_null<Rml::Element*> element, const std::string& event,
                      EventRegister::EventCallback callback);

/** Destroys every register of `element` (detaching it) and removes it from `registers`, keeping the
    order of the others. */
void removeEventRegisters(EventRegisters& registers, const Rml::Element* element);

} // namespace velk::util::rml
