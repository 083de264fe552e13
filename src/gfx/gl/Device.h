#pragma once

#include "gfx/Image.h"
#include "gfx/Math.h"
#include "gfx/Result.h"
#include "gfx/gl/PassAction.h"
#include "gfx/gl/PipelineDesc.h"
#include "gfx/gl/Resources.h"
#include "gfx/gl/Swapchain.h"

#include <cstdint>
#include <span>

namespace quarn::gfx::gl {

/** Which shader language a device compiles. */
enum class Backend : std::uint8_t {
    kOpenGlCore, ///< GLSL "#version 410"
    kNone,       ///< none the library has sources for
};

/** Limits of the device, read when it is made. */
struct Limits {
    int maxTextureSize = 0;
    int maxSamples = 0;
};

/** The thin GPU layer under the graphics library: makes and destroys textures, samplers,
    programs, pipelines, buffers and render targets, and draws in passes. Every call runs on the
    thread whose OpenGL context is current (the OpenGL thread); objects are destroyed by their
    maker through the device that made them, before the device.

    Drawing follows one order: `beginPass`, then per draw `applyPipeline`, `applyBindings`
    (after the pipeline, whose vertex layout it uses), `applyUniforms` and `draw`, with
    `applyScissor` / `applyViewport` anywhere in the pass, then `endPass`. Rectangles are in
    pixels of the pass's target with the origin at the top left. Beginning a pass resets the
    viewport to the whole target and turns the scissor off.

    The device remembers the OpenGL state it set and changes only what differs. Anyone else who
    uses the same OpenGL context (the window toolkit) must be bracketed with `resetStateCache`. */
class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device() = default;

    [[nodiscard]] virtual Backend backend() const = 0;
    [[nodiscard]] virtual Limits limits() const = 0;

    /** A texture of the image's size and format (`kR8` or `kRgba8`), holding its pixels when the
        view has any. Immutable textures need pixels. */
    virtual Result<Texture> makeTexture(const ImageView& image, Usage usage) = 0;
    /** Replaces every pixel; the image has the texture's size and format. */
    virtual Result<Nothing> updateTexture(const Texture& texture, const ImageView& image) = 0;
    /** Replaces the rows [firstRow, firstRow + rowCount) with those rows of the image, which has
        the texture's size and format. */
    virtual Result<Nothing> updateTextureRows(const Texture& texture, const ImageView& image, int firstRow,
                                              int rowCount) = 0;
    virtual void destroyTexture(const Texture& texture) = 0;

    virtual Result<Sampler> makeSampler(SamplerFilter filter) = 0;
    virtual void destroySampler(const Sampler& sampler) = 0;

    /** Compiles and links; compiler and linker messages go to the log. */
    virtual Result<Program> makeProgram(const ShaderDesc& desc) = 0;
    virtual void destroyProgram(const Program& program) = 0;

    virtual Result<Pipeline> makePipeline(const PipelineDesc& desc) = 0;
    virtual void destroyPipeline(Pipeline pipeline) = 0;

    /** A buffer of `size` bytes. Immutable buffers take `initialData` of exactly that size;
        others start empty and are filled with `updateBuffer`. */
    virtual Result<Buffer> makeBuffer(BufferType type, std::uint32_t size, Usage usage,
                                      std::span<const std::uint8_t> initialData) = 0;
    /** Replaces the buffer's contents with the data (at most its size); what lay after the data
        is gone, so draws must read only the data. */
    virtual Result<Nothing> updateBuffer(const Buffer& buffer, std::span<const std::uint8_t> data) = 0;
    virtual void destroyBuffer(const Buffer& buffer) = 0;

    /** A render target of the size with 1 to `limits().maxSamples` samples. */
    virtual Result<RenderTarget> makeRenderTarget(SizeI size, int samples) = 0;
    virtual void destroyRenderTarget(const RenderTarget& target) = 0;

    virtual void beginPass(const RenderTarget& target, const PassAction& action) = 0;
    virtual void beginPass(const Swapchain& swapchain, const PassAction& action) = 0;
    /** Ends the pass; on a render target, resolves its colour into the resolve texture. */
    virtual void endPass() = 0;
    /** Ends the pass without resolving: a render target's resolve texture keeps what it held
        until `resolve` or a later `endPass`. */
    virtual void endPassUnresolved() = 0;
    /** Outside a pass: resolves the target's colour into its resolve texture. */
    virtual void resolve(const RenderTarget& target) = 0;
    /** Outside a pass: resolves the target's colour straight into the swapchain, the pixels
        `resolve` and `copyToSwapchain` would give, when both have the same size and the swapchain
        has one sample per pixel and 8-bit colour channels; false (nothing done) otherwise. The
        target's resolve texture stays as it was. */
    [[nodiscard]] virtual bool resolveToSwapchain(const RenderTarget& target, const Swapchain& swapchain) = 0;
    /** Outside a pass: copies the target's resolved colour into the swapchain as it is, when both
        have the same size and the swapchain has one sample per pixel; false (nothing done)
        otherwise, and a pass must draw it instead. */
    [[nodiscard]] virtual bool copyToSwapchain(const RenderTarget& target, const Swapchain& swapchain) = 0;

    virtual void applyPipeline(Pipeline pipeline) = 0;
    virtual void applyBindings(const Bindings& bindings) = 0;
    /** Uploads a uniform block of whole vec4s to the applied pipeline's program. */
    virtual void applyUniforms(ShaderStage stage, std::span<const float> vec4s) = 0;
    virtual void applyScissor(const RectI& rect) = 0;
    virtual void applyViewport(const RectI& rect) = 0;
    /** Draws `count` indices starting at index `base` after the bound index offset. */
    virtual void draw(std::uint32_t base, std::uint32_t count) = 0;

    /** Puts the OpenGL state the device uses back to OpenGL's defaults (no program, vertex array,
        buffer, texture or sampler bound; tests and blending off; all writes on; default pixel
        storage) and forgets what it remembered. The bound framebuffer stays: each pass binds its
        own. Call it before and after the device draws in a context someone else also uses. */
    virtual void resetStateCache() = 0;

    /** The resolved pixels of a render target, RGBA8, top row first. */
    virtual Result<Image> readPixels(const RenderTarget& target) = 0;
};

} // namespace quarn::gfx::gl
