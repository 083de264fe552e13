/*
 * Owns the GPU objects that outlive a frame and turns a recorded command list into layer passes
 * and a final blit. `init` builds the fixed objects in dependency order and undoes a partial build
 * through `release`. Within a frame, `prepareTargets` has to give the base layer a target before
 * `replay`, and `uploadGeometry` has to send the staged bytes before the draws that read them.
 * `replay` passes a `ReplayState` through its helpers, with at most one layer pass open at a time,
 * then hands the base layer to `blitToSwapchain`. A layer's `isResolvePending` flag carries the
 * state of its last pass over to the blit and to `readLayer`.
 */
#include "gfx/GpuResources.h"

#include "debug/Log.h"
#include "gfx/detail/FilterShaders.h"
#include "gfx/detail/ReplayShaders.h"

#include <algorithm>
#include <cstddef>

namespace quarn::gfx {

namespace {

constexpr Color32 kOpaqueWhite{255, 255, 255, 255};

/** `Vertex` read as "pos" only: the clip program. */
constexpr gl::VertexLayout kClipVertexLayout{{{{0, gl::VertexFormat::kFloat2, offsetof(Vertex, x)}}}, 1, sizeof(Vertex)};

/** `Vertex` read as "pos" and "uv0": the blit program. */
constexpr gl::VertexLayout kBlitVertexLayout{
    {{{0, gl::VertexFormat::kFloat2, offsetof(Vertex, x)}, {1, gl::VertexFormat::kFloat2, offsetof(Vertex, u)}}},
    2,
    sizeof(Vertex)};

/** Stencil operation and reference of each stencil pipeline, indexed by `StencilPipeline`. */
constexpr std::pair<gl::StencilOp, std::uint8_t> kStencilWrites[4] = {
    {gl::StencilOp::kZero, 0},
    {gl::StencilOp::kReplace, 1},
    {gl::StencilOp::kIncrementWrap, 1},
    {gl::StencilOp::kDecrementWrap, 1},
};

/** The failure text of making each stencil pipeline, in the order they are made: set, clear,
    increment, decrement. */
constexpr std::pair<StencilPipeline, const char*> kStencilOrder[4] = {
    {StencilPipeline::kSet, "Failed to create pipeline (4)"},
    {StencilPipeline::kClear, "Failed to create pipeline (5)"},
    {StencilPipeline::kIncrement, "Failed to create pipeline (6)"},
    {StencilPipeline::kDecrement, "Failed to create pipeline (6)"},
};

/** The layer a handle names: 1 to 8, anything else meaning layer 8. */
std::size_t layerIndex(LayerHandle layer) noexcept
{
    // The subtraction is unsigned, so handle 0 wraps to 4294967295 and is cut to index 7, just as
    // handle 9 gives 8 and is cut to 7. The result can index `m_layers` without a further check.
    return std::min<std::size_t>(static_cast<std::uint32_t>(layer - 1), kLayerCount - 1);
}

// Merges the call operators of several lambdas into one object, so that `std::visit` picks the
// lambda by the command's type.
template<typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

} // namespace

GpuResources::GpuResources()
{
    // All of clip space, (s, t) = (0, 1) at (-1, -1): the blit's negated y puts that corner, and
    // with it the layer's top row, at the top of the swapchain. Stencil commands over the whole
    // target and the viewport fill draw it too.
    Geometry quad;
    quad.vertices = {{-1.0f, -1.0f, kOpaqueWhite, 0.0f, 1.0f},
                     {1.0f, -1.0f, kOpaqueWhite, 1.0f, 1.0f},
                     {1.0f, 1.0f, kOpaqueWhite, 1.0f, 0.0f},
                     {-1.0f, 1.0f, kOpaqueWhite, 0.0f, 0.0f}};
    // Two triangles that share the diagonal from corner 0 to corner 2.
    quad.indices = {0, 1, 2, 0, 2, 3};
    // The range is kept because the blit's bindings take their byte offsets from it and its draw
    // takes the index count.
    m_quad = m_geometry2D.appendStatic(quad.view()).value();
}

GpuResources::~GpuResources() = default;

Result<Nothing> GpuResources::init(std::unique_ptr<gl::Device> device)
{
    // A second `init` must destroy the old objects while their own device is still there; the next
    // line replaces it.
    release();
    m_device = std::move(device);
    auto made = makeFixedObjects();
    if (!made) {
        // `m_device` is already set here, so `release` runs in full and clears whatever part of
        // the fixed objects was made.
        release();
        return made;
    }
    m_pools.restoreGpuObjects(*m_device);
    // Others who share the context find OpenGL's defaults again.
    m_device->resetStateCache();
    return {};
}

Result<Nothing> GpuResources::makeFixedObjects()
{
    auto& device = *m_device;
    const std::array<std::uint8_t, 8 * 8 * 4> white = [] {
        std::array<std::uint8_t, 8 * 8 * 4> bytes{};
        bytes.fill(0xFF);
        return bytes;
    }();
    // `white` is 8 * 8 * 4 = 256 bytes of 0xFF, opaque white in RGBA, and stays alive until after
    // the `sync` below.
    m_whiteImage.reset(0);
    m_whiteImage.set({white.data(), {8, 8}, PixelFormat::kRgba8}, gl::Usage::kImmutable);
    if (!m_whiteImage.sync(device))
        return Error("Failed to create white image");

    auto nearest = device.makeSampler(gl::SamplerFilter::kNearest);
    if (!nearest)
        return Error("Failed to create nearest sampler");
    m_nearestSampler = nearest.value();
    auto linear = device.makeSampler(gl::SamplerFilter::kLinear);
    if (!linear)
        return Error("Failed to create linear sampler");
    m_linearSampler = linear.value();

    // Both programs come before the pipelines, whose descriptions copy the program handles.
    if (!detail::remakeProgram(device, m_clipProgram, detail::kClipShader))
        return Error("Failed to create clip shader");
    if (!detail::remakeProgram(device, m_blitProgram, detail::kBlitShader))
        return Error("Failed to create blit shader");

    for (const auto& [kind, failure] : kStencilOrder) {
        // `kStencilOrder` gives the order of making, while the write table and the slots are
        // indexed by the enum's value, so the two orders may differ.
        const auto [passOp, reference] = kStencilWrites[static_cast<std::size_t>(kind)];
        auto& slot = m_stencilPipelines[static_cast<std::size_t>(kind)];
        auto& desc = slot.desc();
        desc.program = m_clipProgram;
        desc.layout = kClipVertexLayout;
        // Depth and stencil tests both pass for any fragment, so `passOp` alone decides what
        // happens to the stencil value under the drawn shape.
        desc.depth = {gl::CompareFunc::kAlways, false};
        desc.stencil = {true, gl::CompareFunc::kAlways, gl::StencilOp::kKeep, gl::StencilOp::kKeep, passOp,
                        0xFF, 0xFF, reference};
        // With no colour channel written, these draws change the stencil and leave the picture as
        // it is.
        desc.colorWriteMask = gl::kColorMaskNone;
        if (!slot.make(device))
            return Error::fromStatic(failure);
    }

    auto& blit = m_swapchainPipeline.desc();
    blit.program = m_blitProgram;
    blit.layout = kBlitVertexLayout;
    blit.depth = {gl::CompareFunc::kAlways, false};
    blit.stencil.enabled = false;
    blit.colorWriteMask = gl::kColorMaskRgba;
    blit.blend = {};
    if (!m_swapchainPipeline.make(device))
        return Error("Failed to create swapchain pipeline");

    // The GPU buffers must exist before the binding sets below, which copy their handles.
    if (auto created = m_geometry2D.create(device); !created)
        return created;
    if (auto created = m_geometry3D.create(device); !created)
        return created;

    // A draw with texture 0 keeps the texture of its prepared set. White in the textured sets
    // therefore lets such a draw go through a sampling shader, since multiplying by white changes
    // nothing.
    const gl::Texture whiteTexture = m_whiteImage.gpuTexture();
    const auto set = [&](BindingSet which, const DynamicBuffer& buffer, gl::Texture texture, gl::Sampler sampler) {
        m_bindings[static_cast<std::size_t>(which)] = {buffer.vertexBuffer(), 0, buffer.indexBuffer(), 0, texture,
                                                       sampler};
    };
    set(BindingSet::kTextured2D, m_geometry2D, whiteTexture, m_linearSampler);
    set(BindingSet::kUntextured2D, m_geometry2D, {}, {});
    set(BindingSet::kSwapchain, m_geometry2D, {}, m_nearestSampler);
    // The quad never moves within the buffer, so its offsets are set once here. The texture stays
    // empty until the blit fills in the base layer's.
    m_bindings[static_cast<std::size_t>(BindingSet::kSwapchain)].vertexByteOffset = m_quad.vertexOffset;
    m_bindings[static_cast<std::size_t>(BindingSet::kSwapchain)].indexByteOffset = m_quad.indexOffset;
    set(BindingSet::kTextured3D, m_geometry3D, whiteTexture, m_linearSampler);
    set(BindingSet::kUntextured3D, m_geometry3D, {}, {});
    return {};
}

void GpuResources::release()
{
    if (!m_device)
        return;
    auto& device = *m_device;
    // Everything below is destroyed through the device, so the device itself goes last. Pipelines
    // go before the programs they were made from.
    for (auto& layer : m_layers)
        destroyTarget(layer);
    m_pools.releaseGpuObjects(device);
    m_geometry3D.release(device);
    m_geometry2D.release(device);
    m_swapchainPipeline.release(device);
    for (auto& slot : m_stencilPipelines)
        slot.release(device);
    device.destroyProgram(m_blitProgram);
    device.destroyProgram(m_clipProgram);
    m_blitProgram = m_clipProgram = {};
    device.destroySampler(m_linearSampler);
    device.destroySampler(m_nearestSampler);
    m_linearSampler = m_nearestSampler = {};
    m_whiteImage.releaseGpu(device);
    // The sets hold copies of handles destroyed above and would otherwise keep naming them.
    m_bindings = {};
    m_device.reset();
}

void GpuResources::createTarget(LayerTarget& layer, SizeI size)
{
    // Between 1 and `kLayerSamples`: a device limit of 4 gives 2, a limit of 0 gives 1.
    const int samples = std::clamp(m_device->limits().maxSamples, 1, kLayerSamples);
    auto target = m_device->makeRenderTarget(size, samples);
    if (!target) {
        // The number is worked out from the element's address, so `layer` must be an element of
        // `m_layers`; the one at index 2 is reported as layer 3.
        debug::logFormatted<debug::kDebug>("Layer {} has no render target at {} x {}: {}",
                                           &layer - m_layers.data() + 1, size.width, size.height,
                                           target.error().message());
        // `isCreated` stays false, so replay skips this layer and the next `prepareTargets` that
        // uses it tries again.
        return;
    }
    layer.target = target.value();
    layer.isCreated = true;
}

void GpuResources::destroyTarget(LayerTarget& layer)
{
    if (!layer.isCreated)
        return;
    m_device->destroyRenderTarget(layer.target);
    layer.target = {};
    layer.isCreated = false;
    // A target made later in this slot must not inherit a resolve owed by the destroyed one.
    layer.isResolvePending = false;
}

void GpuResources::prepareTargets(const FrameParameters& frame)
{
    const SizeI size{toDevicePixels(frame.size.width, frame.pixelRatio),
                     toDevicePixels(frame.size.height, frame.pixelRatio)};
    // Has to match the count in `createTarget`; if the two differed, targets could look outdated
    // on each call and be remade every frame.
    const int samples = std::clamp(m_device->limits().maxSamples, 1, kLayerSamples);
    for (std::size_t i = 0; i < kLayerCount; ++i) {
        auto& layer = m_layers[i];
        if (frame.layerUsed[i] == 0) {
            destroyTarget(layer);
            continue;
        }
        // An outdated target is destroyed first, which clears `isCreated`, and the next test then
        // makes the new one in the same turn of the loop.
        if (layer.isCreated && (layer.target.size != size || layer.target.samples != samples))
            destroyTarget(layer);
        if (!layer.isCreated)
            createTarget(layer, size);
    }
}

bool GpuResources::hasTarget(LayerHandle layer) const noexcept
{
    return m_layers[layerIndex(layer)].isCreated;
}

Result<Nothing> GpuResources::uploadGeometry()
{
    // Both uploads run even if the first fails. When both fail, the 2D error is the one returned.
    auto uploaded = m_geometry2D.upload(*m_device);
    auto uploaded3D = m_geometry3D.upload(*m_device);
    return uploaded ? uploaded3D : uploaded;
}

void GpuResources::replay(std::span<const RenderCommand> commands, const FrameParameters& frame,
                          const gl::Swapchain& swapchain)
{
    // The blit at the end reads the base layer's target without testing for it, so its presence is
    // settled here.
    QUARN_CHECK(m_device && m_layers[0].isCreated);
    if (!m_device || !m_layers[0].isCreated)
        return;
    // Every replay starts each layer afresh: the base layer in the clear colour, the others
    // transparent; later passes on a layer in the same replay keep what it holds.
    for (std::size_t i = 0; i < kLayerCount; ++i) {
        auto& color = m_layers[i].action.color;
        // `endLayerPass` switched this to `kLoad` in the previous replay; without the reset, that
        // frame's pixels would show through.
        color.load = gl::LoadAction::kClear;
        color.clearValue = i == 0 ? frame.clearColor : Color{};
    }
    ReplayState state;
    state.pixelRatio = frame.pixelRatio;
    beginLayerPass(state, 0);
    // An index rather than an iterator, because the draw case moves `i` past the commands it has
    // merged.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& command = commands[i];
        std::visit(Overloaded{
                       [&](const DrawCommand& draw) {
                           // Alike draws in a row whose geometry continues one batch: one draw.
                           DrawCommand batch = draw;
                           // `batch.range` grows as it goes, so the next command is compared with
                           // the whole run so far. Three mergeable draws of 6 indices become one
                           // draw of 18, and `i` ends on the third. Any other command in between
                           // ends the run, which keeps scissor, stencil and layer changes in
                           // order.
                           while (i + 1 < commands.size()) {
                               const auto* next = std::get_if<DrawCommand>(&commands[i + 1]);
                               if (next == nullptr || !isSameDrawState(batch, *next) ||
                                   !continuesBatch(batch.range, next->range))
                                   break;
                               batch.range.indexCount += next->range.indexCount;
                               ++i;
                           }
                           replayDraw(state, batch);
                       },
                       [&](const StencilCommand& stencil) { replayStencil(state, stencil); },
                       [&](const ScissorCommand& scissor) {
                           if (state.hasPass)
                               m_device->applyScissor(deviceRect(state, scissor.rect, scissor.enabled));
                       },
                       [&](const ViewportCommand& viewport) {
                           if (state.hasPass)
                               m_device->applyViewport(deviceRect(state, viewport.rect, viewport.enabled));
                       },
                       [&](const LayerCommand& layer) {
                           // Naming the current layer again changes nothing: the open pass goes
                           // on, with no resolve and no reload.
                           const std::size_t index = layerIndex(layer.layer);
                           if (index == state.layer)
                               return;
                           // The old pass must end first, since `endLayerPass` finds its layer
                           // through `state.layer`, which `beginLayerPass` overwrites.
                           endLayerPass(state);
                           beginLayerPass(state, index);
                       },
                   },
                   command);
    }
    // The base layer's last pass is resolved by the blit into the swapchain, unless that cannot
    // resolve it.
    endLayerPass(state, state.layer != 0);
    // If the last pass was on another layer, the base layer was already resolved when the commands
    // left it, and nothing is pending.
    blitToSwapchain(swapchain);
}

void GpuResources::beginLayerPass(ReplayState& state, std::size_t layer)
{
    state.layer = layer;
    // Forgetting the pipeline makes the first draw of the new pass apply its own, even if it
    // equals the last one used.
    state.pipeline = {};
    // Commands for a layer without a target are skipped up to the next layer switch.
    state.hasPass = m_layers[layer].isCreated;
    if (state.hasPass)
        m_device->beginPass(m_layers[layer].target, m_layers[layer].action);
}

void GpuResources::endLayerPass(ReplayState& state, bool resolves)
{
    if (!state.hasPass)
        return;
    auto& layer = m_layers[state.layer];
    if (resolves) {
        m_device->endPass();
        layer.isResolvePending = false;
    } else {
        m_device->endPassUnresolved();
        // The debt is paid by `resolvePending`, or the blit resolves straight into the swapchain
        // and leaves the flag set for `readLayer`.
        layer.isResolvePending = true;
    }
    // Reached only after a pass really ran, so a layer's first pass clears and its later ones in
    // this replay add to it.
    layer.action.color.load = gl::LoadAction::kLoad;
    state.hasPass = false;
}

void GpuResources::resolvePending(LayerTarget& layer)
{
    if (!layer.isCreated || !layer.isResolvePending)
        return;
    m_device->resolve(layer.target);
    layer.isResolvePending = false;
}

void GpuResources::applyPipeline(ReplayState& state, gl::Pipeline pipeline)
{
    // Skips the device call for a run of draws with one pipeline. This holds only while pipeline
    // changes within a pass go through this method.
    if (pipeline == state.pipeline)
        return;
    m_device->applyPipeline(pipeline);
    state.pipeline = pipeline;
}

void GpuResources::replayDraw(ReplayState& state, const DrawCommand& command)
{
    if (!state.hasPass)
        return;
    // A copy, so that the texture and offsets set below do not leak into later draws that use the
    // same set.
    gl::Bindings bindings = m_bindings[static_cast<std::size_t>(command.bindings)];
    SizeI textureSize;
    PixelFormat format = PixelFormat::kNone;
    if (command.isLayer) {
        // For a layer draw, `command.texture` is a layer handle and not a pool handle.
        const auto& layer = m_layers[layerIndex(command.texture)];
        if (!layer.isCreated)
            return;
        bindings.texture = layer.target.colorTexture();
        textureSize = layer.target.size;
        format = PixelFormat::kRgba8;
    } else if (command.texture != 0) {
        const auto texture = m_pools.textureForDraw(command.texture);
        // A texture that is gone drops the whole draw; going on would show the set's default
        // texture in its place.
        if (!texture)
            return;
        bindings.texture = texture->texture;
        textureSize = texture->size;
        format = texture->format;
    }
    bindings.vertexByteOffset = command.range.vertexOffset;
    bindings.indexByteOffset = command.range.indexOffset;
    auto* filter = m_pools.filterForDraw(command.filter);
    if (filter == nullptr)
        return;
    // The filter keeps pipelines by blend mode and texture format, so the format found above
    // matters here. An untextured draw asks with `kNone`, a layer with `kRgba8`.
    const auto* slot = filter->getPipeline(static_cast<std::uint8_t>(command.blend), static_cast<std::uint8_t>(format));
    if (slot == nullptr || slot->pipeline().id == 0)
        return;
    // The pipeline comes before the uniforms that `filter->apply` sets, because OpenGL writes
    // uniforms to the program in use.
    applyPipeline(state, slot->pipeline());
    m_device->applyBindings(bindings);
    filter->apply(*m_device, command.mvp, command.tint, textureSize, state.pixelRatio);
    // The first element is 0 because the byte offsets in the bindings already point at the batch.
    m_device->draw(0, command.range.indexCount);
}

void GpuResources::replayStencil(ReplayState& state, const StencilCommand& command)
{
    if (!state.hasPass)
        return;
    // Going through the shared method records the change, so a following colour draw applies its
    // own pipeline again.
    applyPipeline(state, m_stencilPipelines[static_cast<std::size_t>(command.pipeline)].pipeline());
    gl::Bindings bindings = m_bindings[static_cast<std::size_t>(BindingSet::kUntextured2D)];
    bindings.vertexByteOffset = command.range.vertexOffset;
    bindings.indexByteOffset = command.range.indexOffset;
    m_device->applyBindings(bindings);
    m_device->applyUniforms(gl::ShaderStage::kVertex, command.mvp.elements);
    m_device->draw(0, command.range.indexCount);
}

RectI GpuResources::deviceRect(const ReplayState& state, const RectI& rect, bool enabled) const
{
    // The target's size is already in device pixels, so unlike the rectangle below it is not
    // scaled.
    if (!enabled)
        return {0, 0, m_layers[state.layer].target.size.width, m_layers[state.layer].target.size.height};
    return {toDevicePixels(rect.x, state.pixelRatio), toDevicePixels(rect.y, state.pixelRatio),
            toDevicePixels(rect.width, state.pixelRatio), toDevicePixels(rect.height, state.pixelRatio)};
}

void GpuResources::blitToSwapchain(const gl::Swapchain& swapchain)
{
    auto& base = m_layers[0];
    // A resolve straight into the swapchain, or a copy of the resolved colour, gives the pixels of
    // the draw below when nothing is stretched, at a fraction of its cost.
    if (base.isResolvePending && m_device->resolveToSwapchain(base.target, swapchain))
        return;
    // The copy and the draw both read the resolved colour, so a pending resolve has to happen
    // before either.
    resolvePending(base);
    if (m_device->copyToSwapchain(base.target, swapchain))
        return;
    gl::PassAction action;
    // The quad covers the whole swapchain without blending or a depth or stencil test, so the old
    // contents are not needed.
    action.color.load = gl::LoadAction::kDontCare;
    action.depth.load = gl::LoadAction::kDontCare;
    action.stencil.load = gl::LoadAction::kDontCare;
    m_device->beginPass(swapchain, action);
    m_device->applyPipeline(m_swapchainPipeline.pipeline());
    gl::Bindings bindings = m_bindings[static_cast<std::size_t>(BindingSet::kSwapchain)];
    // Filled in at each blit because `prepareTargets` may have remade the target since the set was
    // prepared.
    bindings.texture = m_layers[0].target.colorTexture();
    m_device->applyBindings(bindings);
    m_device->draw(0, m_quad.indexCount);
    m_device->endPass();
}

Result<Image> GpuResources::readLayer(LayerHandle layer)
{
    auto& target = m_layers[layerIndex(layer)];
    if (!m_device || !target.isCreated)
        return Error("Layer has no render target");
    // After a replay that resolved straight into the swapchain, the layer's own texture would
    // still hold older pixels.
    resolvePending(target);
    return m_device->readPixels(target.target);
}

} // namespace quarn::gfx
