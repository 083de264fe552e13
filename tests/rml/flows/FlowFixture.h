#pragma once

#include "support/ReadFile.h"
#include "testing/HeadlessEngine.h"
#include "testing/Input.h"

#include "Rml/Core.h"

#include <gtest/gtest.h>

#include <functional>

namespace Rml::Testing {

/** The whole engine with a manual clock and the reduced overlay documents of tests/rml/flows
    (the documents of gui/ and css/flows.rcss) in its files; the data callbacks a flow binds log their calls. */
class FlowFixture : public ::testing::Test {
protected:
    FlowFixture()
    {
        for (const char* name : {"gui/alert.rml", "gui/notifications.rml", "gui/settings.rml", "css/flows.rcss"})
            engine.Files().Add(name, ReadFile(String(RML_FLOWS_DIR) + "/" + name));
    }

    void TearDown() override
    {
        StringList problems;
        for (const auto& message : engine.System().Messages()) {
            if (message.type == Log::LT_WARNING || message.type == Log::LT_ERROR)
                problems.push_back(message.text);
        }
        EXPECT_EQ(problems, StringList{});
        EXPECT_EQ(engine.Shutdown(), "");
    }

    /** Loads and shows a document, styled and laid out once at the current time. */
    ElementDocument* Open(const String& path)
    {
        ElementDocument* document = engine.LoadFile(path);
        EXPECT_NE(document, nullptr);
        engine.Step(0);
        return document;
    }

    /** A data callback that logs "name(arguments)" (a bare "name" without any), then acts. */
    DataEventFunc Logged(const String& name, std::function<void(Event&, const VariantList&)> action = {})
    {
        return [this, name, action](DataModelHandle, Event& event, const VariantList& arguments) {
            String call = name;
            if (!arguments.empty()) {
                call += "(";
                for (std::size_t i = 0; i < arguments.size(); ++i)
                    call += (i ? "," : "") + arguments[i].Get<String>();
                call += ")";
            }
            calls.push_back(call);
            if (action)
                action(event, arguments);
        };
    }

    /** The calls logged since the last time this was read. */
    StringList TakeCalls() { return std::exchange(calls, {}); }

    /** The elements of `root` with the class, in document order. */
    static ElementList WithClass(Element& root, const String& class_name)
    {
        ElementList elements;
        root.GetElementsByClassName(elements, class_name);
        return elements;
    }

    /** The value of a property as the style sheets write it ("50%"), or "" when it has none. */
    static String Value(Element* element, const String& property)
    {
        const Property* value = element->GetProperty(property);
        return value ? value->ToString() : "";
    }

    static bool Displayed(Element* element) { return element->GetComputedValues().display() != Style::Display::None; }

    StringList calls;
    HeadlessEngine engine;
};

} // namespace Rml::Testing
