/*
 * Runs property animations by writing interpolated values to an element's animated style layer.
 * StartAnimation stores the animation in the element's own state and lists the element in one
 * registry shared by all contexts. At each update AdvanceAnimations adds the clock's progress,
 * turns the elapsed time into a position within the iteration and writes the value there. Finished
 * animations are collected first, then settled, sorted and announced, so event handlers run only
 * once the walk over the registry is over. Element::Animate checks its arguments and feeds the
 * same path.
 */
#include "anim/ElementAnimation.h"
#include "anim/Interpolate.h"
#include "core/Globals.h"
#include "dom/ContextData.h"
#include "dom/UpdateLoop.h"
#include "style/PropertySpecification.h"

#include "Rml/Context.h"
#include "Rml/Core.h"
#include "Rml/Element.h"
#include "Rml/ElementDocument.h"
#include "Rml/Log.h"

#include <algorithm>
#include <cmath>

namespace Rml::Detail {

namespace {

/** The elements that have animations, in the order they first animated. */
Vector<ObserverPtr<Element>>& Registry()
{
    // Holds observers, not owners: an element destroyed while listed reads as null and is dropped
    // by the next advance.
    static Vector<ObserverPtr<Element>> registry;
    return registry;
}

double Now()
{
    return GetSystemInterface()->GetElapsedTime();
}

AnimationState& GetAnimationState(Element& element)
{
    // The slot is filled on first use, and the cast below relies on this module storing nothing
    // but an AnimationState in it.
    UniquePtr<ModuleState>& slot = ElementAccess::Data(element).Slot(ModuleId::kAnim);
    if (!slot)
        slot = std::make_unique<AnimationState>();
    return static_cast<AnimationState&>(*slot);
}

/** Where an animation stands: waiting for its delay, running at a fraction of its iteration, or
    finished (at the fraction where its last iteration ended). */
struct Position {
    enum Phase { kDelay, kRunning, kFinished } phase = kDelay;
    float fraction = 0.f;
};

/** A clock reading this close before a boundary counts as reaching it: durations are floats, and
    0.3f is a little more than a clock's 0.3. */
constexpr double kClockTolerance = 1e-6;

Position PositionOf(const ActiveAnimation& animation)
{
    // With a delay of 0.5, a duration of 2 and 3 alternating iterations, an elapsed time of 3
    // gives active 2.5 and cycles 1.25: iteration 1 at fraction 0.25, which runs backwards and so
    // becomes 0.75.
    const double active = animation.elapsed - double(animation.delay);
    if (active + kClockTolerance < 0.0)
        return {Position::kDelay, 0.f};
    // Tested after the delay but before the end, so a paused animation stays at its first value
    // and never finishes.
    if (animation.paused)
        return {Position::kRunning, 0.f};
    const double duration = double(animation.duration);
    // Negative iterations skip this test and run forever. An even count of alternating iterations
    // ends on a backward run, so 2 iterations finish at fraction 0 and 3 at fraction 1.
    if (animation.iterations >= 0 && active + kClockTolerance >= duration * animation.iterations) {
        const bool reversed = animation.alternate && (animation.iterations - 1) % 2 == 1;
        return {Position::kFinished, reversed ? 0.f : 1.f};
    }
    // The tolerance lets `active` be slightly negative here; without the clamp, floor would give
    // -1 and the fraction would jump to almost 1, showing the end value at the start.
    const double cycles = std::max(0.0, active) / duration;
    const double iteration = std::floor(cycles);
    float fraction = float(cycles - iteration);
    if (animation.alternate && std::fmod(iteration, 2.0) == 1.0)
        fraction = 1.f - fraction;
    return {Position::kRunning, fraction};
}

/** The value at a fraction of one iteration: the tween eases the interval between two keys. */
Property ValueAt(const Element& element, const ActiveAnimation& animation, float fraction)
{
    const Vector<AnimationKey>& keys = animation.keys;
    // Needs at least one key. At or beyond the outer keys the stored value is returned as it is,
    // without tween or interpolation.
    if (fraction <= keys.front().time)
        return keys.front().value;
    if (fraction >= keys.back().time)
        return keys.back().value;
    // Finds the first key at or after the fraction. With keys at 0, 0.4 and 1, a fraction of 0.55
    // moves `next` to 2, and t is (0.55 - 0.4) / 0.6 = 0.25 before easing.
    std::size_t next = 1;
    while (next + 1 < keys.size() && keys[next].time < fraction)
        ++next;
    const AnimationKey& a = keys[next - 1];
    const AnimationKey& b = keys[next];
    const float span = b.time - a.time;
    // Two keys at the same time have no interval to divide by, so the later one wins.
    const float t = span > 0.f ? (fraction - a.time) / span : 1.f;
    return Interpolate(element, animation.id, a.value, b.value, animation.tween(t));
}

/** Writes the animated layer for where the animation stands. */
void WriteValue(Element& element, const ActiveAnimation& animation, const Position& position)
{
    // A finished position writes nothing here; FinishAnimation settles that case.
    if (position.phase == Position::kDelay)
        RemoveAnimatedProperty(element, animation.id); // the cascaded value shows during a delay
    else if (position.phase == Position::kRunning)
        SetAnimatedProperty(element, animation.id, ValueAt(element, animation, position.fraction));
}

void Register(Element& element, AnimationState& state)
{
    // The flag keeps an element to one registry entry however many properties it animates.
    if (state.registered)
        return;
    state.registered = true;
    Registry().push_back(element.GetObserverPtr());
}

/** The element's place in its context: its document's index, then the child indexes down to it. */
Vector<std::size_t> TreePath(Element& element)
{
    Vector<std::size_t> path;
    Element* node = &element;
    for (Element* parent = node->GetParentNode(); parent; node = parent, parent = parent->GetParentNode()) {
        // Indexes are gathered from the element upwards and reversed at the end: the third child
        // of the first child of the second document gives {1, 0, 2}. Compared lexicographically,
        // such paths put a parent before its children.
        const Vector<ElementPtr>& siblings = ElementAccess::Data(*parent).children;
        const auto found = std::ranges::find_if(siblings, [&](const ElementPtr& child) { return child.get() == node; });
        path.push_back(std::size_t(found - siblings.begin()));
    }
    if (Context* context = element.GetContext()) {
        const Vector<ElementPtr>& documents = ContextAccess::Data(*context).documents;
        const auto found = std::ranges::find_if(documents, [&](const ElementPtr& document) { return document.get() == node; });
        path.push_back(std::size_t(found - documents.begin()));
    }
    std::ranges::reverse(path);
    return path;
}

/** An animation that finished in this update, for its end event. */
struct Ended {
    // An observer, because an event handler that runs earlier may destroy the element.
    ObserverPtr<Element> element;
    PropertyId id;
    AnimationOrigin origin;
    Property end_value;
    // Filled in after the walk over the registry, just before the events are sorted.
    Vector<std::size_t> path;
};

void FinishAnimation(Ended& ended)
{
    Element* element = ended.element.get();
    if (!element)
        return;
    // For keyframes and transitions this is all that happens, so the property goes back to its
    // value without the animated layer.
    RemoveAnimatedProperty(*element, ended.id);
    // The one value an animation leaves behind: Animate's end, as a local value.
    if (ended.origin == AnimationOrigin::kAnimate)
        element->SetProperty(ended.id, ended.end_value);
}

/** Whether the element may show on screen: its document is shown and neither it nor an ancestor
    computes `display: none`. An element that animates `display` itself counts as shown, so the
    animation that brings it back runs on time. */
bool IsDisplayed(const Element& element, const AnimationState& state)
{
    // An element without a document, or in one that is closing, counts as not displayed.
    const ElementDocument* document = element.GetOwnerDocument();
    const DocumentData* data = document ? GetDocumentData(*document) : nullptr;
    if (!data || !data->shown || data->closing)
        return false;
    if (std::ranges::any_of(state.animations, [](const ActiveAnimation& animation) { return animation.id == PropertyId::Display; }))
        return true;
    // Starts at the element itself, then climbs to the root.
    for (const Element* node = &element; node; node = node->GetParentNode()) {
        if (GetComputedStyle(*node).values.display() == Style::Display::None)
            return false;
    }
    return true;
}

} // namespace

AnimationState* FindAnimationState(const Element& element)
{
    return static_cast<AnimationState*>(ElementAccess::Data(element).State(ModuleId::kAnim));
}

ActiveAnimation* FindAnimation(Element& element, PropertyId id)
{
    AnimationState* state = FindAnimationState(element);
    if (!state)
        return nullptr;
    const auto found = std::ranges::find(state->animations, id, &ActiveAnimation::id);
    // Points into the element's vector, so starting or stopping an animation on that element
    // invalidates it.
    return found != state->animations.end() ? &*found : nullptr;
}

void StartAnimation(Element& element, ActiveAnimation animation)
{
    AnimationState& state = GetAnimationState(element);
    // The replaced animation's value is not removed here, because WriteValue below either
    // overwrites it or, during a delay, clears it. This also keeps the list to one animation per
    // property.
    std::erase_if(state.animations, [&](const ActiveAnimation& running) { return running.id == animation.id; });
    animation.elapsed = 0.0;
    animation.last_time = Now();
    // Has to come before the move below, which empties `animation`. With no delay this writes the
    // first key.
    WriteValue(element, animation, PositionOf(animation));
    state.animations.push_back(std::move(animation));
    Register(element, state);
}

namespace {

template<typename Predicate>
void StopWhere(Element& element, Predicate&& stops)
{
    // No end event is sent for what stops here. An element left without animations stays
    // registered until the next advance sweeps it out.
    AnimationState* state = FindAnimationState(element);
    if (!state)
        return;
    std::erase_if(state->animations, [&](const ActiveAnimation& animation) {
        if (!stops(animation))
            return false;
        RemoveAnimatedProperty(element, animation.id);
        return true;
    });
}

} // namespace

void StopAnimations(Element& element, AnimationOrigin origin)
{
    StopWhere(element, [&](const ActiveAnimation& animation) { return animation.origin == origin; });
}

void StopAnimation(Element& element, PropertyId id)
{
    StopWhere(element, [&](const ActiveAnimation& animation) { return animation.id == id; });
}

void AdvanceAnimations(Context& context)
{
    // One time for the whole step, so animations started together stay in step with each other.
    const double now = GetUpdateTime(context);
    Vector<Ended> ended;
    // Nothing may be added to the registry during this loop, since growth would invalidate the
    // iteration; that is one reason handlers are called only further down.
    for (const ObserverPtr<Element>& entry : Registry()) {
        Element* element = entry.get();
        AnimationState* state = element ? FindAnimationState(*element) : nullptr;
        if (!state)
            continue;
        // Comes before the context test, so a detached element is paused by whichever context
        // updates next.
        if (!element->GetOwnerDocument()) { // detached: paused
            for (ActiveAnimation& animation : state->animations)
                animation.last_time = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (element->GetContext() != &context)
            continue;
        std::erase_if(state->animations, [&](ActiveAnimation& animation) {
            // NaN marks a pause: the time spent detached is not added, and an animation paused at
            // 0.4 seconds resumes at 0.4. The clamp keeps progress from running backwards, as
            // StartAnimation stamps a separate clock reading that may be later than `now`.
            if (!std::isnan(animation.last_time))
                animation.elapsed += std::max(0.0, now - animation.last_time);
            animation.last_time = now;
            const Position position = PositionOf(animation);
            if (position.phase != Position::kFinished) {
                WriteValue(*element, animation, position);
                return false;
            }
            // The end value is computed now because returning true erases the animation and its
            // keys.
            ended.push_back({entry, animation.id, animation.origin, ValueAt(*element, animation, position.fraction), {}});
            return true;
        });
    }
    std::erase_if(Registry(), [](const ObserverPtr<Element>& entry) {
        AnimationState* state = entry ? FindAnimationState(*entry) : nullptr;
        // Clearing the flag goes together with dropping the entry; otherwise Register would return
        // early at the next start and the element would no longer be advanced.
        if (state && state->animations.empty())
            state->registered = false;
        return !state || !state->registered;
    });
    if (ended.empty())
        return;

    // Every value is in place before the first handler runs; events go in document order, then
    // property order.
    for (Ended& end : ended) {
        FinishAnimation(end);
        // Paths are recorded before any event goes out, because a handler may move or remove
        // elements and change the indexes.
        if (Element* element = end.element.get())
            end.path = TreePath(*element);
    }
    std::ranges::stable_sort(ended, [](const Ended& a, const Ended& b) {
        // Equal paths mean the same element, whose events then go by property id.
        return a.path != b.path ? a.path < b.path : a.id < b.id;
    });
    for (const Ended& end : ended) {
        Element* element = end.element.get();
        // A handler called earlier in this loop may have destroyed the element.
        if (!element)
            continue;
        // Animations started by Animate and by keyframes share one event; only transitions have
        // their own.
        const EventId event = end.origin == AnimationOrigin::kTransition ? EventId::Transitionend : EventId::Animationend;
        element->DispatchEvent(event, {{"property", Variant(StyleSpecification().GetPropertyName(end.id))}});
    }
}

double AnimationUpdateDelay(Context& context)
{
    const double now = Now();
    double delay = std::numeric_limits<double>::infinity();
    for (const ObserverPtr<Element>& entry : Registry()) {
        Element* element = entry.get();
        const AnimationState* state = element ? FindAnimationState(*element) : nullptr;
        if (!state || element->GetContext() != &context || !IsDisplayed(*element, *state))
            continue;
        for (const ActiveAnimation& animation : state->animations) {
            // Looks ahead with the live clock without storing anything. With a delay of 2, 0.5
            // seconds elapsed and the last advance 0.3 seconds ago, 1.2 seconds remain.
            const double elapsed = animation.elapsed + (std::isnan(animation.last_time) ? 0.0 : now - animation.last_time);
            const double waiting = double(animation.delay) - elapsed;
            // The same boundary as in PositionOf, so both agree on when a delay is over.
            const bool started = waiting <= kClockTolerance;
            if (started && animation.paused)
                continue; // holds its first value: nothing to update
            if (started)
                return 0.0;
            delay = std::min(delay, waiting);
        }
    }
    return delay;
}

void PauseAnimations(Element& root)
{
    // With nothing registered there is nothing to pause, which saves walking the subtree.
    if (Registry().empty())
        return;
    // Needed although AdvanceAnimations also pauses detached elements: one that is detached and
    // attached again between two updates would otherwise have the time apart counted.
    if (AnimationState* state = FindAnimationState(root)) {
        for (ActiveAnimation& animation : state->animations)
            animation.last_time = std::numeric_limits<double>::quiet_NaN();
    }
    for (const ElementPtr& child : ElementAccess::Data(root).children)
        PauseAnimations(*child);
}

void ClearAnimationRegistry()
{
    Registry().clear();
}

} // namespace Rml::Detail

namespace Rml {

// Starts an animation between two keys, at 0 and 1. A bad name, timing or value logs a warning and
// returns false before anything on the element changes.
bool Element::Animate(const String& property_name, const Property& target_value, float duration, Tween tween,
                      int num_iterations, bool alternate_direction, float delay, const Property* start_value)
{
    const Detail::PropertySpecification& properties = Detail::StyleSpecification();
    const PropertyId id = properties.GetPropertyId(property_name);
    const PropertyDefinition* definition = properties.GetProperty(id);
    if (!definition) {
        Log::Message(Log::LT_WARNING, "Animate on '%s': there is no property '%s'.", GetAddress().c_str(),
                     property_name.c_str());
        return false;
    }
    // Written as negated comparisons so that NaN is refused too.
    if (!(duration > 0.f) || !std::isfinite(duration) || !(delay >= 0.f) || !std::isfinite(delay)
        || num_iterations == 0 || num_iterations < -1) {
        Log::Message(Log::LT_WARNING,
                     "Animate on '%s': '%s' needs a positive duration, a delay of 0 or more and 1 or more iterations "
                     "(-1 for infinite).",
                     GetAddress().c_str(), property_name.c_str());
        return false;
    }
    const auto target = Detail::NormaliseProperty(*definition, target_value);
    // Stays empty when the caller gave no start value, which the next test tells apart from one
    // that was refused.
    const auto start = start_value ? Detail::NormaliseProperty(*definition, *start_value) : std::optional<Property>();
    if (!target || (start_value && !start)) {
        // Names the value that was refused: the target if it failed, else the start value.
        Log::Message(Log::LT_WARNING, "Animate on '%s': '%s' cannot take the value '%s'.", GetAddress().c_str(),
                     property_name.c_str(), (target ? start_value : &target_value)->ToString().c_str());
        return false;
    }
    const Property* current = GetProperty(id);
    Detail::ActiveAnimation animation;
    animation.id = id;
    animation.origin = Detail::AnimationOrigin::kAnimate;
    // The first key is the given start value, else the current value, else the property's default.
    animation.keys = {{0.f, start ? *start : (current ? *current : *definition->GetDefaultValue())}, {1.f, *target}};
    animation.tween = tween;
    animation.duration = duration;
    animation.delay = delay;
    animation.iterations = num_iterations;
    animation.alternate = alternate_direction;
    // Only a warning: the animation still starts, and Interpolate steps from one transform to the
    // other.
    if (id == PropertyId::Transform && !Detail::Interpolates(*this, id, animation.keys[0].value, *target))
        Log::Message(Log::LT_WARNING, "Animate on '%s': the transforms differ in their primitives; the value switches halfway.",
                     GetAddress().c_str());
    Detail::StartAnimation(*this, std::move(animation));
    return true;
}

} // namespace Rml
