#pragma once

#include "Rml/Types.h"

namespace Rml {

/** The easing of an animation or transition: a curve type applied at the start (In), the end (Out)
    or both (InOut). A plain value; Tween{} is linear. */
class Tween {
public:
    enum Type { Linear, Quadratic, Cubic, Sine, Count };
    enum Direction { In = 1, Out = 2, InOut = 3 };

    constexpr Tween(Type type = Linear, Direction direction = Out)
        : m_typeIn(direction & In ? type : Linear), m_typeOut(direction & Out ? type : Linear)
    {}
    /** Different curves at the start and the end. */
    constexpr Tween(Type type_in, Type type_out) : m_typeIn(type_in), m_typeOut(type_out) {}

    /** The eased progress for a linear progress t in [0, 1]; 0 and 1 map to themselves. */
    float operator()(float t) const;
    /** The tween as the style sheets write it ("quadratic-out", "linear-in-out", ...). */
    String ToString() const;

    constexpr bool operator==(const Tween&) const = default;

private:
    Type m_typeIn;
    Type m_typeOut;
};

} // namespace Rml
