/*
 * Gives the input tests an engine, a document built from a sheet and a body, and a text log of the
 * events heard. A test calls Load, attaches listeners with Listen, sends input, and compares the
 * log. Load has already stepped once, so elements have positions to aim at; after a later change
 * of layout the test has to step again itself.
 */
#pragma once

#include "dom/ContextData.h"
#include "testing/HeadlessEngine.h"
#include "testing/Input.h"

#include "Rml/Core.h"
#include "Rml/EventListener.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace Rml::Testing {

/** Appends "type@current-id" (or "type@current-id>target-id" when the two differ) to a shared log
    for each event it hears, then runs `then`. */
class LogListener : public EventListener {
public:
    explicit LogListener(StringList& log) : m_log(log) {}
    void ProcessEvent(Event& event) override
    {
        String line = event.GetType() + "@" + Name(event.GetCurrentElement());
        if (event.GetTargetElement() != event.GetCurrentElement())
            line += ">" + Name(event.GetTargetElement());
        // Logged before `then` runs, so events that the callback dispatches itself come after this
        // line.
        m_log.push_back(line);
        if (then)
            then(event);
    }
    static String Name(const Element* element)
    {
        return !element ? "null" : element->GetId().empty() ? element->GetTagName() : element->GetId();
    }
    std::function<void(Event&)> then;

private:
    StringList& m_log;
};

/** The whole engine with one shown document styled by `input.rcss`, laid out once. */
class InputFixture : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(engine.Shutdown(), ""); }

    // Each call writes a sheet under a new name (input1.rcss, input2.rcss), so a second document
    // leaves the first one's file alone. The div rule comes first, so that the test's own rules
    // can override it.
    ElementDocument* Load(const String& sheet, const String& body, const String& body_attributes = "")
    {
        const String name = "input" + std::to_string(++m_sheets) + ".rcss";
        engine.Files().Add(name, "div { display: block; } " + sheet);
        ElementDocument* document = engine.Load("<rml><head><link type=\"text/rcss\" href=\"" + name + "\"/></head><body "
                                                + body_attributes + ">" + body + "</body></rml>");
        EXPECT_NE(document, nullptr);
        engine.Step(0);
        return document;
    }

    Context& context() { return engine.GetContext(); }
    // Searches the documents in the context's order; an id used in two of them finds the first,
    // and an unknown id gives null.
    Element* ById(const String& id)
    {
        for (ElementDocument* document : Detail::GetDocuments(context())) {
            if (Element* element = document->GetElementById(id))
                return element;
        }
        return nullptr;
    }
    void MoveTo(Element* element)
    {
        const Vector2i centre = CentreOf(*element);
        context().ProcessMouseMove(centre.x, centre.y, 0);
    }

    /** A logging listener for these events on `element`, living until after Shutdown. */
    LogListener& Listen(Element* element, std::initializer_list<EventId> events, bool capture = false)
    {
        LogListener& listener = m_listeners.emplace_back(log);
        for (const EventId id : events)
            element->AddEventListener(id, &listener, capture);
        return listener;
    }

    HeadlessEngine engine;
    StringList log;

private:
    // Elements keep the address of their listener and tests keep the reference from Listen. A
    // deque leaves both valid when more are added, where a growing vector would move its items.
    std::deque<LogListener> m_listeners;
    int m_sheets = 0;
};

} // namespace Rml::Testing
