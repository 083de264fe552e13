/*
 * Records drawing on the message thread as a list of commands and replays that list on the OpenGL
 * thread. Between beginFrame and endFrame, calls append commands that carry a snapshot of the
 * current state, while their geometry goes into shared buffers; endFrame publishes the result
 * through m_frameReady. The render call takes a published frame over under m_frameMutex by
 * swapping lists, processes queued textures and filters, uploads the geometry and replays outside
 * the lock. Without a new frame it replays the last one again, and initialize must have succeeded
 * before it draws at all.
 */
#include "gfx/GpuRenderContext.h"

#include "debug/Log.h"
#include "gfx/DefaultFilterContext.h"
#include "gfx/Errors.h"
#include "gfx/FilterContext.h"

#include <algorithm>
#include <chrono>

namespace quarn::gfx {

namespace {

constexpr Color32 kOpaqueWhite{255, 255, 255, 255};

/** A scissor or viewport rectangle and whether it is on. */
struct RectState {
    RectI rect;
    bool enabled = false;

    friend constexpr bool operator==(RectState, RectState) noexcept = default;
};

// The steady clock does not follow changes of the system time, so the difference of two readings
// is never negative.
std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Only keeps the factory; the device itself is made by initialize, on the OpenGL thread.
std::unique_ptr<GpuRenderContext> GpuRenderContext::create(DeviceFactory makeDevice)
{
    return std::unique_ptr<GpuRenderContext>(new GpuRenderContext(std::move(makeDevice)));
}

GpuRenderContext::GpuRenderContext(DeviceFactory makeDevice) : m_makeDevice(std::move(makeDevice))
{
    m_stateStack.reserve(32);
    // Both lists get the same room because takeOverFrame swaps them, so each serves in turn for
    // recording and replay.
    m_commands.reserve(1024);
    m_replayCommands.reserve(1024);
    // Slot 0 stays null for good, so the first font gets index 1 and index 0 is free to mean the
    // default font.
    m_fonts.emplace_back();
}

GpuRenderContext::~GpuRenderContext() = default;

// OpenGL thread.

Result<Nothing> GpuRenderContext::initialize()
{
    // A repeated call succeeds without touching the device.
    if (m_isInitialized.load())
        return {};
    auto device = m_makeDevice();
    if (!device)
        return device.error();
    if (auto made = m_resources.init(std::move(device).value()); !made)
        return made;
    // The handle outlives shutdown, so initialising again reuses the filter already registered
    // instead of adding a second one.
    if (m_defaultFilter.load() == 0) {
        auto filter = m_resources.pools().addFilter(makeDefaultFilterContext());
        if (!filter) {
            // The device is given up again and m_isInitialized stays false, so a later call begins
            // anew with the factory.
            m_resources.release();
            return Error("Failed to create default filter");
        }
        // Its GPU objects are made by the first replay that takes over a frame.
        m_defaultFilter.store(filter.value());
    }
    // FontAtlas::atlasFull reads this limit to decide whether an atlas may still grow.
    setMaxTextureSize(m_resources.device()->limits().maxTextureSize);
    // Set last, since render uses the device without a further test once it sees this flag.
    m_isInitialized.store(true);
    return {};
}

void GpuRenderContext::shutdown()
{
    if (!m_isInitialized.load())
        return;
    m_isInitialized.store(false);
    m_resources.release();
}

Result<Nothing> GpuRenderContext::renderToFramebuffer(SizeI size)
{
    return render(gl::Swapchain{size.width, size.height, 0});
}

Result<Nothing> GpuRenderContext::render(const gl::Swapchain& swapchain)
{
    if (!m_isInitialized.load())
        return errors::kRenderContextNotInitialized;
    gl::Device& device = *m_resources.device();
    device.resetStateCache();
    Result<Nothing> result{};
    bool canDraw = false;
    {
        // beginFrame holds the same mutex while it withdraws a frame and clears the buffers, so a
        // takeover cannot overlap with that.
        const std::lock_guard lock(m_frameMutex);
        // The flag is 1 only between endFrame and the next takeover or beginFrame, so a
        // half-recorded frame is never taken.
        if (m_frameReady.load() == 1)
            result = takeOverFrame();
        // With no new frame the result is still a success, and the previous replay list is drawn
        // again. After a failed takeover nothing is drawn.
        canDraw = result.hasValue() && m_resources.hasTarget(kBaseLayer);
    }
    // The message thread may record the next frame meanwhile: the replay reads only its own copy.
    if (canDraw)
        m_resources.replay(m_replayCommands, m_replayFrame, swapchain);
    device.resetStateCache();
    return result;
}

Result<Nothing> GpuRenderContext::takeOverFrame()
{
    // The recording side receives the old replay list, which the next beginFrame clears; swapping
    // copies no commands and keeps the storage of both.
    std::swap(m_commands, m_replayCommands);
    m_replayFrame = m_frame;
    // Whatever happens below, the frame is taken: a frame that cannot be drawn must not be
    // taken over again with geometry that was never uploaded.
    m_frameReady.store(0);
    // Comes before the replay, so that textures and filters queued while recording have their GPU
    // objects when the commands name them.
    m_resources.pools().processQueues(*m_resources.device());
    m_resources.prepareTargets(m_replayFrame);
    if (!m_resources.hasTarget(kBaseLayer)) {
        // Nothing to draw into (a window of size 0): the frame is dropped.
        m_replayCommands.clear();
        m_resources.geometry2D().resetToPersistent();
        m_resources.geometry3D().resetToPersistent();
        return {};
    }
    if (auto uploaded = m_resources.uploadGeometry(); !uploaded) {
        debug::logError("A frame's geometry could not be uploaded; the frame is dropped: {}",
                        uploaded.error().message());
        m_replayCommands.clear();
        return uploaded;
    }
    return {};
}

// Frames.

void GpuRenderContext::beginFrame(SizeI size, float pixelRatio)
{
    // A second call inside an open frame is ignored, so what has been recorded so far is kept.
    if (m_isInFrame)
        return;
    // Before the frame mutex: this works on the texture pool.
    for (const auto& font : m_fonts) {
        if (font)
            font->resetIfFull();
    }
    const std::lock_guard lock(m_frameMutex);
    // A finished frame that was not taken over is discarded with its geometry.
    m_frameReady.exchange(0);
    // Has to precede resetState, whose disabling calls do nothing outside a frame.
    m_isInFrame = true;
    m_commands.clear();
    // States pushed in the last frame and never popped are forgotten; their storage stays for
    // reuse.
    m_stateDepth = 0;
    m_resources.geometry2D().resetToPersistent();
    m_resources.geometry3D().resetToPersistent();
    // Runs after the list is cleared: if the last frame ended with a mask, scissor or viewport on,
    // the commands that turn them off become the first of this frame. It also drops clip command
    // indices, which would otherwise point into the old list.
    resetState();
    m_frame.layerUsed.fill(0);
    // Layer handles start at 1 and the array at 0, hence the subtraction.
    m_frame.layerUsed[kBaseLayer - 1] = 1;
    m_projection = frameProjection(size);
    m_frame.size = size;
    m_frame.pixelRatio = pixelRatio;
    m_layer = kBaseLayer;
    const std::int64_t now = steadyNanoseconds();
    // The first frame has no predecessor and so gets a delta of 0.
    if (m_lastFrameStart == 0)
        m_lastFrameStart = now;
    // Nanoseconds to seconds: starts 16,000,000 ns apart give 0.016.
    m_frameDelta = static_cast<double>(now - m_lastFrameStart) / 1e9;
    m_lastFrameStart = now;
}

void GpuRenderContext::endFrame()
{
    if (!m_isInFrame)
        return;
    // Pending glyphs are recorded while the frame is open; each atlas is uploaded once.
    for (const auto& font : m_fonts) {
        if (font)
            font->flush();
    }
    m_isInFrame = false;
    // Read at the end, so the last colour set before endFrame applies to the whole frame, whenever
    // it was set.
    m_frame.clearColor = m_clearColor;
    // Counted before the frame is published: from then on the OpenGL thread may take the list.
    const auto queues = m_resources.pools().queueCounts();
    m_stats.filtersToCreate = queues.filtersToCreate;
    m_stats.filtersToDestroy = queues.filtersToDestroy;
    m_stats.texturesToUpload = queues.texturesToUpload;
    m_stats.texturesToDestroy = queues.texturesToDestroy;
    m_stats.commandCount = static_cast<std::uint32_t>(m_commands.size());
    // Publishes everything written above and so must stay last. After it the message thread leaves
    // the command list and the frame parameters alone until beginFrame has taken the mutex.
    m_frameReady.exchange(1);
}

FrameStats GpuRenderContext::getFrameStats() const
{
    // The counts come from the last endFrame but the times from the last beginFrame, so inside a
    // frame the times are one frame ahead of the counts.
    FrameStats stats = m_stats;
    stats.frameStartNanoseconds = m_lastFrameStart;
    stats.frameDelta = m_frameDelta;
    return stats;
}

// Render state.

void GpuRenderContext::setColor(const Color& color)
{
    // Stored premultiplied by alpha: (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5).
    m_state.tint = {color.r * color.a, color.g * color.a, color.b * color.a, color.a};
}

void GpuRenderContext::pushState()
{
    // m_stateDepth marks the top of the stack, not the vector's size. Entries above it are left
    // over from earlier pops and are overwritten here.
    if (m_stateDepth < m_stateStack.size())
        m_stateStack[m_stateDepth] = m_state;
    else
        m_stateStack.push_back(m_state);
    ++m_stateDepth;
}

void GpuRenderContext::popState()
{
    // Kept from before the restore, because commands are recorded below only for what really
    // differs.
    const RectState previousScissor{m_state.scissor, m_state.isScissorEnabled};
    const RectState previousViewport{m_state.viewport, m_state.isViewportEnabled};
    m_previousClipCommands = m_state.activeClipCommands;
    if (m_stateDepth == 0) {
        // An unbalanced pop: the default state, whose mask, scissor and viewport are off, so they
        // are turned off below as for any restored state.
        m_state = RenderState{};
    } else {
        m_state = m_stateStack[--m_stateDepth];
    }
    // Outside a frame the values are restored but there is no list to record into.
    if (!m_isInFrame)
        return;
    // Masks are compared by the indices of their commands. Equal lists mean that the stencil
    // already holds the restored mask.
    if (m_state.activeClipCommands != m_previousClipCommands) {
        // Every mask starts with a command over the whole target, so its commands rebuild it.
        if (m_state.activeClipCommands.empty())
            m_commands.push_back(StencilCommand{StencilPipeline::kClear, m_resources.quad(), Mat4::identity()});
        else
            rerecordClipMask();
    }
    if (m_state.isScissorEnabled) {
        // Comparing with an enabled state makes an equal rectangle count as a change if the
        // scissor was off before the pop.
        if (previousScissor != RectState{m_state.scissor, true})
            setScissor(m_state.scissor);
    } else if (previousScissor.enabled) {
        // The restored state already says off, and disableScissor would return early on that. The
        // previous scissor is put back for a moment so that the call records the command and then
        // clears the flag.
        m_state.scissor = previousScissor.rect;
        m_state.isScissorEnabled = true;
        disableScissor();
    }
    if (m_state.isViewportEnabled) {
        if (previousViewport != RectState{m_state.viewport, true})
            setViewport(m_state.viewport);
    } else if (previousViewport.enabled) {
        // The same detour as for the scissor, since resetViewport also returns early when the
        // viewport is off.
        m_state.viewport = previousViewport.rect;
        m_state.isViewportEnabled = true;
        resetViewport();
    }
}

// Goes through the disabling calls instead of assigning a fresh RenderState, so that the replay
// learns of the change too. States saved by pushState are not touched and can still be popped.
void GpuRenderContext::resetState()
{
    m_state.blendMode = BlendMode::kBlend;
    m_state.tint = {1.0f, 1.0f, 1.0f, 1.0f};
    m_state.transform = Mat4::identity();
    if (!m_state.activeClipCommands.empty())
        disableClipMask();
    if (m_state.isScissorEnabled)
        disableScissor();
    if (m_state.isViewportEnabled)
        resetViewport();
    m_state.textColor = kOpaqueWhite;
    m_state.font = 0;
    m_state.fontSize = 12.0f;
    m_state.textAlignHorizontal = 0;
    // Together with the horizontal 0 this means left-aligned text on its baseline.
    m_state.textAlignVertical = 2;
}

// Scissor and viewport.

bool GpuRenderContext::isScissorEmpty() const noexcept
{
    // A scissor of no area hides everything, so the drawing calls test this first and record
    // nothing. A rectangle left over from a disabled scissor does not count.
    return m_state.isScissorEnabled && (m_state.scissor.width <= 0 || m_state.scissor.height <= 0);
}

template<typename Command>
void GpuRenderContext::recordReplacingLast(const Command& command)
{
    // Consecutive scissor or viewport changes collapse into one command.
    if (!m_commands.empty() && std::holds_alternative<Command>(m_commands.back()))
        m_commands.pop_back();
    m_commands.push_back(command);
}

void GpuRenderContext::setScissor(const RectI& rect)
{
    // Ignored outside a frame, the state included, so a scissor cannot be prepared before
    // beginFrame.
    if (!m_isInFrame)
        return;
    recordReplacingLast(ScissorCommand{rect, true});
    m_state.scissor = rect;
    m_state.isScissorEnabled = true;
}

void GpuRenderContext::disableScissor()
{
    if (!m_isInFrame || !m_state.isScissorEnabled)
        return;
    recordReplacingLast(ScissorCommand{{}, false});
    m_state.isScissorEnabled = false;
}

void GpuRenderContext::setViewport(const RectI& rect)
{
    if (!m_isInFrame)
        return;
    recordReplacingLast(ViewportCommand{rect, true});
    m_state.viewport = rect;
    m_state.isViewportEnabled = true;
}

RectI GpuRenderContext::getViewport() const
{
    if (m_state.isViewportEnabled)
        return m_state.viewport;
    // Without a viewport of its own the drawing covers the whole frame, in the logical size given
    // to beginFrame.
    return {0, 0, m_frame.size.width, m_frame.size.height};
}

void GpuRenderContext::resetViewport()
{
    if (!m_isInFrame || !m_state.isViewportEnabled)
        return;
    recordReplacingLast(ViewportCommand{{}, false});
    m_state.isViewportEnabled = false;
}

// Drawing.

Result<Nothing> GpuRenderContext::drawWithMatrix(const GeometryView& geometry, TextureHandle texture, const Mat4& mvp)
{
    if (!m_isInFrame)
        return errors::kNotInFrame;
    if (isScissorEmpty())
        return {};
    // The empty range is filled in by recordDraw once the geometry has its place in the buffer.
    // Before initialize has run the default filter is still 0, and the replay skips such draws.
    return recordDraw(m_resources.geometry2D(), geometry,
                      DrawCommand{texture != 0 ? BindingSet::kTextured2D : BindingSet::kUntextured2D, {}, mvp,
                                  m_state.tint, m_state.blendMode, texture, false, m_defaultFilter.load()});
}

template<typename View>
Result<Nothing> GpuRenderContext::recordDraw(DynamicBuffer& buffer, const View& geometry, DrawCommand command)
{
    const auto* previous = m_commands.empty() ? nullptr : std::get_if<DrawCommand>(&m_commands.back());
    // A draw can continue the previous one if the state is equal and the previous indices end
    // exactly at the end of the buffer. With an offset of 240 and 6 indices that end is 240 + 6 *
    // 4 = 264; if other geometry was appended since, the used size is larger and the draw starts
    // afresh.
    const bool joins = previous != nullptr && isSameDrawState(*previous, command) &&
                       previous->range.indexOffset + previous->range.indexCount * sizeof(std::uint32_t) ==
                           buffer.usedIndexBytes();
    // A joining draw is placed relative to the vertex offset of the previous one, so both share
    // one vertex base.
    auto range = joins ? buffer.appendToBatch(geometry, previous->range.vertexOffset) : buffer.append(geometry);
    if (!range)
        return range.error();
    command.range = range.value();
    // The pointer to the previous command must not be used after this, as the list may move when
    // it grows.
    m_commands.push_back(command);
    return {};
}

Result<Nothing> GpuRenderContext::drawGeometry(const GeometryView& geometry, TextureHandle texture)
{
    return drawWithMatrix(geometry, texture, m_projection * m_state.transform);
}

Result<Nothing> GpuRenderContext::drawGeometryCulled(const GeometryView& geometry, TextureHandle texture,
                                                     const RectF& bounds)
{
    // Computed once, for the test and for the draw.
    const Mat4 mvp = m_projection * m_state.transform;
    // All four corners: under a rotation the two given ones do not bound the others.
    const Vec2 corners[4] = {{bounds.left, bounds.top},
                             {bounds.right, bounds.top},
                             {bounds.right, bounds.bottom},
                             {bounds.left, bounds.bottom}};
    float minX = 0.0f;
    float maxX = 0.0f;
    float minY = 0.0f;
    float maxY = 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
        // Only x and y are worked out, so the test counts on a transform that leaves w at 1.
        const float x = mvp[0] * corners[i].x + mvp[4] * corners[i].y + mvp[12];
        const float y = mvp[1] * corners[i].x + mvp[5] * corners[i].y + mvp[13];
        minX = i == 0 ? x : std::min(minX, x);
        maxX = i == 0 ? x : std::max(maxX, x);
        minY = i == 0 ? y : std::min(minY, y);
        maxY = i == 0 ? y : std::max(maxY, y);
    }
    // Clip space runs from -1 to 1. In a frame 200 wide without a transform, bounds from x = 210
    // to 250 become 1.1 to 1.5 and are dropped as a success; bounds that just touch an edge are
    // still drawn.
    if (minX > 1.0f || maxX < -1.0f || minY > 1.0f || maxY < -1.0f)
        return {};
    return drawWithMatrix(geometry, texture, mvp);
}

void GpuRenderContext::fillViewport()
{
    if (!m_isInFrame || isScissorEmpty())
        return;
    // The identity matrix replaces projection and transform, so the fill follows the viewport and
    // scissor but not the current transform.
    m_commands.push_back(DrawCommand{BindingSet::kUntextured2D, m_resources.quad(), Mat4::identity(), m_state.tint,
                                     m_state.blendMode, 0, false, m_defaultFilter.load()});
}

void GpuRenderContext::drawLayer(LayerHandle layer, FilterHandle filter)
{
    if (!m_isInFrame || isScissorEmpty())
        return;
    // The frame's rectangle; t = 1 at the top, where the layer's top row lies.
    const float width = static_cast<float>(m_frame.size.width);
    const float height = static_cast<float>(m_frame.size.height);
    const Vertex vertices[4] = {{0.0f, 0.0f, kOpaqueWhite, 0.0f, 1.0f},
                                {width, 0.0f, kOpaqueWhite, 1.0f, 1.0f},
                                {width, height, kOpaqueWhite, 1.0f, 0.0f},
                                {0.0f, height, kOpaqueWhite, 0.0f, 0.0f}};
    const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto range = m_resources.geometry2D().append(GeometryView{vertices, indices});
    // With the vertex buffer full the layer is left out of the frame; the caller is not told.
    if (!range)
        return;
    // The layer handle takes the place of the texture handle, and the true after it marks it as a
    // layer, since both kinds of handle are plain numbers.
    m_commands.push_back(DrawCommand{BindingSet::kTextured2D, range.value(), m_projection * m_state.transform,
                                     m_state.tint, m_state.blendMode, layer, true,
                                     filter != 0 ? filter : m_defaultFilter.load()});
}

// Clip masks.

void GpuRenderContext::recordClipCommand(StencilPipeline pipeline, BufferRange range, const Mat4& mvp)
{
    // Noted before the push, so it is the position the command is about to get: 7 when the list
    // holds 7 commands.
    m_state.activeClipCommands.push_back(static_cast<std::uint32_t>(m_commands.size()));
    m_commands.push_back(StencilCommand{pipeline, range, mvp});
}

void GpuRenderContext::rerecordClipMask()
{
    // The indices keep naming the original commands and not the copies, so a mask can be rebuilt
    // any number of times without its list growing.
    for (const std::uint32_t index : m_state.activeClipCommands) {
        if (index >= m_commands.size() || !std::holds_alternative<StencilCommand>(m_commands[index])) {
            QUARN_CHECK(!"an active clip command is a stencil command of this frame");
            continue;
        }
        // Copied out first, because the push may move the list's storage.
        const StencilCommand copy = std::get<StencilCommand>(m_commands[index]);
        m_commands.push_back(copy);
    }
}

Result<Nothing> GpuRenderContext::setClipMask(const GeometryView& geometry, bool inverse)
{
    if (!m_isInFrame)
        return errors::kNotInFrame;
    // Nothing to clip with leaves the current mask as it is.
    if (isScissorEmpty() || geometry.indices.empty())
        return {};
    // Appended before the old mask is given up, so a full buffer leaves that mask in force.
    auto range = m_resources.geometry2D().append(geometry);
    if (!range)
        return range.error();
    // The old commands are no longer needed, since the first new one covers the whole target and
    // so overwrites their result.
    m_state.activeClipCommands.clear();
    // Pixels at 0 are the ones that show. A normal mask sets the whole target and clears the
    // geometry's area; an inverse one clears the target and sets that area.
    recordClipCommand(inverse ? StencilPipeline::kClear : StencilPipeline::kSet, m_resources.quad(),
                      Mat4::identity());
    recordClipCommand(inverse ? StencilPipeline::kSet : StencilPipeline::kClear, range.value(),
                      m_projection * m_state.transform);
    return {};
}

Result<Nothing> GpuRenderContext::intersectClipMask(const GeometryView& geometry)
{
    if (!m_isInFrame)
        return errors::kNotInFrame;
    if (isScissorEmpty())
        return {};
    // With no mask to intersect, the geometry alone becomes the mask.
    if (m_state.activeClipCommands.empty())
        return setClipMask(geometry, false);
    // Pixels inside the old mask and the geometry end at 0 again; all others above 0.
    recordClipCommand(StencilPipeline::kIncrement, m_resources.quad(), Mat4::identity());
    // An intersection with nothing shows nothing: after the increment alone no pixel is at 0.
    if (geometry.indices.empty())
        return {};
    auto range = m_resources.geometry2D().append(geometry);
    if (!range)
        return range.error();
    recordClipCommand(StencilPipeline::kDecrement, range.value(), m_projection * m_state.transform);
    return {};
}

void GpuRenderContext::disableClipMask()
{
    if (!m_isInFrame)
        return;
    if (!m_state.activeClipCommands.empty() && !isScissorEmpty())
        m_commands.push_back(StencilCommand{StencilPipeline::kClear, m_resources.quad(), Mat4::identity()});
    // Emptied even if no command was recorded, so that popState and setLayer do not rebuild the
    // mask.
    m_state.activeClipCommands.clear();
}

// Layers.

Result<LayerHandle> GpuRenderContext::setLayer(LayerHandle layer)
{
    // Asking for the current layer records nothing, so it does not break up a run of draws.
    if (layer == m_layer)
        return layer;
    if (layer < 1 || layer > kLayerCount)
        return errors::kInvalidLayer;
    m_layer = layer;
    // Outside a frame the next beginFrame starts on the base layer anyway; the frame parameters
    // and commands belong to the OpenGL thread until then.
    if (!m_isInFrame)
        return layer;
    m_frame.layerUsed[layer - 1] = 1;
    // Recorded before the scissor and viewport below. It also stands between them and earlier
    // scissor commands, which recordReplacingLast would otherwise remove although they belong to
    // the old target.
    m_commands.push_back(LayerCommand{layer});
    // The new target has its own scissor, viewport and stencil.
    if (m_state.isScissorEnabled)
        setScissor(m_state.scissor);
    if (m_state.isViewportEnabled)
        setViewport(m_state.viewport);
    // Copies the mask's commands behind the layer command, so the same shape is built again in the
    // new target's stencil.
    rerecordClipMask();
    return layer;
}

// Textures and filters.

Result<FilterHandle> GpuRenderContext::addFilter(std::unique_ptr<FilterContext> filter)
{
    // Like the texture calls below, this needs no open frame: the pools answer at once with a
    // handle, and the GPU work waits in their queues for the next takeover.
    return m_resources.pools().addFilter(std::move(filter));
}

void GpuRenderContext::releaseFilter(FilterHandle filter)
{
    m_resources.pools().releaseFilter(filter);
}

Result<TextureHandle> GpuRenderContext::createTexture(const ImageView& image, bool isMutable)
{
    return m_resources.pools().createTexture(image, isMutable);
}

Result<TextureHandle> GpuRenderContext::createSharedTexture(std::shared_ptr<const Image> image)
{
    return m_resources.pools().createSharedTexture(std::move(image));
}

Result<Nothing> GpuRenderContext::updateTexture(TextureHandle texture, const ImageView& image)
{
    return m_resources.pools().updateTexture(texture, image);
}

Result<Nothing> GpuRenderContext::updateTextureRows(TextureHandle texture, const ImageView& image, int firstRow,
                                                    int rowCount)
{
    return m_resources.pools().updateTextureRows(texture, image, firstRow, rowCount);
}

void GpuRenderContext::releaseTexture(TextureHandle texture)
{
    m_resources.pools().releaseTexture(texture);
}

SizeI GpuRenderContext::getTextureSize(TextureHandle texture) const
{
    return m_resources.pools().getTextureSize(texture);
}

PixelFormat GpuRenderContext::getTextureFormat(TextureHandle texture) const
{
    return m_resources.pools().getTextureFormat(texture);
}

// Text.

void GpuRenderContext::setTextColor(const Color& color)
{
    // Premultiplied like the tint but packed into the glyph vertices. The tint still applies as
    // well, because glyph draws carry it like other draws.
    m_state.textColor = toColor32({color.r * color.a, color.g * color.a, color.b * color.a, color.a});
}

void GpuRenderContext::setTextAlign(std::uint8_t horizontal, std::uint8_t vertical)
{
    m_state.textAlignHorizontal = horizontal;
    m_state.textAlignVertical = vertical;
}

FontAtlas* GpuRenderContext::getFontAtlas(FontIndex font) const
{
    // If no font was ever added, the default is also 0 and leads to the null slot. A removed
    // font's slot is null too, so callers must test the result.
    const FontIndex index = font != 0 ? font : m_defaultFont;
    return index < m_fonts.size() ? m_fonts[index].get() : nullptr;
}

float GpuRenderContext::drawText(Vec2 position, std::string_view text)
{
    if (!m_isInFrame || isScissorEmpty())
        return 0.0f;
    FontAtlas* atlas = getFontAtlas(m_state.font);
    if (atlas == nullptr)
        return 0.0f;
    // The atlas works in device pixels. At a ratio of 2, size 12 at x = 10 is drawn with size 24
    // at x = 20, and a final pen of 80 is returned as 40. The result is thus a position, not a
    // width.
    const float ratio = m_frame.pixelRatio;
    atlas->setSize(m_state.fontSize * ratio);
    atlas->setColor(m_state.textColor);
    // Set on every call, because the atlas is shared and measureText leaves its own size and
    // alignment behind.
    atlas->setAlign(m_state.textAlignHorizontal, m_state.textAlignVertical);
    return atlas->drawText(position.x * ratio, position.y * ratio, text) / ratio;
}

RectF GpuRenderContext::measureText(std::string_view text) const
{
    FontAtlas* atlas = getFontAtlas(m_state.font);
    if (atlas == nullptr)
        return {};
    const float ratio = m_frame.pixelRatio;
    atlas->setSize(m_state.fontSize * ratio);
    // Always left and top, so the result does not depend on the alignment set for drawing.
    atlas->setAlign(0, 0);
    const TextBounds bounds = atlas->textBounds(0.0f, 0.0f, text.data(), text.data() + text.size());
    // The third and fourth values are the advance and the line height, not the right and bottom
    // edges.
    return {bounds.x / ratio, bounds.top / ratio, bounds.advance / ratio, bounds.height / ratio};
}

FontMetrics GpuRenderContext::getFontMetrics() const
{
    FontAtlas* atlas = getFontAtlas(m_state.font);
    if (atlas == nullptr)
        return {};
    const float ratio = m_frame.pixelRatio;
    atlas->setSize(m_state.fontSize * ratio);
    const FontMetrics metrics = atlas->vertMetrics();
    return {metrics.ascender / ratio, metrics.descender / ratio, metrics.lineHeight / ratio};
}

Result<Nothing> GpuRenderContext::drawPixelGeometry(const GeometryView& geometry, TextureHandle texture)
{
    // The geometry is already in device pixels, so it is scaled back before the logical transform
    // acts on it: at a ratio of 2, x = 40 becomes 20.
    const float inverse = 1.0f / m_frame.pixelRatio;
    return drawWithMatrix(geometry, texture,
                          m_projection * m_state.transform * Mat4::scaling(inverse, inverse, inverse));
}

Result<FontIndex> GpuRenderContext::addFont(const FontSource& source)
{
    // The index is the slot the font will get, which holds only because nothing else is pushed
    // before it.
    const auto index = static_cast<FontIndex>(m_fonts.size());
    auto atlas = std::make_unique<FontAtlas>(*this, index, 128, 128);
    atlas->load(source);
    if (!atlas->isValid()) {
        // The atlas does not release its texture when destroyed, so this has to happen here. The
        // font list is unchanged, and the next font gets the same index.
        releaseTexture(atlas->texture());
        return errors::kFailedToCreateFont;
    }
    m_fonts.push_back(std::move(atlas));
    // The first font that loads becomes the default one.
    if (m_defaultFont == 0)
        m_defaultFont = index;
    return index;
}

Result<FontIndex> GpuRenderContext::findFont(std::string_view name) const
{
    // Searches in the order of adding, so of two fonts with one name the earlier is found. Empty
    // slots are passed over.
    for (const auto& font : m_fonts) {
        if (font && font->name() == name)
            return font->index();
    }
    return errors::kFontNotFound;
}

void GpuRenderContext::removeFont(FontIndex font)
{
    if (font == 0 || font >= m_fonts.size() || !m_fonts[font])
        return;
    // The handle is kept in the atlas, so it has to be read before the atlas goes.
    releaseTexture(m_fonts[font]->texture());
    // The slot remains as a null entry, so the indices of the other fonts stay valid and this one
    // is not given out again.
    m_fonts[font].reset();
}

// 3D.

Result<Nothing> GpuRenderContext::drawTriangles(const GeometryView3D& geometry, const Mat4& mvp, FilterHandle filter,
                                                TextureHandle texture)
{
    // The matrix is used as given; the frame's projection and the current transform are not
    // applied here.
    if (!m_isInFrame)
        return errors::kNotInFrame;
    if (isScissorEmpty())
        return {};
    // No default filter: the default filter reads 2D vertices. Filter 0 is skipped at replay.
    return recordDraw(m_resources.geometry3D(), geometry,
                      DrawCommand{texture != 0 ? BindingSet::kTextured3D : BindingSet::kUntextured3D, {}, mvp,
                                  m_state.tint, m_state.blendMode, texture, false, filter});
}

Result<Nothing> GpuRenderContext::drawScene(const RectI& viewport, const Scene& scene)
{
    // Also keeps the division below from meeting a height of 0.
    if (viewport.width <= 0 || viewport.height <= 0)
        return {};
    const float aspect = static_cast<float>(viewport.width) / static_cast<float>(viewport.height);
    // Confines the scissor and viewport set below to this scene.
    const StateScope scope(*this);
    setScissor(viewport);
    setViewport(viewport);
    if (scene.background.a > 0.0f) {
        // An inner scope for the background colour, so that the meshes are drawn with the caller's
        // tint.
        const StateScope fill(*this);
        setColor(scene.background);
        fillViewport();
    }
    // The view matrix acts as the parent of the root, so each world matrix below already leads
    // into the camera's space.
    drawNode(scene.root, scene.view, perspectiveProjection(scene.camera, aspect));
    // The meshes' own failures are not reported.
    return {};
}

void GpuRenderContext::drawNode(const SceneNode& node, const Mat4& parent, const Mat4& projection)
{
    // The parent's matrix stands on the left, so a node's own transform acts first and moving a
    // parent carries its children along.
    const Mat4 world = parent * node.transform;
    if (node.mesh) {
        // A mesh without a filter cannot be drawn, but its children are still visited.
        if (const FilterHandle filter = node.mesh->filter(); filter != 0) {
            const GeometryView3D geometry = node.mesh->geometry();
            if (!geometry.vertices.empty() && !geometry.indices.empty())
                (void)drawTriangles(geometry, projection * world, filter, node.mesh->texture());
        }
    }
    // Children are recorded after their parent's mesh, in their order in the list.
    for (const auto& child : node.children)
        drawNode(child, world, projection);
}

} // namespace quarn::gfx
