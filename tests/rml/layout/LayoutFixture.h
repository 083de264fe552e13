#pragma once

#include "testing/HeadlessEngine.h"

#include "Rml/Core.h"
#include "Rml/Debug.h"
#include "Rml/ElementInstancer.h"
#include "Rml/EventListener.h"
#include "Rml/Factory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>

namespace Rml::Testing {

/** What the probes of the running test heard, one line per hook: "id:Hook". */
inline StringList& ProbeLog()
{
    static StringList log;
    return log;
}

/** A custom element (made by a registered instancer) that records its update and layout hooks.
    With an "intrinsic" attribute ("40x20") it is a replaced element of that size, with the width to
    height ratio of its "ratio" attribute (none without). */
class Probe : public Element {
public:
    using Element::Element;

    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override
    {
        const String intrinsic = GetAttribute<String>("intrinsic", "");
        if (intrinsic.empty() || std::sscanf(intrinsic.c_str(), "%fx%f", &dimensions.x, &dimensions.y) != 2)
            return false;
        ratio = GetAttribute<float>("ratio", 0.f);
        return true;
    }

    /** What OnUpdate and OnLayout do besides recording. */
    std::function<void(Probe&)> on_update;
    std::function<void(Probe&)> on_layout;

protected:
    void OnUpdate() override
    {
        Record("OnUpdate");
        if (on_update)
            on_update(*this);
    }
    void OnDpRatioChange() override { Record("OnDpRatioChange"); }
    void OnResize() override { Record("OnResize"); }
    void OnLayout() override
    {
        Record("OnLayout");
        if (on_layout)
            on_layout(*this);
    }

private:
    void Record(const char* hook) { ProbeLog().push_back(GetId() + ":" + hook); }
};

/** Counts the events it hears and records what `read` returns at each. */
class CountingListener : public EventListener {
public:
    void ProcessEvent(Event& event) override
    {
        ++count;
        if (read)
            seen.push_back(read(*event.GetCurrentElement()));
    }
    int count = 0;
    std::function<float(Element&)> read;
    Vector<float> seen;
};

/** The whole engine with fixed font metrics, the probe instancer for the tag "probe", and a sheet
    like the goldens' (10px text: 5px per character, lines 12 tall). */
class LayoutFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProbeLog().clear();
        Factory::RegisterElementInstancer("probe", &m_probes);
        engine.Files().Add("layout.rcss", "body { font-size: 10px; } div, p { display: block; }");
        Debug::ResetStats();
    }
    void TearDown() override { EXPECT_EQ(engine.Shutdown(), ""); }

    /** A shown document with the sheet linked and `body` as the body's markup. */
    ElementDocument* Load(const String& body, const String& body_attributes = "")
    {
        ElementDocument* document = engine.Load(R"(<rml><head><link type="text/rcss" href="layout.rcss"/></head>)"
                                                "<body " + body_attributes + ">" + body + "</body></rml>");
        EXPECT_NE(document, nullptr);
        return document;
    }

    Probe* ProbeById(ElementDocument* document, const String& id)
    {
        return dynamic_cast<Probe*>(document->GetElementById(id));
    }

    static Vector2f BorderSize(Element* element) { return element->GetBox().GetSize(BoxArea::Border); }

    static std::size_t Count(const String& line)
    {
        return std::size_t(std::ranges::count(ProbeLog(), line));
    }
    /** The ids of the probes that heard `hook`, in order. */
    static StringList Heard(const String& hook)
    {
        StringList ids;
        for (const String& line : ProbeLog()) {
            if (line.ends_with(":" + hook))
                ids.push_back(line.substr(0, line.size() - hook.size() - 1));
        }
        return ids;
    }

    /** A listener that lives until after Shutdown. */
    CountingListener& NewListener() { return m_listeners.emplace_back(); }

    // Declared before the engine: instancers and listeners outlive Shutdown.
    ElementInstancerGeneric<Probe> m_probes;
    std::deque<CountingListener> m_listeners;
    HeadlessEngine engine;
};

} // namespace Rml::Testing
