#pragma once

#include "Rml/Types.h"

namespace Rml {

/** An RGBA colour. `Premultiplied` tells whether red, green and blue are already multiplied by
    alpha; the render interface receives premultiplied colours only. A plain value. */
template<typename Component, int AlphaDefault, bool Premultiplied>
class Colour {
public:
    Component red{};
    Component green{};
    Component blue{};
    Component alpha{static_cast<Component>(AlphaDefault)};

    constexpr Colour() = default;
    constexpr explicit Colour(Component rgb, Component a = static_cast<Component>(AlphaDefault))
        : red(rgb), green(rgb), blue(rgb), alpha(a)
    {}
    constexpr Colour(Component r, Component g, Component b, Component a = static_cast<Component>(AlphaDefault))
        : red(r), green(g), blue(b), alpha(a)
    {}

    /** Red, green and blue multiplied by alpha (and everything by `opacity`), for drawing. */
    [[nodiscard]] constexpr Colour<Component, AlphaDefault, true> ToPremultiplied(float opacity = 1.f) const
        requires(!Premultiplied)
    {
        const float a = Clamp(float(alpha) * opacity);
        const float factor = a / float(AlphaDefault);
        return {Component(float(red) * factor), Component(float(green) * factor), Component(float(blue) * factor),
                Component(a)};
    }
    /** The inverse of ToPremultiplied; a colour with alpha 0 becomes transparent black. */
    [[nodiscard]] constexpr Colour<Component, AlphaDefault, false> ToNonPremultiplied() const requires Premultiplied
    {
        if (alpha == Component(0))
            return {Component(0), Component(0), Component(0), Component(0)};
        const float factor = float(AlphaDefault) / float(alpha);
        return {Component(Clamp(float(red) * factor + Half())), Component(Clamp(float(green) * factor + Half())),
                Component(Clamp(float(blue) * factor + Half())), alpha};
    }

    constexpr bool operator==(const Colour&) const = default;

private:
    static constexpr float Half() { return AlphaDefault == 1 ? 0.f : 0.5f; }
    /** Keeps a component inside its range (NaN gives 0), so converting it back is defined. */
    static constexpr float Clamp(float value)
    {
        return !(value > 0.f) ? 0.f : (value > float(AlphaDefault) ? float(AlphaDefault) : value);
    }
};

using Colourb = Colour<byte, 255, false>;
using ColourbPremultiplied = Colour<byte, 255, true>;
using Colourf = Colour<float, 1, false>;

} // namespace Rml
