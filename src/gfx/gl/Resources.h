#pragma once

#include "gfx/Image.h"
#include "gfx/Math.h"

#include <cstdint>
#include <string_view>

/** Records of the GPU objects the OpenGL layer makes: thin values over OpenGL names (0 = none).
    They own nothing: whoever made an object destroys it through the device that made it. */
namespace quarn::gfx::gl {

/** How often an object's contents change. */
enum class Usage : std::uint8_t {
    kImmutable, ///< contents given at creation, never changed
    kDynamic,   ///< replaced now and then
    kStream,    ///< replaced every frame
};

/** A 2D texture with one mip level, format `kR8` or `kRgba8`. */
struct Texture {
    std::uint32_t id = 0;
    SizeI size;
    PixelFormat format = PixelFormat::kNone;
    Usage usage = Usage::kImmutable;
};

/** How a sampler filters; both clamp to the edge and use no mipmaps. */
enum class SamplerFilter : std::uint8_t {
    kNearest,
    kLinear,
};

struct Sampler {
    std::uint32_t id = 0;
};

enum class ShaderStage : std::uint8_t {
    kVertex,
    kFragment,
};

/** A program's GLSL sources. Uniforms are blocks of vec4 arrays named "vs_params" (vertex stage)
    and "fs_params" (fragment stage); the combined texture-sampler is "tex_smp" (unit 0). Vertex
    inputs carry their locations in the source. */
struct ShaderDesc {
    std::string_view label;
    std::string_view vertexSource;
    std::string_view fragmentSource;
};

/** A linked program and the locations of its uniform blocks (-1 when a block is absent). */
struct Program {
    std::uint32_t id = 0;
    std::int32_t vsParams = -1;
    std::int32_t fsParams = -1;
    std::int32_t texSmp = -1;
};

/** A pipeline of the device (its state is kept by the device under the id). */
struct Pipeline {
    std::uint32_t id = 0;

    friend constexpr bool operator==(Pipeline, Pipeline) noexcept = default;
};

enum class BufferType : std::uint8_t {
    kVertex,
    kIndex, ///< 32-bit indices
};

struct Buffer {
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    BufferType type = BufferType::kVertex;
};

/** An offscreen target: a colour renderbuffer and a depth-stencil renderbuffer (D24S8) with
    `samples` samples, drawn through `msaaFramebuffer` (or `colorFramebuffer`, the colour alone,
    while a pass needs no depth or stencil), and an RGBA8 texture that `endPass` resolves the
    colour into, read through `resolveFramebuffer`. */
struct RenderTarget {
    std::uint32_t msaaColorRenderbuffer = 0;
    std::uint32_t depthStencilRenderbuffer = 0;
    std::uint32_t resolveTexture = 0;
    std::uint32_t msaaFramebuffer = 0;
    std::uint32_t colorFramebuffer = 0;
    std::uint32_t resolveFramebuffer = 0;
    SizeI size;
    int samples = 0;

    /** The resolved colour, to sample in later draws. */
    [[nodiscard]] Texture colorTexture() const noexcept
    {
        return {resolveTexture, size, PixelFormat::kRgba8, Usage::kImmutable};
    }
};

/** What a draw reads: the vertex and index buffers at byte offsets, the texture and sampler of
    unit 0. The vertex offset is a whole number of vertices of the applied pipeline's layout. */
struct Bindings {
    Buffer vertexBuffer;
    std::uint32_t vertexByteOffset = 0;
    Buffer indexBuffer;
    std::uint32_t indexByteOffset = 0;
    Texture texture;
    Sampler sampler;
};

} // namespace quarn::gfx::gl
