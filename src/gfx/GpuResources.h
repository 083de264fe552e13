#pragma once

#include "gfx/DynamicBuffer.h"
#include "gfx/FrameParameters.h"
#include "gfx/Handles.h"
#include "gfx/PipelineSlot.h"
#include "gfx/RenderCommand.h"
#include "gfx/ResourcePools.h"
#include "gfx/Result.h"
#include "gfx/TextureBuffer.h"
#include "gfx/gl/Device.h"
#include "gfx/gl/PassAction.h"
#include "gfx/gl/Resources.h"
#include "gfx/gl/Swapchain.h"

#include <array>
#include <memory>
#include <span>

namespace quarn::gfx {

/** Every long-lived GPU object of the render context and the replay of a recorded frame: the
    device, a white texture, two samplers, the clip and blit programs, the four stencil pipelines
    and the swapchain pipeline, the prepared bindings, the 2D and 3D staging buffers, the texture
    and filter pools, and the render targets of the eight layers.

    The staging buffers and the pools are used by the message thread too (see their own
    contracts); everything else belongs to the OpenGL thread. Constructing it makes nothing on the
    GPU; `init` makes the objects, `release` destroys them, and neither the destructor nor
    anything else does. */
class GpuResources {
public:
    /** Samples of the layers' render targets (fewer when the device has fewer). */
    static constexpr int kLayerSamples = 2;

    /** Puts the full-screen quad into the 2D staging buffer as its persistent prefix. */
    GpuResources();
    GpuResources(const GpuResources&) = delete;
    GpuResources& operator=(const GpuResources&) = delete;
    ~GpuResources();

    // OpenGL thread.

    /** Takes the device and makes every fixed object, then the GPU objects of the textures and
        filters in the pools (their failures are logged and dropped). On a failure, with the
        failing step's text, everything made so far is destroyed and the device dropped, so `init`
        may be tried again. */
    Result<Nothing> init(std::unique_ptr<gl::Device> device);

    /** Destroys every GPU object (layer targets, the pools' textures and filter objects
        included), then the device; textures and filters stay registered. Nothing without a
        device. */
    void release();

    /** The device while initialised, else null. */
    [[nodiscard]] gl::Device* device() noexcept { return m_device.get(); }

    /** Gives every layer the frame uses a render target of the frame's size in device pixels,
        making it anew when the size changed, and destroys the targets of the others. A target
        that cannot be made leaves its layer without one. */
    void prepareTargets(const FrameParameters& frame);

    /** Whether the layer (1 to 8) has a render target. */
    [[nodiscard]] bool hasTarget(LayerHandle layer) const noexcept;

    /** Uploads the used bytes of both staging buffers (2D first), which return to their
        persistent prefixes. */
    Result<Nothing> uploadGeometry();

    /** Draws the commands into the layers' targets, beginning with the base layer cleared to the
        frame's clear colour and every other layer cleared to transparent at its first pass, and
        then the base layer into the swapchain. The base layer must have a target. Commands that
        name a texture, filter or pipeline that does not exist, or that would draw into a layer
        without a target, are skipped. */
    void replay(std::span<const RenderCommand> commands, const FrameParameters& frame,
                const gl::Swapchain& swapchain);

    /** The resolved pixels of a layer's target (for tests); resolves them first when the last
        replay drew the base layer straight into the swapchain. */
    [[nodiscard]] Result<Image> readLayer(LayerHandle layer);

    // Message and OpenGL thread.

    [[nodiscard]] ResourcePools& pools() noexcept { return m_pools; }
    [[nodiscard]] const ResourcePools& pools() const noexcept { return m_pools; }
    [[nodiscard]] DynamicBuffer& geometry2D() noexcept { return m_geometry2D; }
    [[nodiscard]] DynamicBuffer& geometry3D() noexcept { return m_geometry3D; }
    /** Where the full-screen quad lies in the 2D staging buffer. */
    [[nodiscard]] BufferRange quad() const noexcept { return m_quad; }

private:
    struct LayerTarget {
        gl::RenderTarget target;
        bool isCreated = false;
        /** The last pass ended without resolving: the resolve texture is older than the colour. */
        bool isResolvePending = false;
        gl::PassAction action;
    };

    /** Where a replay stands: the layer drawn into, whether it has a pass, the applied pipeline. */
    struct ReplayState {
        std::size_t layer = 0;
        bool hasPass = false;
        gl::Pipeline pipeline;
        float pixelRatio = 1.0f;
    };

    Result<Nothing> makeFixedObjects();
    void createTarget(LayerTarget& layer, SizeI size);
    void destroyTarget(LayerTarget& layer);
    void beginLayerPass(ReplayState& state, std::size_t layer);
    /** Ends the pass; `resolves` false leaves the layer's resolve pending. */
    void endLayerPass(ReplayState& state, bool resolves = true);
    /** Resolves the layer's colour if its last pass left that pending. */
    void resolvePending(LayerTarget& layer);
    void applyPipeline(ReplayState& state, gl::Pipeline pipeline);
    void replayDraw(ReplayState& state, const DrawCommand& command);
    void replayStencil(ReplayState& state, const StencilCommand& command);
    /** The rectangle in device pixels of the current target, the whole target when disabled. */
    RectI deviceRect(const ReplayState& state, const RectI& rect, bool enabled) const;
    void blitToSwapchain(const gl::Swapchain& swapchain);

    std::unique_ptr<gl::Device> m_device;
    TextureBuffer m_whiteImage;
    gl::Sampler m_nearestSampler;
    gl::Sampler m_linearSampler;
    gl::Program m_clipProgram;
    gl::Program m_blitProgram;
    std::array<PipelineSlot, 4> m_stencilPipelines; // indexed by StencilPipeline
    PipelineSlot m_swapchainPipeline;
    std::array<gl::Bindings, 5> m_bindings; // indexed by BindingSet
    StagingBuffer2D m_geometry2D;
    StagingBuffer3D m_geometry3D;
    ResourcePools m_pools;
    std::array<LayerTarget, kLayerCount> m_layers;
    BufferRange m_quad;
};

} // namespace quarn::gfx
