/*
 * Builds and combines 4x4 matrices that act on column vectors, with elements addressed as (row,
 * column). Translation sits in the last column, as TransformPoint expects.
 */
#include "Rml/Matrix4.h"

#include <cmath>
#include <utility>

namespace Rml {

Matrix4f Matrix4f::FromColumnMajor(const float (&values)[16])
{
    Matrix4f matrix;
    for (std::size_t i = 0; i < 16; ++i)
        matrix.m_values[i] = values[i];
    return matrix;
}

Matrix4f Matrix4f::Translate(float x, float y, float z)
{
    // Only the offsets are written here; the default-constructed matrix has to supply the rest of
    // the identity.
    Matrix4f matrix;
    matrix(0, 3) = x;
    matrix(1, 3) = y;
    matrix(2, 3) = z;
    return matrix;
}

Matrix4f Matrix4f::Scale(float x, float y, float z)
{
    Matrix4f matrix;
    matrix(0, 0) = x;
    matrix(1, 1) = y;
    matrix(2, 2) = z;
    return matrix;
}

Matrix4f Matrix4f::RotateZ(float radians)
{
    // With y pointing up this turns counter-clockwise: a quarter turn takes (1, 0) to (0, 1).
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    Matrix4f matrix;
    matrix(0, 0) = c;
    matrix(0, 1) = -s;
    matrix(1, 0) = s;
    matrix(1, 1) = c;
    return matrix;
}

// The product applies the right-hand matrix first: (a * b) transforms a point by b, then by a.
Matrix4f Matrix4f::operator*(const Matrix4f& other) const
{
    Matrix4f product;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            float sum = 0.f;
            for (int k = 0; k < 4; ++k)
                sum += (*this)(row, k) * other(k, column);
            product(row, column) = sum;
        }
    }
    return product;
}

// Works on a copy with the identity appended on the right; once the left half is reduced to the
// identity, the right half is the inverse. On false the matrix keeps its old values, because it is
// written only at the end.
bool Matrix4f::Invert()
{
    // Gauss-Jordan elimination with partial pivoting, in double precision.
    double a[4][8];
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            a[row][column] = (*this)(row, column);
            a[row][column + 4] = row == column ? 1.0 : 0.0;
        }
    }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 4; ++row) {
            if (std::abs(a[row][column]) > std::abs(a[pivot][column]))
                pivot = row;
        }
        // Written as a negated comparison so that a NaN pivot is rejected along with one too close
        // to zero.
        if (!(std::abs(a[pivot][column]) > 1e-12))
            return false;
        if (pivot != column)
            std::swap(a[pivot], a[column]);
        const double scale = 1.0 / a[column][column];
        for (double& value : a[column])
            value *= scale;
        for (int row = 0; row < 4; ++row) {
            if (row == column)
                continue;
            // Saved before the loop, which overwrites this very element when k reaches column.
            const double factor = a[row][column];
            for (int k = 0; k < 8; ++k)
                a[row][k] -= factor * a[column][k];
        }
    }
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            (*this)(row, column) = static_cast<float>(a[row][column + 4]);
    }
    return true;
}

// Takes z as 0 and divides by w, so perspective is applied; a point with w of 0 gives a default
// vector.
Vector2f Matrix4f::TransformPoint(Vector2f point) const
{
    const Matrix4f& m = *this;
    const float x = m(0, 0) * point.x + m(0, 1) * point.y + m(0, 3);
    const float y = m(1, 0) * point.x + m(1, 1) * point.y + m(1, 3);
    const float w = m(3, 0) * point.x + m(3, 1) * point.y + m(3, 3);
    if (w == 0.f)
        return {};
    return {x / w, y / w};
}

} // namespace Rml
