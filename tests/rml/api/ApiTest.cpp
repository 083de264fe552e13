/*
 * Checks which instancer an element returns to when its owner lets go, and how an event keeps its
 * parameters and its propagation state. The counters are globals, so the expected numbers hold for
 * one run of the first test.
 */
#include "testing/ManualClockSystem.h"

#include "Rml/Core.h"

#include <gtest/gtest.h>

namespace {

int g_alive = 0;
int g_released = 0;

/** An element of the program's kind, constructible from its tag. */
class CountedElement : public Rml::Element {
public:
    explicit CountedElement(const Rml::String& tag) : Rml::Element(tag) { ++g_alive; }
    ~CountedElement() override { --g_alive; }
};

class CountingInstancer : public Rml::ElementInstancerGeneric<CountedElement> {
public:
    void ReleaseElement(Rml::Element* element) override
    {
        // Counts before the base class disposes of the element.
        ++g_released;
        ElementInstancerGeneric::ReleaseElement(element);
    }
};

TEST(ElementPtr, HandsTheElementBackToTheInstancerThatMadeIt)
{
    Rml::Testing::ManualClockSystem system;
    Rml::SetSystemInterface(&system);
    CountingInstancer instancer;
    Rml::Factory::RegisterElementInstancer("counted", &instancer);
    {
        Rml::ElementPtr made = Rml::Factory::InstanceElement(nullptr, "counted", {});
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetTagName(), "counted");
        EXPECT_EQ(g_alive, 1);
        Rml::ElementPtr direct(new CountedElement("direct")); // made without an instancer
        EXPECT_EQ(g_alive, 2);
    }
    EXPECT_EQ(g_alive, 0);
    // Both elements are gone, but the direct one had no instancer to return to, hence 1 and not 2.
    EXPECT_EQ(g_released, 1);

    // Registering null takes the tag away while the local instancer still exists.
    Rml::Factory::RegisterElementInstancer("counted", nullptr);
    EXPECT_FALSE(Rml::Factory::InstanceElement(nullptr, "counted", {}));
    EXPECT_EQ(system.CountMessages(Rml::Log::LT_ERROR, "'counted'"), 1u);
    Rml::SetSystemInterface(nullptr);
}

TEST(Event, CarriesParametersAndStopsOnlyWhenInterruptible)
{
    // 4 * 2^32 + 7 = 17179869191 fits neither 32 bits nor a float exactly, so a narrowing store
    // would show.
    const std::int64_t partner = (std::int64_t(4) << 32) + 7;
    Rml::Event event(nullptr, Rml::EventId::Click, "click", {{"mouse_x", 12}, {"partner", partner}}, true);
    EXPECT_EQ(event.GetParameter<float>("mouse_x", 0.f), 12.f);
    EXPECT_EQ(event.GetParameter<std::int64_t>("partner", 0), partner);
    EXPECT_EQ(event.GetParameter<Rml::String>("property", "none"), "none");
    EXPECT_TRUE(event.IsPropagating());
    event.StopPropagation();
    EXPECT_FALSE(event.IsPropagating());
    EXPECT_TRUE(event.IsImmediatePropagating());

    Rml::Event resize(nullptr, Rml::EventId::Resize, "resize", {}, false);
    // The last constructor argument was false, so the stop has no effect.
    resize.StopImmediatePropagation();
    EXPECT_TRUE(resize.IsPropagating());
    EXPECT_TRUE(resize.IsImmediatePropagating());
}

} // namespace
