#pragma once

#include "gfx/Result.h"
#include "gfx/gl/Device.h"

#include <memory>

namespace quarn::gfx::gl {

/** The device over the OpenGL context current on the calling thread (3.3 core or newer; the
    shaders need GLSL 4.10), whatever made it (the window's GLX context, an EGL context in tests).
    Fails with "Graphics context not initialized" when no context is current. The device must be
    destroyed on the same thread while the context is still current. */
[[nodiscard]] Result<std::unique_ptr<Device>> makeOpenGlDevice();

} // namespace quarn::gfx::gl
