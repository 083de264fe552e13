#pragma once

#include "Rml/Vector2.h"

#include <array>

namespace Rml {

/** A 4x4 matrix of floats stored column-major, as the render interface's SetTransform receives it:
    element (row r, column c) is at index c * 4 + r. A plain value. */
class Matrix4f {
public:
    /** The identity. */
    constexpr Matrix4f() : m_values{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

    [[nodiscard]] static constexpr Matrix4f Identity() { return {}; }
    /** From 16 values in column-major order. */
    [[nodiscard]] static Matrix4f FromColumnMajor(const float (&values)[16]);
    [[nodiscard]] static Matrix4f Translate(float x, float y, float z = 0.f);
    [[nodiscard]] static Matrix4f Scale(float x, float y, float z = 1.f);
    /** Rotation about the z axis (the 2D rotation), clockwise on screen for a positive angle. */
    [[nodiscard]] static Matrix4f RotateZ(float radians);

    constexpr float operator()(int row, int column) const { return m_values[std::size_t(column * 4 + row)]; }
    constexpr float& operator()(int row, int column) { return m_values[std::size_t(column * 4 + row)]; }
    /** The 16 values in column-major order. */
    constexpr const float* data() const { return m_values.data(); }

    /** This matrix applied after `other`: (this * other) * p = this * (other * p). */
    [[nodiscard]] Matrix4f operator*(const Matrix4f& other) const;
    Matrix4f& operator*=(const Matrix4f& other) { return *this = *this * other; }

    /** The inverse; false (and this matrix unchanged) when it is singular. */
    bool Invert();
    /** A point of the z = 0 plane transformed, divided by w; (0, 0) when w is 0. */
    [[nodiscard]] Vector2f TransformPoint(Vector2f point) const;

    bool operator==(const Matrix4f&) const = default;

private:
    std::array<float, 16> m_values;
};

} // namespace Rml
