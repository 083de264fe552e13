/*
 * Holds the GLSL sources of the filter programs and builds a program from them. Three of the four
 * programs share the textured vertex stage and differ in the fragment stage, while the untextured
 * one has its own pair. Every vertex stage reads the same twenty floats that storeVertexParams
 * fills, so that array and the uniform must change together.
 */
#include "gfx/detail/FilterShaders.h"

namespace quarn::gfx::detail {

namespace {

// The first four vectors are the matrix columns and the fifth is the tint. The last line turns
// depth 0..w into -w..w: with w = 1, depth 0 becomes -1, 0.5 becomes 0 and 1 stays 1.
constexpr const char* kTexturedVertexSource = R"(#version 410
uniform vec4 vs_params[5];
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv0;
layout(location = 2) in vec4 col0;
layout(location = 0) out vec4 color;
layout(location = 1) out vec2 uv;
void main() {
    mat4 mvp = mat4(vs_params[0], vs_params[1], vs_params[2], vs_params[3]);
    gl_Position = mvp * vec4(pos, 1.0);
    color = col0 * vs_params[4];
    uv = uv0;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
)";

// The colour sits at location 1 here, not 2, so this stage needs kUntexturedVertexLayout.
constexpr const char* kUntexturedVertexSource = R"(#version 410
uniform vec4 vs_params[5];
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 col0;
layout(location = 0) out vec4 color;
void main() {
    mat4 mvp = mat4(vs_params[0], vs_params[1], vs_params[2], vs_params[3]);
    gl_Position = mvp * vec4(pos, 1.0);
    color = col0 * vs_params[4];
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
)";

constexpr const char* kUntexturedFragmentSource = R"(#version 410
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = color;
}
)";

// The red channel scales all four components, so coverage 0.5 halves alpha along with the colour.
constexpr const char* kTex8FragmentSource = R"(#version 410
uniform sampler2D tex_smp;
layout(location = 0) in vec4 color;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = color * texture(tex_smp, uv).r;
}
)";

constexpr const char* kTex32FragmentSource = R"(#version 410
uniform sampler2D tex_smp;
layout(location = 0) in vec4 color;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = texture(tex_smp, uv) * color;
}
)";

// C(16, 8 + k) / 65502 for the centre and six texels a side; neighbouring texels are merged into
// one linear sample at their weighted centre (24/17, 56/17, 88/17 texels).
constexpr const char* kBlurFragmentSource = R"(#version 410
uniform sampler2D tex_smp;
uniform vec4 fs_params[1];
layout(location = 0) in vec4 color;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec4 frag_color;
void main() {
    vec2 s = fs_params[0].xy;
    vec4 sum = texture(tex_smp, uv) * 0.19648255407810211181640625;
    sum += (texture(tex_smp, uv + 1.41176474094390869140625 * s) +
            texture(tex_smp, uv - 1.41176474094390869140625 * s)) * 0.2969069778919219970703125;
    sum += (texture(tex_smp, uv + 3.2941176891326904296875 * s) +
            texture(tex_smp, uv - 3.2941176891326904296875 * s)) * 0.09447039663791656494140625;
    sum += (texture(tex_smp, uv + 5.17647075653076171875 * s) +
            texture(tex_smp, uv - 5.17647075653076171875 * s)) * 0.010381362400949001312255859375;
    frag_color = sum * color;
}
)";

} // namespace

const gl::ShaderDesc kUntexturedShader{"quarn_gfx_untextured_program_shader", kUntexturedVertexSource,
                                       kUntexturedFragmentSource};
const gl::ShaderDesc kTex8Shader{"quarn_gfx_tex8_program_shader", kTexturedVertexSource, kTex8FragmentSource};
const gl::ShaderDesc kTex32Shader{"quarn_gfx_tex32_program_shader", kTexturedVertexSource, kTex32FragmentSource};
// The blur weights add up to about 1 (0.1965 + 2 x (0.2969 + 0.0945 + 0.0104)), so an evenly
// coloured area keeps its brightness.
const gl::ShaderDesc kBlurShader{"quarn_gfx_blur_program_shader", kTexturedVertexSource, kBlurFragmentSource};

// The handle is emptied before either failure can return, so the caller never keeps one to a
// destroyed program. The device's own error is replaced by a fixed text.
Result<Nothing> remakeProgram(gl::Device& device, gl::Program& program, const gl::ShaderDesc& desc)
{
    device.destroyProgram(program);
    program = {};
    if (device.backend() != gl::Backend::kOpenGlCore)
        return Error("Shader descriptor is null");
    auto made = device.makeProgram(desc);
    if (!made)
        return Error("Failed to create shader");
    program = made.value();
    return {};
}

} // namespace quarn::gfx::detail
