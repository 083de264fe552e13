#pragma once

#include "Rml/PropertyIds.h"
#include "Rml/Tween.h"
#include "Rml/Types.h"

namespace Rml {

/** One entry of a `transition` declaration. */
struct Transition {
    PropertyId id = PropertyId::Invalid;
    Tween tween;
    float duration = 0.f;
    float delay = 0.f;
    /** Shortens a transition that reverses one still running (the engine's bookkeeping). */
    float reverse_adjustment_factor = 0.f;

    bool operator==(const Transition&) const = default;
};

/** The value of the `transition` property: none, all properties, or a list. */
struct TransitionList {
    bool none = true;
    bool all = false;
    Vector<Transition> transitions;

    bool operator==(const TransitionList&) const = default;
};

/** One entry of an `animation` declaration (a stored @keyframes rule by name). */
struct Animation {
    Tween tween;
    float duration = 0.f;
    float delay = 0.f;
    /** -1 for infinite. */
    int num_iterations = 1;
    bool alternate = false;
    bool paused = false;
    String name;

    bool operator==(const Animation&) const = default;
};

/** The value of the `animation` property. */
using AnimationList = Vector<Animation>;

} // namespace Rml
