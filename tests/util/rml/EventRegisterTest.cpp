/*
 * Checks the lifetime of listeners attached through register objects: a listener works while its
 * register lives, goes when the register is destroyed, and copes with its element dying first. The
 * callbacks write to counters and lists declared before the registers, so these outlive them.
 * Clicks are dispatched straight to an element, so no layout or mouse position is involved.
 */
#include "util/rml/EventRegister.h"

#include "testing/HeadlessEngine.h"

#include <Rml/Element.h>
#include <Rml/Event.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using velk::util::rml::EventRegister;
using velk::util::rml::EventRegisters;

class EventRegisterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three are siblings, so a click on one does not bubble through another.
        document = engine.Load(R"(<rml><body><div id="a"/><div id="b"/><div id="c"/></body></rml>)");
        ASSERT_NE(document, nullptr);
        a = document->GetElementById("a");
        b = document->GetElementById("b");
        c = document->GetElementById("c");
    }

    static void click(Rml::Element* element) { element->DispatchEvent(Rml::EventId::Click, {}); }

    Rml::Testing::HeadlessEngine engine;
    Rml::ElementDocument* document = nullptr;
    Rml::Element* a = nullptr;
    // The document owns the element, so this pointer dangles once a test has removed it.
    Rml::Element* b = nullptr;
    Rml::Element* c = nullptr;
};

TEST_F(EventRegisterTest, APlainCallbackRunsOnEveryEventAndAnEventCallbackReceivesTheEvent)
{
    int plainCalls = 0;
    std::vector<std::string> seen;
    EventRegister plain(a, Rml::EventId::Click, [&] { ++plainCalls; });
    // Registered by name while the click is dispatched by id: both forms must reach the same
    // event.
    EventRegister withEvent(a, std::string("click"), [&](Rml::Event& event) {
        seen.push_back(event.GetType() + (event.GetCurrentElement() == a ? " at a" : " elsewhere"));
    });
    click(a);
    click(a);
    EXPECT_EQ(plainCalls, 2);
    EXPECT_THAT(seen, ElementsAre("click at a", "click at a"));
}

TEST_F(EventRegisterTest, DestroyingARegisterDetachesItByTheFormItWasMadeWith)
{
    struct Case {
        const char* name;
        bool byName;
        bool inCapturePhase;
    };
    // Covers id and name, each with bubble and capture. RmlUi removes a listener only with the
    // capture flag it was added with, so a mismatch would leave it attached and the second click
    // would bring calls to 2.
    for (const Case& entry : {Case{"by id, bubble", false, false}, Case{"by name, bubble", true, false},
                              Case{"by id, capture", false, true}, Case{"by name, capture", true, true}}) {
        SCOPED_TRACE(entry.name);
        int calls = 0;
        const auto callback = [&](Rml::Event&) { ++calls; };
        auto registered = entry.byName ? EventRegister::make(b, "click", callback, entry.inCapturePhase)
                                       : std::make_unique<EventRegister>(b, Rml::EventId::Click, callback,
                                                                         entry.inCapturePhase);
        click(b);
        EXPECT_EQ(calls, 1);
        registered.reset();
        click(b);
        EXPECT_EQ(calls, 1);
    }
    // A custom event, known only by its name.
    int custom = 0;
    auto registered = EventRegister::make(b, "closeOtherMenus", [&](Rml::Event&) { ++custom; });
    b->DispatchEvent("closeOtherMenus", {});
    registered.reset();
    b->DispatchEvent("closeOtherMenus", {});
    EXPECT_EQ(custom, 1);
}

TEST_F(EventRegisterTest, RemovingOneElementsRegistersKeepsTheOthersInOrder)
{
    std::vector<std::string> calls;
    EventRegisters registers;
    // The inner lambda copies the text pointer, because the parameter is gone by the time of a
    // click; the literals passed in last for the whole program.
    const auto record = [&](const char* what) { return [&calls, what] { calls.emplace_back(what); }; };
    velk::util::rml::addEventRegister(registers, a, Rml::EventId::Click, record("a1"));
    velk::util::rml::addEventRegister(registers, b, Rml::EventId::Click, record("b1"));
    velk::util::rml::addEventRegister(registers, c, "click", [&](Rml::Event&) { calls.emplace_back("c1"); });
    velk::util::rml::addEventRegister(registers, b, "click", [&](Rml::Event&) { calls.emplace_back("b2"); });
    velk::util::rml::addEventRegister(registers, a, Rml::EventId::Click, [&](Rml::Event&) { calls.emplace_back("a2"); });

    // The registers of b sit at positions 1 and 3 and were added by id and by name, so the removal
    // must go through the whole list and keep a1, c1 and a2 in order.
    velk::util::rml::removeEventRegisters(registers, b);
    ASSERT_EQ(registers.size(), 3u);
    EXPECT_EQ(registers[0]->element(), a);
    EXPECT_EQ(registers[1]->element(), c);
    EXPECT_EQ(registers[2]->element(), a);
    click(a);
    click(b);
    click(c);
    // Both listeners on a run in the order they were added, and the click on b records nothing.
    EXPECT_THAT(calls, ElementsAre("a1", "a2", "c1"));
}

TEST_F(EventRegisterTest, AnElementDestroyedBeforeItsRegistersLeavesThemSafeToDestroy)
{
    int calls = 0;
    EventRegisters registers;
    velk::util::rml::addEventRegister(registers, b, Rml::EventId::Click, [&] { ++calls; });
    velk::util::rml::addEventRegister(registers, b, "mouseover", [&](Rml::Event&) { ++calls; });
    velk::util::rml::addEventRegister(registers, c, Rml::EventId::Click, [&] { ++calls; });

    // Dropped at once: the element and its listener list die before the registers.
    document->RemoveChild(b);
    // A register whose element has died reports null, while the one on c is unaffected.
    EXPECT_EQ(registers[0]->element(), nullptr);
    EXPECT_EQ(registers[1]->element(), nullptr);
    EXPECT_EQ(registers[2]->element(), c);
    // Two of these have no element left to detach from, but the one on c must still detach, which
    // the click after this checks.
    registers.clear();
    click(c);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tovlin::test
