/*
 * Steps a headless engine through time by hand and checks what animations do to property values,
 * end events and the wait until the next update. A test loads its sheet and markup, which are
 * styled once at t = 0, then advances the clock in seconds with engine.Step and reads the outcome.
 * It matters where a value is read: the local property shows what an animation has set on the
 * element, the computed value what is in effect after the cascade. Listeners have to be attached
 * before the step in which an animation ends, as they record events only while they are delivered.
 */
#include "anim/AnimFixture.h"

#include "Rml/Transform.h"

#include <cmath>
#include <functional>
#include <limits>

// Keyframe animations and Element::Animate: end events, end values, delays and the next-update
// delay, same-update styling after a handler, clones and detached elements.

namespace Rml::Testing {
namespace {

class Animations : public AnimFixture {};

// NextDelay gives this when nothing is waiting for an update; 0 means that something is
// interpolating right now.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A missing property gives NaN, which fails each EXPECT_NEAR. A result of 0 could pass for a real
// value.
float Number(Element* element, const String& property)
{
    const Property* value = element->GetProperty(property);
    return value ? value->Get<float>() : std::nanf("");
}

// Contract rows 17 and 19.
TEST_F(Animations, KeyframesOnTwoPropertiesEndWithOneEventEachAndTheCascadeReturns)
{
    ElementDocument* document = Load(R"(
        @keyframes grow { from { width: 10px; opacity: 0.2; } to { width: 20px; opacity: 0.6; } }
        #a { opacity: 1; animation: 1s grow; })",
                                     R"(<div id="panel"><div id="a"/></div>)");
    Element* a = document->GetElementById("a");
    EndListener& panel = ListenForEnds(document->GetElementById("panel"));
    EXPECT_EQ(Value(a, "width"), "10px");
    EXPECT_NE(a->GetLocalProperty("width"), nullptr); // contract row 28: animated values are local
    // A running animation wants the next update at once.
    EXPECT_EQ(NextDelay(), 0.0);

    engine.Step(0.5);
    // Halfway through the second: width 10 + 0.5 * (20 - 10) = 15, and opacity 0.2 + 0.5 * (0.6 -
    // 0.2) = 0.4.
    EXPECT_NEAR(Number(a, "width"), 15.f, 1e-4f);
    EXPECT_NEAR(a->GetComputedValues().opacity(), 0.4f, 1e-4f);
    EXPECT_TRUE(panel.heard.empty());

    engine.Step(0.5);
    // Both bubble to the panel, in property order.
    EXPECT_EQ(panel.heard, (StringList{"animationend width a", "animationend opacity a"}));
    EXPECT_EQ(a->GetLocalProperty("width"), nullptr); // the cascade returns: no rule sets a width
    // The 1 is from the #a rule; the last keyframe's 0.6 does not stay.
    EXPECT_EQ(a->GetComputedValues().opacity(), 1.f);
    EXPECT_EQ(NextDelay(), kInfinity);
    // A further second must not send the end events again.
    engine.Step(1);
    EXPECT_EQ(panel.heard.size(), 2u);
}

// Contract rows 17 and 19.
TEST_F(Animations, AnimateKeepsTheEndOfItsLastIterationAsALocalValue)
{
    ElementDocument* document = Load("", R"(<div id="toast"/><div id="bar"/>)");
    Element* toast = document->GetElementById("toast");
    Element* bar = document->GetElementById("bar");
    EndListener& heard = ListenForEnds(toast);
    EndListener& bar_heard = ListenForEnds(bar);

    // The toast's pulse: two alternating iterations from no transform end where they started.
    ASSERT_TRUE(toast->Animate("transform", Transform::MakeProperty({Transforms::Scale2D{1.1f}}), 0.3f,
                               Tween(Tween::Quadratic, Tween::Out), 2, true));
    ASSERT_TRUE(bar->Animate("width", Property(100.f, Unit::PX), 0.3f));
    // The bar's only iteration is over, while the toast has just finished the first of its two and
    // stands at the full scale.
    engine.Step(0.3);
    EXPECT_EQ(Value(toast, "transform"), "scale(1.1, 1.1)");
    EXPECT_EQ(bar_heard.heard, StringList{"animationend width bar"});
    EXPECT_EQ(Value(bar, "width"), "100px"); // one iteration: the target stays
    EXPECT_NE(bar->GetLocalProperty("width"), nullptr);
    // At 0.59 s the toast is still on its way back, so no event yet; the next 0.01 s completes 2 *
    // 0.3 s. The end event belongs to the whole animation, not to each iteration.
    engine.Step(0.29);
    EXPECT_TRUE(heard.heard.empty());
    engine.Step(0.01);
    EXPECT_EQ(heard.heard, StringList{"animationend transform toast"});
    EXPECT_EQ(Value(toast, "transform"), "none"); // back to identity
    engine.Step(1);
    EXPECT_EQ(heard.heard.size(), 1u);
}

// Contract row 17.
TEST_F(Animations, InfiniteAnimationsNeverEndAndAReplacedOneSendsNothing)
{
    ElementDocument* document = Load(R"(
        @keyframes spin { from { left: 0%; } to { left: 100%; } }
        #s { animation: 1s linear infinite alternate spin; })",
                                     R"(<div id="s"/><div id="f"/>)");
    Element* spinner = document->GetElementById("s");
    Element* fader = document->GetElementById("f");
    EndListener& spins = ListenForEnds(spinner);
    EndListener& fades = ListenForEnds(fader);
    ASSERT_TRUE(fader->Animate("opacity", Property(0.f, Unit::NUMBER), 1.f));
    engine.Step(0.5);
    // The first animation is half done at this point and would have ended at 1 s. The second ends
    // at 1.5 s, and the single event expected below shows that the replaced one stayed silent.
    ASSERT_TRUE(fader->Animate("opacity", Property(1.f, Unit::NUMBER), 1.f)); // replaces the first
    // Ten steps of 0.25 s after the 0.5 s above bring the clock to 3 s.
    for (int i = 0; i < 10; ++i)
        engine.Step(0.25);
    EXPECT_NEAR(Number(spinner, "left"), 100.f, 1e-3f); // 3 s: the end of the third iteration, backwards
    EXPECT_TRUE(spins.heard.empty());
    EXPECT_EQ(fades.heard, StringList{"animationend opacity f"});
    EXPECT_EQ(NextDelay(), 0.0); // the infinite one keeps interpolating
}

// Contract row 19.
TEST_F(Animations, DelaysShowTheCascadeAndSetTheNextUpdateDelay)
{
    ElementDocument* document = Load("#t { opacity: 0.8; }", R"(<div id="t"/>)");
    Element* toast = document->GetElementById("t");
    EXPECT_EQ(NextDelay(), kInfinity); // idle

    // The last argument is a delay of 5 s, so the animation runs from 5 s to 6 s.
    ASSERT_TRUE(toast->Animate("opacity", Property(0.f, Unit::NUMBER), 1.f, Tween{}, 1, true, 5.f));
    engine.Step(0);
    // During the delay nothing changes on screen, so the next update is needed only when the delay
    // runs out: 5 s from now, then 1 s once 4 s have passed.
    EXPECT_NEAR(NextDelay(), 5.0, 1e-9);
    engine.Step(4);
    EXPECT_NEAR(NextDelay(), 1.0, 1e-9);
    EXPECT_NEAR(toast->GetComputedValues().opacity(), 0.8f, 1e-6f); // the cascade's during the delay
    EXPECT_EQ(toast->GetLocalProperty("opacity")->ToString(), "0.8"); // from the rule, not animated
    engine.Step(1.5);
    // At 5.5 s the animation is half done, and 0.8 has fallen halfway to 0. The start value is the
    // 0.8 of the rule, as no start value was passed to Animate.
    EXPECT_NEAR(toast->GetComputedValues().opacity(), 0.4f, 1e-4f); // from the value at the start
    EXPECT_EQ(NextDelay(), 0.0);
    engine.Step(0.5);
    EXPECT_EQ(NextDelay(), kInfinity);

    // With no animation left, a wait that is asked for explicitly still shapes the delay.
    engine.GetContext().RequestNextUpdate(0.3);
    EXPECT_NEAR(NextDelay(), 0.3, 1e-9);
}

// An animation of an element that cannot show asks for no update (an idle window draws nothing),
// advances with the updates that come anyway and asks again once it can show.
TEST_F(Animations, AnimationsThatCannotShowAskForNoUpdateAndKeepTheirClock)
{
    ElementDocument* document = Load(R"(
        @keyframes slide { from { left: 0%; } to { left: 100%; } }
        @keyframes appear { from { display: none; } to { display: block; } }
        .bar { animation: 1s linear infinite slide; }
        .blinks { animation: 1s infinite appear; }
        .gone { display: none; })",
                                     R"(<div id="panel"><div id="bar" class="bar"/></div>)");
    Element* panel = document->GetElementById("panel");
    Element* bar = document->GetElementById("bar");
    EXPECT_EQ(NextDelay(), 0.0); // shown: it interpolates

    struct Case {
        const char* name;
        std::function<void(bool hidden)> hide;
    };
    // The three ways of hiding act on the element, on its parent and on the whole document. The
    // same bar passes through all of them in turn, so its clock runs on from case to case.
    const Case cases[] = {
        {"display: none on the element", [&](bool hidden) { bar->SetClass("gone", hidden); }},
        {"display: none on an ancestor", [&](bool hidden) { panel->SetClass("gone", hidden); }},
        {"a hidden document", [&](bool hidden) { hidden ? document->Hide() : document->Show(); }},
    };
    double elapsed = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hide(true);
        engine.Step(0.1);
        EXPECT_EQ(NextDelay(), kInfinity);
        // This update must move the clock without asking for another. An animation that asked here
        // would keep a hidden window drawing.
        engine.Step(0.15); // an update that comes anyway
        EXPECT_EQ(NextDelay(), kInfinity);
        c.hide(false);
        // Showing the element has to change the delay at once, before any update. If it still read
        // infinity, a host that sleeps for that long would never wake to resume the animation.
        EXPECT_EQ(NextDelay(), 0.0);
        engine.Step(0);
        elapsed += 0.25;
        // Each case adds 0.1 + 0.15 = 0.25 s of hidden time, so left reads 25, 50 and then 75
        // percent. A clock that stopped while hidden would leave it at 0.
        EXPECT_NEAR(Number(bar, "left"), float(100.0 * std::fmod(elapsed, 1.0)), 1e-3f);
        EXPECT_EQ(NextDelay(), 0.0);
    }

    // An element that animates its own display runs while it computes none.
    panel->SetClass("gone", true);
    engine.Step(0);
    // Confirms that the hidden panel silences the bar, so that the 0 expected at the end is a real
    // change.
    ASSERT_EQ(NextDelay(), kInfinity);
    panel->SetClass("gone", false);
    panel->SetClass("blinks", true);
    engine.Step(0);
    // The first keyframe sets display to none, so the panel hides itself at the start. It still
    // has to ask for updates, since only its own animation can bring it to block.
    EXPECT_EQ(panel->GetComputedValues().display(), Style::Display::None);
    EXPECT_EQ(NextDelay(), 0.0);
}

// Contract row 20.
TEST_F(Animations, AnAttributeSetInAnEndHandlerIsStyledInTheSameUpdate)
{
    ElementDocument* document = Load(R"(
        @keyframes slide-in { from { left: 100%; } to { left: 0%; } }
        #alert { opacity: 0.5; animation: 0.2s slide-in; }
        #alert[open] { opacity: 1; })",
                                     R"(<div id="alert"/>)");
    Element* alert = document->GetElementById("alert");
    EndListener& ends = ListenForEnds(alert);
    // The handler changes the attribute while the update that sends the event is still running.
    ends.then = [](Event& event) { event.GetTargetElement()->SetAttribute("open", ""); };
    // One step ends the animation, runs the handler and applies the #alert[open] rule. No second
    // step follows, so an opacity still at 0.5 would mean that styling came too early in the
    // update.
    engine.Step(0.2);
    ASSERT_EQ(ends.heard, StringList{"animationend left alert"});
    EXPECT_EQ(alert->GetComputedValues().opacity(), 1.f);
}

// Contract row 7, and detached elements.
TEST_F(Animations, CloneStartsAtZeroAndDetachedElementsPause)
{
    ElementDocument* document = Load(R"(
        @keyframes spin { from { left: 0%; } to { left: 100%; } }
        .spin { animation: 1s linear infinite spin; })",
                                     R"(<div id="s" class="spin"/>)");
    Element* original = document->GetElementById("s");
    engine.Step(0.5);
    ASSERT_NEAR(Number(original, "left"), 50.f, 1e-3f);

    // The clone takes the class and so runs the same animation, but on a clock of its own: it
    // starts at 0% while the original stands at 50%.
    Element* clone = document->AppendChild(original->Clone());
    engine.Step(0);
    EXPECT_EQ(Value(clone, "left"), "0%");
    EXPECT_NEAR(Number(original, "left"), 50.f, 1e-3f);

    // RemoveChild hands over ownership. The pointer has to be kept until AppendChild, or the
    // element would be destroyed along with its animation state.
    ElementPtr detached = document->RemoveChild(original);
    // These 0.6 s reach only the clone, which is still in the document. It goes from 0 to 60
    // percent, while the original stays at 50.
    engine.Step(0.3);
    engine.Step(0.3);
    original = document->AppendChild(std::move(detached));
    engine.Step(0);
    EXPECT_NEAR(Number(original, "left"), 50.f, 1e-3f); // paused while detached
    EXPECT_NEAR(Number(clone, "left"), 60.f, 1e-3f);
    // Once attached again the original goes on from where it paused: 50 + 25 = 75.
    engine.Step(0.25);
    EXPECT_NEAR(Number(original, "left"), 75.f, 1e-3f);
}

// Contract row 33: the mouse moves over the button.
TEST_F(Animations, EndEventsBubbleFromDescendants)
{
    ElementDocument* document = Load(R"(
        .connect-request-panel span { color: #ffffff; transition: color 0.1s; }
        .connect-request-panel span:hover { color: #ff0000; })",
                                     R"(<div id="panel" class="connect-request-panel"><span id="button">Allow</span></div>)");
    Element* panel = document->GetElementById("panel");
    // Two listeners on one element: the first records whatever bubbles up, the second lets through
    // only events whose target is the panel itself. A handler without that check would take the
    // button's transition for its own.
    EndListener& all = ListenForEnds(panel);
    EndListener& own = ListenForEnds(panel);
    StringList own_ends; // what a handler that checks the target (the stacked view's) acts on
    own.then = [&](Event& event) {
        if (event.GetTargetElement() == event.GetCurrentElement())
            own_ends.push_back(event.GetType());
    };
    const Vector2i over = CentreOf(*document->GetElementById("button"));
    engine.GetContext().ProcessMouseMove(over.x, over.y, 0);
    EXPECT_TRUE(document->GetElementById("button")->IsPseudoClassSet("hover"));
    // The hover colour is taken up in an update with no time passing, so that the 0.1 s step after
    // it covers the whole transition.
    engine.Step(0);
    engine.Step(0.1);
    EXPECT_EQ(all.heard, StringList{"transitionend color button"});
    // The event reached the panel, but its target is the button, so the filtering handler did not
    // act.
    EXPECT_TRUE(own_ends.empty());
}

// The refused calls are an unknown property, a duration of 0, an iteration count of 0 and a string
// where opacity needs a number. Each returns false and logs one warning, hence the count of four,
// and the infinite delay shows that none left an animation behind.
TEST_F(Animations, AnimateRefusesWhatItCannotRun)
{
    ElementDocument* document = Load("", R"(<div id="e"/>)");
    Element* element = document->GetElementById("e");
    EXPECT_FALSE(element->Animate("no-such-property", Property(1.f, Unit::NUMBER), 1.f));
    EXPECT_FALSE(element->Animate("opacity", Property(1.f, Unit::NUMBER), 0.f));
    EXPECT_FALSE(element->Animate("opacity", Property(1.f, Unit::NUMBER), 1.f, Tween{}, 0));
    EXPECT_FALSE(element->Animate("opacity", Property(String("x"), Unit::STRING), 1.f));
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "Animate on"), 4u);
    EXPECT_EQ(NextDelay(), kInfinity);
}

} // namespace
} // namespace Rml::Testing
