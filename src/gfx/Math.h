#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn::gfx {

/** A point or vector of two floats. */
struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    friend constexpr bool operator==(Vec2, Vec2) noexcept = default;
};

/** A size in whole pixels. */
struct SizeI {
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend constexpr bool operator==(SizeI, SizeI) noexcept = default;
};

/** A rectangle in whole pixels: position of the top-left corner and size (scissor and viewport
    rectangles; the origin is the top left, y grows downward). */
struct RectI {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend constexpr bool operator==(RectI, RectI) noexcept = default;
};

/** Four floats. As geometry bounds they are two corners (left, top, right, bottom); operations
    that take a position and a size read the same four floats as x, y, width and height and say
    so. */
struct RectF {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    friend constexpr bool operator==(RectF, RectF) noexcept = default;
};

/** A 4x4 matrix of floats in column-major order: element (row r, column c) is at index c * 4 + r,
    points are column vectors transformed as M * p and the translation sits in elements 12, 13
    and 14. A default-constructed matrix is all zero. */
struct Mat4 {
    std::array<float, 16> elements{};

    [[nodiscard]] static constexpr Mat4 identity() noexcept
    {
        Mat4 result;
        result.elements[0] = result.elements[5] = result.elements[10] = result.elements[15] = 1.0f;
        return result;
    }

    /** The identity with the vector in elements 12 and 13. */
    [[nodiscard]] static constexpr Mat4 translation(Vec2 offset) noexcept
    {
        Mat4 result = identity();
        result.elements[12] = offset.x;
        result.elements[13] = offset.y;
        return result;
    }

    /** Scales x, y and z by the given factors. */
    [[nodiscard]] static constexpr Mat4 scaling(float x, float y, float z = 1.0f) noexcept
    {
        Mat4 result = identity();
        result.elements[0] = x;
        result.elements[5] = y;
        result.elements[10] = z;
        return result;
    }

    [[nodiscard]] constexpr float& operator[](std::size_t index) noexcept { return elements[index]; }
    [[nodiscard]] constexpr float operator[](std::size_t index) const noexcept { return elements[index]; }

    /** Element at row r, column c. */
    [[nodiscard]] constexpr float at(std::size_t row, std::size_t column) const noexcept
    {
        return elements[column * 4 + row];
    }

    /** The matrix product: applied to a point, b acts first. */
    [[nodiscard]] friend constexpr Mat4 operator*(const Mat4& a, const Mat4& b) noexcept
    {
        Mat4 result;
        for (std::size_t column = 0; column < 4; ++column) {
            for (std::size_t row = 0; row < 4; ++row) {
                float sum = 0.0f;
                for (std::size_t k = 0; k < 4; ++k)
                    sum += a.at(row, k) * b.at(k, column);
                result.elements[column * 4 + row] = sum;
            }
        }
        return result;
    }

    friend constexpr bool operator==(const Mat4&, const Mat4&) noexcept = default;
};

} // namespace quarn::gfx
