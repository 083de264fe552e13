/*
 * Checks how an event travels: down through capture listeners, to the target, up through bubble
 * listeners, and then to the default actions. Listeners and acting elements write into one shared
 * log, so a single comparison covers who was called, in which phase and in what order. Attaching
 * and detaching are logged as well, and Listen clears the log after each attachment. A test
 * therefore sets up its listeners first, dispatches, and then compares.
 */
#include "support/EngineFixture.h"

#include "Rml/EventListener.h"

#include <functional>

namespace Rml::Testing {
namespace {

const char* PhaseName(EventPhase phase)
{
    switch (phase) {
    case EventPhase::Capture:
        return "capture";
    case EventPhase::Target:
        return "target";
    case EventPhase::Bubble:
        return "bubble";
    // None leaves the switch and shares the final return with any value outside the enumeration.
    case EventPhase::None:
        break;
    }
    return "none";
}

/** Writes "<name> <phase> <current id>" into a shared log, then runs its action. */
class Listener : public EventListener {
public:
    Listener(StringList& log, String name, std::function<void(Event&)> action = {})
        : m_log(log), m_name(std::move(name)), m_action(std::move(action))
    {}
    void ProcessEvent(Event& event) override
    {
        // The entry is written before the action runs, so it precedes whatever the action causes,
        // such as attach and detach entries. It also reads the current element while that is still
        // there, since an action may destroy it.
        m_log.push_back(m_name + " " + PhaseName(event.GetPhase()) + " " + event.GetCurrentElement()->GetId());
        if (m_action)
            m_action(event);
    }
    void OnAttach(Element* element) override { m_log.push_back(m_name + " attach " + element->GetId()); }
    void OnDetach(Element* element) override { m_log.push_back(m_name + " detach " + element->GetId()); }

private:
    StringList& m_log;
    String m_name;
    std::function<void(Event&)> m_action;
};

/** Logs its default actions; stops the event there when asked to. */
class ActingElement : public Element {
public:
    ActingElement(const String& id, StringList& log, bool stop = false) : Element("div"), m_log(log), m_stop(stop)
    {
        SetId(id);
    }
    void ProcessDefaultAction(Event& event) override
    {
        // Logged before the stop, so an element that stops the event still shows up in the log.
        m_log.push_back("default " + event.GetType() + " " + PhaseName(event.GetPhase()) + " " + GetId());
        if (m_stop)
            event.StopPropagation();
    }

private:
    StringList& m_log;
    bool m_stop;
};

/** The alert's shape: document > container > alert > button. */
class Dispatch : public EngineFixture {
protected:
    // The tree is built anew for each test, after the base has set up what NewDocument needs.
    void SetUp() override
    {
        EngineFixture::SetUp();
        document = NewDocument("alert-doc");
        container = Add(document, "div", "container");
        alert = Add(container, "div", "alert");
        button = Add(alert, "div", "button");
    }

    // Clearing the log drops the attach entry, but also everything logged earlier. Call this
    // before the dispatch under test, not between a dispatch and its comparison.
    void Listen(Element* element, const String& event, Listener& listener, bool capture = false)
    {
        element->AddEventListener(event, &listener, capture);
        log.clear();
    }

    /** A listener writing into `log`, alive until after TearDown. */
    Listener& MakeListener(const String& name, std::function<void(Event&)> action = {})
    {
        // The listener outlives the elements it is attached to, so the OnDetach calls made while
        // they are destroyed still reach a live object. An action that captures a test's locals by
        // reference must not run after that test's body has ended.
        return Keep<Listener>(log, name, std::move(action));
    }

    ElementDocument* document = nullptr;
    Element* container = nullptr;
    Element* alert = nullptr;
    Element* button = nullptr;
};

TEST_F(Dispatch, CustomEventsBubbleHideDoesNotAndStopPropagationHolds)
{
    Listener& on_button = MakeListener("button");
    Listener& on_alert = MakeListener("alert");
    Listener& on_container = MakeListener("container");
    // Both types get the same three listeners, so the difference in the logs below comes from the
    // event type alone.
    for (const char* type : {"close", "hide"}) {
        Listen(button, type, on_button);
        Listen(alert, type, on_alert);
        Listen(container, type, on_container);
    }
    String reason;
    Listener& reader = MakeListener("reader", [&](Event& event) { reason = event.GetParameter<String>("reason", ""); });
    Listen(button, "close", reader);

    EXPECT_TRUE(button->DispatchEvent("close", {{"reason", Variant(String("click"))}}));
    EXPECT_EQ(log, (StringList{"button target button", "reader target button", "alert bubble alert",
                               "container bubble container"}));
    EXPECT_EQ(reason, "click");

    log.clear();
    // Hide stops at its target: the alert and the container are listening but stay silent. The
    // reader is missing because it was attached for close alone.
    button->DispatchEvent(EventId::Hide, {});
    EXPECT_EQ(log, StringList{"button target button"});

    Listener& stopper = MakeListener("stopper", [](Event& event) { event.StopPropagation(); });
    Listen(alert, "close", stopper);
    // The stopper is the alert's last listener, so the alert's entries are complete and the
    // container is the first to miss out. The false result tells the caller that the event was
    // stopped; the undisturbed dispatch above returned true.
    EXPECT_FALSE(button->DispatchEvent("close", {}));
    EXPECT_EQ(log, (StringList{"button target button", "reader target button", "alert bubble alert",
                               "stopper bubble alert"}));
}

TEST_F(Dispatch, CaptureRunsTopDownAndTheTargetRunsAllItsListenersInOrderAdded)
{
    Listener& doc_capture = MakeListener("doc-capture");
    Listener& container_capture = MakeListener("container-capture");
    Listener& target_capture = MakeListener("target-capture");
    Listener& target_bubble = MakeListener("target-bubble");
    Listener& immediate = MakeListener("immediate", [](Event& event) { event.StopImmediatePropagation(); });
    Listener& skipped = MakeListener("skipped");
    Listen(document, "click", doc_capture, true);
    Listen(container, "click", container_capture, true);
    // The bubble listener is added before the capture one. Both then report the target phase in
    // that order, so at the target the capture flag does not put a listener first.
    Listen(button, "click", target_bubble);
    Listen(button, "click", target_capture, true);

    button->DispatchEvent("click", {});
    EXPECT_EQ(log, (StringList{"doc-capture capture alert-doc", "container-capture capture container",
                               "target-bubble target button", "target-capture target button"}));

    // StopImmediatePropagation skips the element's remaining listeners; StopPropagation in the
    // capture phase keeps the event from the target.
    Listen(button, "click", immediate);
    Listen(button, "click", skipped);
    button->RemoveEventListener("click", &target_bubble);
    // A capture attachment is removed with the same flag it was added with. The event may be named
    // by id here although it was attached by string.
    button->RemoveEventListener(EventId::Click, &target_capture, true);
    log.clear();
    button->DispatchEvent("click", {});
    EXPECT_EQ(log, (StringList{"doc-capture capture alert-doc", "container-capture capture container",
                               "immediate target button"}));
}

TEST_F(Dispatch, DefaultActionsRunAfterAllListenersUnlessStopped)
{
    // Both acting elements log their default actions, with inner below outer. An entry from outer
    // thus shows whether the default action went past the target.
    auto* outer = static_cast<ActingElement*>(document->AppendChild(ElementPtr(new ActingElement("outer", log))));
    auto* inner = static_cast<ActingElement*>(outer->AppendChild(ElementPtr(new ActingElement("inner", log))));
    Listener& on_inner = MakeListener("inner-listener");
    Listener& on_outer = MakeListener("outer-listener");
    Listener& on_doc = MakeListener("doc-listener");
    for (const char* type : {"click", "mousescroll", "close"}) {
        Listen(inner, type, on_inner);
        Listen(outer, type, on_outer);
        Listen(document, type, on_doc);
    }

    inner->DispatchEvent(EventId::Click, {}); // default action on the target only
    EXPECT_EQ(log, (StringList{"inner-listener target inner", "outer-listener bubble outer",
                               "doc-listener bubble alert-doc", "default click target inner"}));

    log.clear();
    inner->DispatchEvent("mousescroll", {}); // default action on the target, then each ancestor
    EXPECT_EQ(log, (StringList{"inner-listener target inner", "outer-listener bubble outer",
                               "doc-listener bubble alert-doc", "default mousescroll target inner",
                               "default mousescroll bubble outer"}));

    log.clear();
    inner->DispatchEvent("close", {}); // custom events have none
    // The three entries are the three listeners; a default action would have made it four or more.
    EXPECT_EQ(log.size(), 3u);

    Listener& stopper = MakeListener("stopper", [](Event& event) { event.StopPropagation(); });
    Listen(document, "click", stopper);
    // The document is the last stop of the bubble phase, so all the listeners have run by then.
    // The stop still cancels the default action, which is why the stopper's entry is the last one.
    inner->DispatchEvent(EventId::Click, {});
    EXPECT_EQ(log.back(), "stopper bubble alert-doc");

    // A default action that acts stops the event for the ancestors.
    auto* stopping = static_cast<ActingElement*>(inner->AppendChild(ElementPtr(new ActingElement("stop", log, true))));
    log.clear();
    // The new element has no listeners, but those of inner, outer and the document still run as
    // the event bubbles. Its own default action comes next and stops the event, so no default
    // entries from inner or outer follow.
    stopping->DispatchEvent("mousescroll", {});
    EXPECT_EQ(log.back(), "default mousescroll target stop");
}

TEST_F(Dispatch, SurvivesTheTreeAndListenersChangingUnderIt)
{
    // document > container > alert > button, plus a sibling whose listeners must never run.
    Element* inner = Add(button, "div", "inner");
    Listener& late = MakeListener("late");
    Listener& removed_before_turn = MakeListener("removed");
    Listener& on_alert = MakeListener("alert");
    Listener& on_button = MakeListener("button");
    Listener& on_container = MakeListener("container");
    Listener& on_doc = MakeListener("doc");
    // This runs at the target, the deepest element, so the changes hit the part of the path that
    // the event has yet to reach.
    Listener& dropper = MakeListener("dropper", [&](Event&) {
        container->AddEventListener("click", &late);                  // added mid-dispatch: not called now
        container->RemoveEventListener("click", &removed_before_turn); // removed before its turn
        // `gone` is the only owner, and it ends with the lambda. Alert, button and inner are
        // destroyed while inner's own listener is being called and the dispatch is still going on.
        ElementPtr gone = container->RemoveChild(alert);               // the program drops it: dies at once
    });
    Listen(inner, "click", dropper);
    Listen(alert, "click", on_alert);
    Listen(button, "click", on_button);
    // Attached ahead of the container's other listener, so its removal takes away the entry that
    // would have been called next there.
    Listen(container, "click", removed_before_turn);
    Listen(container, "click", on_container);
    Listen(document, "click", on_doc);
    const ObserverPtr<Element> watch = alert->GetObserverPtr();

    // Losing the target does not count as a stop, so the result is true. The listeners on button
    // and alert are skipped with their elements, while container and document, which survive,
    // still get the event.
    EXPECT_TRUE(inner->DispatchEvent(EventId::Click, {}));
    EXPECT_FALSE(watch);
    EXPECT_EQ(log, (StringList{"dropper target inner", "late attach container", "removed detach container",
                               "alert detach alert", "button detach button", "dropper detach inner",
                               "container bubble container", "doc bubble alert-doc"}));

    log.clear();
    // A new dispatch picks up the changed list: the late listener now runs, behind the one that
    // was there before it, and the removed one stays away.
    container->DispatchEvent("click", {});
    EXPECT_EQ(log, (StringList{"container target container", "late target container", "doc bubble alert-doc"}));
}

TEST_F(Dispatch, ListenersAreAttachedOnceAndDetachedWhenTheirElementDies)
{
    Listener& listener = MakeListener("l");
    button->AddEventListener("click", &listener);
    button->AddEventListener(EventId::Click, &listener); // the same listener, event and phase: once
    button->AddEventListener("click", &listener, true);  // the capture phase is another attachment
    button->AddEventListener("", &listener);             // no event: ignored
    // Four calls make two attachments, one per phase. The repeated call and the empty event name
    // leave no entry.
    EXPECT_EQ(log, (StringList{"l attach button", "l attach button"}));

    log.clear();
    // Takes off the capture attachment alone; the one added without the flag stays and is detached
    // further down.
    button->RemoveEventListener("click", &listener, true);
    button->RemoveEventListener("click", &listener, true); // not attached any more: nothing
    EXPECT_EQ(log, StringList{"l detach button"});

    log.clear();
    button->AddEventListener("closeOtherMenus", &listener);
    ElementPtr gone = alert->RemoveChild(button);
    // Destroying the button detaches what is still attached: the click listener left from above
    // and the one added just now. That makes one attach entry followed by two detach entries.
    gone.reset();
    EXPECT_EQ(log, (StringList{"l attach button", "l detach button", "l detach button"}));
}

} // namespace
} // namespace Rml::Testing
