#pragma once

#include "gfx/gl/Device.h"

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace tovlin::test {

/** A device without a GPU: every object gets a fresh id, every call is counted, and failures can
    be switched on. Passes and draws do nothing. Not thread-safe (the OpenGL thread's object). */
class StubDevice final : public quarn::gfx::gl::Device {
public:
    using Backend = quarn::gfx::gl::Backend;

    ~StubDevice() override
    {
        if (onDestroy)
            onDestroy(*this);
    }

    /** Called by the destructor, with the final counts. */
    std::function<void(const StubDevice&)> onDestroy;

    // Switches.
    Backend backendKind = Backend::kOpenGlCore;
    int maxTextureSize = 4096; ///< larger textures fail to be made
    bool failPrograms = false;
    bool failBufferUpdates = false;
    int maxRenderTargets = 8; ///< render targets beyond this many alive fail to be made

    // Counts.
    int texturesMade = 0;
    /** The initial pixels the last texture was made with (null for none). */
    const std::uint8_t* lastMadePixels = nullptr;
    int texturesUpdated = 0; ///< whole or in part
    /** The rows of the last update in part: first, count. */
    std::pair<int, int> lastRowsUpdated{-1, -1};
    int texturesDestroyed = 0;
    int programsMade = 0;
    int programsDestroyed = 0;
    int pipelinesMade = 0;
    int pipelinesDestroyed = 0;
    int samplersMade = 0;
    int samplersDestroyed = 0;
    int buffersMade = 0;
    int buffersDestroyed = 0;
    int bufferUpdates = 0;
    std::vector<std::uint8_t> lastBufferBytes; ///< of the last buffer update
    int renderTargetsMade = 0;
    int renderTargetsDestroyed = 0;
    int passes = 0;
    int draws = 0;
    std::vector<std::uint32_t> drawnIndexCounts; ///< of every draw, in order
    /** The last uniforms uploaded, per stage. */
    std::array<std::vector<float>, 2> uniforms;

    [[nodiscard]] int liveTextures() const { return texturesMade - texturesDestroyed; }
    [[nodiscard]] int livePrograms() const { return programsMade - programsDestroyed; }
    [[nodiscard]] int livePipelines() const { return pipelinesMade - pipelinesDestroyed; }
    /** Objects of every kind made and not destroyed. */
    [[nodiscard]] int liveObjects() const
    {
        return liveTextures() + livePrograms() + livePipelines() + samplersMade - samplersDestroyed + buffersMade -
               buffersDestroyed + renderTargetsMade - renderTargetsDestroyed;
    }

    Backend backend() const override { return backendKind; }
    quarn::gfx::gl::Limits limits() const override { return {maxTextureSize, 4}; }
    quarn::Result<quarn::gfx::gl::Texture> makeTexture(const quarn::gfx::ImageView& image,
                                                       quarn::gfx::gl::Usage usage) override;
    quarn::Result<quarn::Nothing> updateTexture(const quarn::gfx::gl::Texture& texture,
                                                const quarn::gfx::ImageView& image) override;
    quarn::Result<quarn::Nothing> updateTextureRows(const quarn::gfx::gl::Texture& texture,
                                                    const quarn::gfx::ImageView& image, int firstRow,
                                                    int rowCount) override;
    void destroyTexture(const quarn::gfx::gl::Texture& texture) override;
    quarn::Result<quarn::gfx::gl::Sampler> makeSampler(quarn::gfx::gl::SamplerFilter) override;
    void destroySampler(const quarn::gfx::gl::Sampler& sampler) override { samplersDestroyed += sampler.id != 0; }
    quarn::Result<quarn::gfx::gl::Program> makeProgram(const quarn::gfx::gl::ShaderDesc& desc) override;
    void destroyProgram(const quarn::gfx::gl::Program& program) override;
    quarn::Result<quarn::gfx::gl::Pipeline> makePipeline(const quarn::gfx::gl::PipelineDesc& desc) override;
    void destroyPipeline(quarn::gfx::gl::Pipeline pipeline) override;
    quarn::Result<quarn::gfx::gl::Buffer> makeBuffer(quarn::gfx::gl::BufferType type, std::uint32_t size,
                                                     quarn::gfx::gl::Usage usage,
                                                     std::span<const std::uint8_t> initialData) override;
    quarn::Result<quarn::Nothing> updateBuffer(const quarn::gfx::gl::Buffer&, std::span<const std::uint8_t> data) override
    {
        if (failBufferUpdates)
            return quarn::Error("Buffer update refused by the stub");
        ++bufferUpdates;
        lastBufferBytes.assign(data.begin(), data.end());
        return {};
    }
    void destroyBuffer(const quarn::gfx::gl::Buffer& buffer) override { buffersDestroyed += buffer.id != 0; }
    quarn::Result<quarn::gfx::gl::RenderTarget> makeRenderTarget(quarn::gfx::SizeI size, int samples) override;
    void destroyRenderTarget(const quarn::gfx::gl::RenderTarget&) override { ++renderTargetsDestroyed; }
    void beginPass(const quarn::gfx::gl::RenderTarget&, const quarn::gfx::gl::PassAction&) override { ++passes; }
    void beginPass(const quarn::gfx::gl::Swapchain&, const quarn::gfx::gl::PassAction&) override { ++passes; }
    void endPass() override {}
    void endPassUnresolved() override {}
    void resolve(const quarn::gfx::gl::RenderTarget&) override {}
    /** Resolves nothing: the swapchain is drawn through its pass. */
    bool resolveToSwapchain(const quarn::gfx::gl::RenderTarget&, const quarn::gfx::gl::Swapchain&) override
    {
        return false;
    }
    /** Copies nothing: the swapchain is drawn through its pass. */
    bool copyToSwapchain(const quarn::gfx::gl::RenderTarget&, const quarn::gfx::gl::Swapchain&) override
    {
        return false;
    }
    void applyPipeline(quarn::gfx::gl::Pipeline) override {}
    void applyBindings(const quarn::gfx::gl::Bindings&) override {}
    void applyUniforms(quarn::gfx::gl::ShaderStage stage, std::span<const float> vec4s) override;
    void applyScissor(const quarn::gfx::RectI&) override {}
    void applyViewport(const quarn::gfx::RectI&) override {}
    void draw(std::uint32_t, std::uint32_t count) override
    {
        ++draws;
        drawnIndexCounts.push_back(count);
    }
    void resetStateCache() override {}
    quarn::Result<quarn::gfx::Image> readPixels(const quarn::gfx::gl::RenderTarget& target) override;

private:
    std::uint32_t m_nextId = 1;
};

} // namespace tovlin::test
