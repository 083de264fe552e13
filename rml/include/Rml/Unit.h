#pragma once

namespace Rml {

/** The unit of a property value; single units are bits, so sets of them can be tested with &. */
enum class Unit {
    UNKNOWN = 0,

    KEYWORD = 1 << 0, // an index into the property's keyword list
    STRING = 1 << 1,
    NUMBER = 1 << 2, // a plain number
    PX = 1 << 3,
    DP = 1 << 4, // density-independent pixels: times the context's dp ratio
    EM = 1 << 5, // times the element's font size
    PERCENT = 1 << 6,
    DEG = 1 << 7,
    RAD = 1 << 8,
    S = 1 << 9, // seconds
    COLOUR = 1 << 10,
    TRANSFORM = 1 << 11,
    TRANSITION = 1 << 12,
    ANIMATION = 1 << 13,
    DECORATOR = 1 << 14,

    LENGTH = PX | DP | EM,
    LENGTH_PERCENT = LENGTH | PERCENT,
    NUMBER_LENGTH_PERCENT = NUMBER | LENGTH_PERCENT,
    ANGLE = DEG | RAD,
};

constexpr Unit operator|(Unit a, Unit b) { return Unit(int(a) | int(b)); }
constexpr Unit operator&(Unit a, Unit b) { return Unit(int(a) & int(b)); }
/** Whether any unit of the set is present. */
constexpr bool Any(Unit units) { return units != Unit::UNKNOWN; }

/** A number with its unit, as transforms and lengths carry them. */
struct NumericValue {
    float number = 0.f;
    Unit unit = Unit::UNKNOWN;

    constexpr bool operator==(const NumericValue&) const = default;
};

} // namespace Rml
