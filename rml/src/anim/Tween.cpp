#include "Rml/Tween.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Tween::ToString lives with the tween names of the style sheet parser (parse/PropertyParsers.cpp).

namespace Rml {

namespace {

/** The curve eased in: slow at the start. */
float EaseIn(Tween::Type type, float t)
{
    switch (type) {
    case Tween::Quadratic:
        return t * t;
    case Tween::Cubic:
        return t * t * t;
    case Tween::Sine:
        return 1.f - std::cos(t * std::numbers::pi_v<float> * 0.5f);
    case Tween::Linear:
    case Tween::Count:
        break;
    }
    return t;
}

/** The curve eased out: the mirror image of easing in. */
float EaseOut(Tween::Type type, float t)
{
    return 1.f - EaseIn(type, 1.f - t);
}

} // namespace

float Tween::operator()(float t) const
{
    t = std::clamp(t, 0.f, 1.f);
    if (m_typeOut == Linear)
        return EaseIn(m_typeIn, t);
    if (m_typeIn == Linear)
        return EaseOut(m_typeOut, t);
    // In and out: the first half eases in, the second eases out, meeting at the midpoint.
    return t < 0.5f ? 0.5f * EaseIn(m_typeIn, 2.f * t) : 0.5f + 0.5f * EaseOut(m_typeOut, 2.f * t - 1.f);
}

} // namespace Rml
