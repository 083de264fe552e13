/*
 * Holds a transform as an ordered list of small typed primitives, each a struct in one variant.
 * Lengths and angles keep their unit next to the number, while scales are bare factors.
 * MakeProperty wraps such a list into a Property, the form in which styles carry it.
 */
#pragma once

#include "Rml/Property.h"
#include "Rml/Types.h"
#include "Rml/Unit.h"

#include <memory>
#include <utility>
#include <variant>

namespace Rml {

/** The 2D transform primitives of the `transform` property. */
namespace Transforms {

struct TranslateX {
    NumericValue x;
    TranslateX(float x_, Unit unit = Unit::PX) : x{x_, unit} {}
    bool operator==(const TranslateX&) const = default;
};
struct TranslateY {
    NumericValue y;
    TranslateY(float y_, Unit unit = Unit::PX) : y{y_, unit} {}
    bool operator==(const TranslateY&) const = default;
};
struct Translate2D {
    NumericValue x;
    NumericValue y;
    Translate2D(float x_, float y_, Unit unit = Unit::PX) : x{x_, unit}, y{y_, unit} {}
    // Lets each axis have its own unit, such as 50% across and 10px down; the constructor above
    // applies one unit to both.
    Translate2D(NumericValue x_, NumericValue y_) : x(x_), y(y_) {}
    bool operator==(const Translate2D&) const = default;
};
struct ScaleX {
    float x;
    ScaleX(float x_) : x(x_) {}
    bool operator==(const ScaleX&) const = default;
};
struct ScaleY {
    float y;
    ScaleY(float y_) : y(y_) {}
    bool operator==(const ScaleY&) const = default;
};
struct Scale2D {
    float x;
    float y;
    // One factor scales both axes, so Scale2D(2) equals Scale2D(2, 2).
    Scale2D(float xy) : x(xy), y(xy) {}
    Scale2D(float x_, float y_) : x(x_), y(y_) {}
    bool operator==(const Scale2D&) const = default;
};
/** Clockwise on screen for a positive angle. */
struct Rotate2D {
    NumericValue angle;
    Rotate2D(float angle_, Unit unit = Unit::DEG) : angle{angle_, unit} {}
    bool operator==(const Rotate2D&) const = default;
};

} // namespace Transforms

using TransformPrimitive = std::variant<Transforms::TranslateX, Transforms::TranslateY, Transforms::Translate2D,
                                        Transforms::ScaleX, Transforms::ScaleY, Transforms::Scale2D,
                                        Transforms::Rotate2D>;

/** The value of the `transform` property: primitives applied in order. A plain value. */
class Transform {
public:
    using PrimitiveList = Vector<TransformPrimitive>;

    Transform() = default;
    explicit Transform(PrimitiveList primitives) : m_primitives(std::move(primitives)) {}

    /** A `transform` property holding these primitives, for SetProperty and Animate. */
    static Property MakeProperty(PrimitiveList primitives)
    {
        // Specificity stays at Property's default of -1, so PropertyDictionary::Import, unless
        // given a specificity, will not let this value replace one stored with 0 or more.
        return Property(std::make_shared<Transform>(std::move(primitives)), Unit::TRANSFORM);
    }

    const PrimitiveList& GetPrimitives() const { return m_primitives; }
    PrimitiveList& GetPrimitives() { return m_primitives; }
    void AddPrimitive(const TransformPrimitive& primitive) { m_primitives.push_back(primitive); }

    // Compares the lists element by element, including which primitive each holds: TranslateX(10)
    // and Translate2D(10, 0) differ although both move by the same amount.
    bool operator==(const Transform&) const = default;

private:
    PrimitiveList m_primitives;
};

} // namespace Rml
