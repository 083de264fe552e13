/*
 * Builds a camera's column-major projection matrix in one stateless function.
 */
#include "gfx/Scene.h"

#include <cmath>

namespace quarn::gfx {

Mat4 perspectiveProjection(const Camera& camera, float aspect) noexcept
{
    const float cotangent = 1.0f / std::tan(camera.fieldOfView / 2.0f);
    const float n = camera.nearDistance;
    const float f = camera.farDistance;
    Mat4 projection;
    projection[0] = cotangent / aspect;
    projection[5] = cotangent;
    // With near 1 and far 3 this is 1.5 and entry 14 is -1.5: z = 3 gives (4.5 - 1.5) / 3 = 1.
    projection[10] = f / (f - n);
    projection[11] = 1.0f;
    projection[14] = -(n * f) / (f - n);
    return projection;
}

} // namespace quarn::gfx
