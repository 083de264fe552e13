#pragma once

#include "dom/ElementData.h"
#include "style/ElementStyle.h"

#include "Rml/Property.h"
#include "Rml/PropertyIds.h"
#include "Rml/Tween.h"

#include <limits>

// The running animations of elements: Element::Animate, keyframe animations and transitions. Each
// animates one property by writing the element's animated style layer; the update's animation step
// advances them by the clock and sends their end events.

namespace Rml::Detail {

enum class AnimationOrigin { kAnimate, kKeyframes, kTransition };

struct AnimationKey {
    /** 0 to 1 within one iteration. */
    float time = 0.f;
    Property value;
};

struct ActiveAnimation {
    PropertyId id = PropertyId::Invalid;
    AnimationOrigin origin = AnimationOrigin::kAnimate;
    /** By time: the first at 0, the last at 1. The tween eases each interval between two keys. */
    Vector<AnimationKey> keys;
    Tween tween;
    float duration = 0.f;
    float delay = 0.f;
    /** -1 for infinite. */
    int iterations = 1;
    bool alternate = false;
    /** Declared `paused`: holds its first value. */
    bool paused = false;
    /** Transitions: the cascaded value it moves to (a change of it starts a new transition). */
    Property target;

    /** Seconds since the start, the delay included. */
    double elapsed = 0.0;
    /** The clock when `elapsed` was last advanced; NaN while paused by detaching (the next advance
        of an attached element only restarts the count). */
    double last_time = std::numeric_limits<double>::quiet_NaN();
};

struct AnimationState final : ModuleState {
    Vector<ActiveAnimation> animations;
    bool registered = false;
};

/** The element's animation state, or null when it has never animated. */
AnimationState* FindAnimationState(const Element& element);

/** Starts an animation on the element, replacing (silently) any running one of the same property;
    writes its first value unless it waits for a delay. */
void StartAnimation(Element& element, ActiveAnimation animation);
/** Removes the element's animations of one origin, or of one property (silently), and their
    animated values. */
void StopAnimations(Element& element, AnimationOrigin origin);
void StopAnimation(Element& element, PropertyId id);
/** The running animation of a property, or null. */
ActiveAnimation* FindAnimation(Element& element, PropertyId id);

/** The animation step of Context::Update: advances the animations of the context's elements,
    writes their values and sends the end events of those that finished. */
void AdvanceAnimations(Context& context);
/** When the context's animations need the next update: 0 while one interpolates, the time left
    of the shortest delay, else infinity. Animations of elements that cannot show (in a hidden
    document, or under `display: none`) ask for nothing: they still advance with every update,
    so they stand where the clock says when they show again. */
double AnimationUpdateDelay(Context& context);
/** Pauses the animations of a subtree leaving its parent. */
void PauseAnimations(Element& root);
/** Forgets every element (the module's stop). */
void ClearAnimationRegistry();

/** The style change hook (Transitions.cpp): starts transitions and (re)starts keyframe animations. */
void OnStyleChange(Element& element, const StyleChange& change);

} // namespace Rml::Detail
