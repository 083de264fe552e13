#pragma once

#include "gfx/Result.h"
#include "gfx/gl/Device.h"

#include <cstdint>
#include <memory>

namespace quarn::gfx::gl {

/** A pass's draws are flushed after this many triangles, then after every
    `kTrianglesBetweenFlushes`: the first part small so the GPU starts early, the later ones large
    so flushes stay few. A draw that crosses such a count is drawn in parts. */
inline constexpr std::uint32_t kTrianglesBeforeFirstFlush = 2048;
inline constexpr std::uint32_t kTrianglesBetweenFlushes = 6144;

/** The device over the OpenGL context current on the calling thread (4.1 core or newer: the
    shaders are GLSL 4.10), whatever made it (the window's GLX context, an EGL context in tests).
    Fails with "Graphics context not initialized" when no context is current, and with "OpenGL 4.1
    core or newer is needed; this system offers " and the context's version text (with "OpenGL "
    before a desktop version) for an older or an ES context. The device must be destroyed on the
    same thread while the context is still current. */
[[nodiscard]] Result<std::unique_ptr<Device>> makeOpenGlDevice();

} // namespace quarn::gfx::gl
