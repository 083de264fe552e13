#include "gfx/detail/ReplayShaders.h"

namespace quarn::gfx::detail {

namespace {

constexpr const char* kClipVertexSource = R"(#version 410
uniform vec4 vs_params[4];
layout(location = 0) in vec3 pos;
void main() {
    mat4 mvp = mat4(vs_params[0], vs_params[1], vs_params[2], vs_params[3]);
    gl_Position = mvp * vec4(pos, 1.0);
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
)";

constexpr const char* kClipFragmentSource = R"(#version 410
void main() {
}
)";

// Layers keep OpenGL's bottom-up rows: the quad's t = 1 is the layer's top row, which the
// negated y puts at the top of the swapchain.
constexpr const char* kBlitVertexSource = R"(#version 410
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv0;
layout(location = 0) out vec2 uv;
void main() {
    gl_Position = vec4(pos, 0.0, 1.0);
    gl_Position.y = -gl_Position.y;
    uv = uv0;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
)";

constexpr const char* kBlitFragmentSource = R"(#version 410
uniform sampler2D tex_smp;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = texture(tex_smp, uv);
}
)";

} // namespace

const gl::ShaderDesc kClipShader{"quarn_gfx_clip_program_shader", kClipVertexSource, kClipFragmentSource};
const gl::ShaderDesc kBlitShader{"quarn_gfx_blit_program_shader", kBlitVertexSource, kBlitFragmentSource};

} // namespace quarn::gfx::detail
