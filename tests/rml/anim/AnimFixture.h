#pragma once

#include "testing/HeadlessEngine.h"
#include "testing/Input.h"

#include "Rml/Core.h"
#include "Rml/EventListener.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace Rml::Testing {

/** Records the events it hears as "type property target-id" and runs `then` after each. */
class EndListener : public EventListener {
public:
    void ProcessEvent(Event& event) override
    {
        heard.push_back(event.GetType() + " " + event.GetParameter<String>("property", "") + " "
                        + event.GetTargetElement()->GetId());
        if (then)
            then(event);
    }
    StringList heard;
    std::function<void(Event&)> then;
};

/** The whole engine with a manual clock and the sheet `anim.rcss` (set per test). */
class AnimFixture : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(engine.Shutdown(), ""); }

    /** A shown document with the sheet and `body` as the body's markup, styled once at t = 0. */
    ElementDocument* Load(const String& sheet, const String& body)
    {
        engine.Files().Add("anim.rcss", "div { display: block; } " + sheet);
        ElementDocument* document = engine.Load(R"(<rml><head><link type="text/rcss" href="anim.rcss"/></head>)"
                                                "<body>" + body + "</body></rml>");
        EXPECT_NE(document, nullptr);
        engine.Step(0);
        return document;
    }

    /** The value of a property as the style sheets write it ("50%"), or "" when it has none. */
    static String Value(Element* element, const String& property)
    {
        const Property* value = element->GetProperty(property);
        return value ? value->ToString() : "";
    }

    /** A listener for both end events on `element`, living until after Shutdown. */
    EndListener& ListenForEnds(Element* element)
    {
        EndListener& listener = m_listeners.emplace_back();
        element->AddEventListener(EventId::Animationend, &listener);
        element->AddEventListener(EventId::Transitionend, &listener);
        return listener;
    }

    double NextDelay() { return engine.GetContext().GetNextUpdateDelay(); }

    // Declared before the engine: listeners outlive Shutdown.
    std::deque<EndListener> m_listeners;
    HeadlessEngine engine;
};

} // namespace Rml::Testing
