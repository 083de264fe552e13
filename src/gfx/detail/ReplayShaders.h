#pragma once

#include "gfx/gl/Resources.h"

namespace quarn::gfx::detail {

/** The clip program in GLSL 4.10: "pos" (vec3 fed with two floats) at location 0 transformed by
    "vs_params" (the mvp as four column vec4s); no colour output. Clip masks draw it into the
    stencil. */
extern const gl::ShaderDesc kClipShader;

/** The blit program in GLSL 4.10: "pos" (two floats, clip space) at location 0 with y negated and
    "uv0" at location 1 passed on; the colour of "tex_smp" there. The last step of a replay draws
    the base layer into the swapchain with it. */
extern const gl::ShaderDesc kBlitShader;

} // namespace quarn::gfx::detail
