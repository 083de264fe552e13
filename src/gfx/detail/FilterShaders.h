#pragma once

#include "gfx/Color.h"
#include "gfx/Math.h"
#include "gfx/Result.h"
#include "gfx/gl/Device.h"
#include "gfx/gl/Resources.h"

#include <algorithm>
#include <array>

namespace quarn::gfx::detail {

/** The filter programs in GLSL 4.10. Vertex stages take "pos" (vec3 fed with two floats) at
    location 0 and, textured, "uv0" at 1 and "col0" at 2 (untextured: "col0" at 1); "vs_params"
    holds the mvp (four column vec4s) and the tint. Every vertex stage maps the library's depth
    range 0..1 onto OpenGL's. */
extern const gl::ShaderDesc kUntexturedShader;
/** Colour times the texture's red channel (coverage of the glyph atlas). */
extern const gl::ShaderDesc kTex8Shader;
/** The texture times the colour. */
extern const gl::ShaderDesc kTex32Shader;
/** A 13-texel binomial blur along "fs_params".xy in 7 linear samples, times the colour. */
extern const gl::ShaderDesc kBlurShader;

/** Makes `program` anew from the sources for the device's backend, first destroying the one it
    holds. Fails with "Shader descriptor is null" for a backend without sources and "Failed to
    create shader" when the device refuses; `program` is then empty. */
/** "vs_params" of the filter programs: the mvp's 16 floats, then the colour. */
inline void storeVertexParams(std::array<float, 20>& params, const Mat4& mvp, const Color& color)
{
    std::copy(mvp.elements.begin(), mvp.elements.end(), params.begin());
    params[16] = color.r;
    params[17] = color.g;
    params[18] = color.b;
    params[19] = color.a;
}

Result<Nothing> remakeProgram(gl::Device& device, gl::Program& program, const gl::ShaderDesc& desc);

} // namespace quarn::gfx::detail
