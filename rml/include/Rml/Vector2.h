/*
 * Gives pairs of numbers component-wise arithmetic: the binary operators return a new pair, and
 * the compound ones assign the result of their binary counterpart. Components follow the rules of
 * T, so Vector2i(7, 7) / 2 gives (3, 3) and an integer divisor must not be zero.
 */
#pragma once

#include <cmath>

namespace Rml {

/** A two-component vector of positions, sizes and deltas. A plain value. */
template<typename T>
struct Vector2 {
    T x{};
    T y{};

    constexpr Vector2() = default;
    // Explicit, so a lone number does not silently turn into a vector; `v * 2` can only mean the
    // scalar overload.
    constexpr explicit Vector2(T both) : x(both), y(both) {}
    constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}

    template<typename U>
    [[nodiscard]] constexpr Vector2<U> Cast() const
    {
        // Going from float to int this truncates toward zero: 2.7 becomes 2, so call Round first
        // where 3 is wanted.
        return {static_cast<U>(x), static_cast<U>(y)};
    }
    /** Each component rounded to the nearest whole number, halves away from zero. */
    [[nodiscard]] Vector2 Round() const { return {T(std::round(x)), T(std::round(y))}; }

    constexpr Vector2 operator-() const { return {T(-x), T(-y)}; }
    constexpr Vector2 operator+(Vector2 v) const { return {T(x + v.x), T(y + v.y)}; }
    constexpr Vector2 operator-(Vector2 v) const { return {T(x - v.x), T(y - v.y)}; }
    constexpr Vector2 operator*(Vector2 v) const { return {T(x * v.x), T(y * v.y)}; }
    constexpr Vector2 operator/(Vector2 v) const { return {T(x / v.x), T(y / v.y)}; }
    constexpr Vector2 operator*(T s) const { return {T(x * s), T(y * s)}; }
    constexpr Vector2 operator/(T s) const { return {T(x / s), T(y / s)}; }
    constexpr Vector2& operator+=(Vector2 v) { return *this = *this + v; }
    constexpr Vector2& operator-=(Vector2 v) { return *this = *this - v; }
    constexpr Vector2& operator*=(T s) { return *this = *this * s; }
    constexpr Vector2& operator/=(T s) { return *this = *this / s; }
    constexpr bool operator==(const Vector2&) const = default;
};

using Vector2i = Vector2<int>;
using Vector2f = Vector2<float>;

} // namespace Rml
