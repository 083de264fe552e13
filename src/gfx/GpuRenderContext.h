#pragma once

#include "gfx/FontAtlas.h"
#include "gfx/FrameParameters.h"
#include "gfx/GpuResources.h"
#include "gfx/RenderCommand.h"
#include "gfx/RenderContext.h"
#include "gfx/RenderState.h"
#include "gfx/Scene.h"
#include "gfx/gl/Device.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace quarn::gfx {

/** Makes the device `initialize` draws with, on the OpenGL thread. */
using DeviceFactory = std::function<Result<std::unique_ptr<gl::Device>>()>;

/** The render context of the graphics library. The message thread records a frame (`beginFrame`
    to `endFrame`) into a list of commands and two staging buffers of geometry; the OpenGL thread
    takes the finished frame over in `render`, carries out the queued texture and filter work,
    uploads the geometry and replays the commands into the layers' render targets, then draws
    the base layer into the swapchain. Without a new frame, `render` draws the last one again.

    One frame mutex and an atomic frame-ready flag hand a frame over: the OpenGL thread looks at
    the recording side only while the flag is set and only under the mutex; `beginFrame` takes
    the mutex to discard a frame that was never taken over. Recording takes no lock. Outside a
    frame nothing is recorded.

    The object holds its staging buffers and pools (about 15 MiB): it is made only on the heap,
    by `create` or `makeGpuRenderContext`, and it destroys no GPU object: `shutdown` must run
    first, on the OpenGL thread, while its context is current. */
class GpuRenderContext final : public RenderContext {
public:
    /** A context that will make its device with `makeDevice` in `initialize` (tests pass a
        device without a GPU). Message thread. */
    [[nodiscard]] static std::unique_ptr<GpuRenderContext> create(DeviceFactory makeDevice);

    ~GpuRenderContext() override;

    // OpenGL thread.

    /** Makes the device and the GPU resources, registers the default filter and takes the
        device's maximum texture size. Fails with the device's error ("Graphics context not
        initialized" without a current context), the failing step's text, or "Failed to create
        default filter"; may be tried again. */
    Result<Nothing> initialize() override;
    /** Destroys every GPU object and the device; textures and filters stay registered and are
        made again by the next `initialize`. */
    void shutdown() override;
    /** Takes over the finished frame, if one waits, and draws the frame into the swapchain. A
        frame without a base-layer target (size 0) is dropped and nothing is drawn. Fails with
        "Render context not initialized", or when the frame's geometry cannot be uploaded (the
        frame is dropped). */
    Result<Nothing> render(const gl::Swapchain& swapchain) override;
    Result<Nothing> renderToFramebuffer(SizeI size) override;
    /** Any thread. */
    [[nodiscard]] bool isInitialized() const override { return m_isInitialized.load(); }

    // Message thread (as is everything below).

    /** Also starts over the glyph atlas of each font that was full at its largest size. */
    void beginFrame(SizeI size, float pixelRatio) override;
    /** Also records each font's pending glyphs and uploads its atlas when it changed. */
    void endFrame() override;
    [[nodiscard]] FrameStats getFrameStats() const override;
    [[nodiscard]] double getFrameDelta() const override { return m_frameDelta; }
    [[nodiscard]] float getPixelRatio() const override { return m_frame.pixelRatio; }
    /** Taken into the frame when it ends. */
    void setClearColor(const Color& color) override { m_clearColor = color; }

    void setBlendMode(BlendMode mode) override { m_state.blendMode = mode; }
    void setColor(const Color& color) override;
    void setScissor(const RectI& rect) override;
    [[nodiscard]] ScissorState getScissor() const override { return {m_state.scissor, m_state.isScissorEnabled}; }
    void disableScissor() override;
    void setViewport(const RectI& rect) override;
    [[nodiscard]] RectI getViewport() const override;
    void resetViewport() override;

    void fillViewport() override;
    Result<Nothing> drawTriangles(const GeometryView3D& geometry, const Mat4& mvp, FilterHandle filter,
                                  TextureHandle texture) override;
    Result<Nothing> drawGeometry(const GeometryView& geometry, TextureHandle texture) override;
    /** Records nothing, also outside a frame, when the bounds' four corners all lie on one side
        of clip space. */
    Result<Nothing> drawGeometryCulled(const GeometryView& geometry, TextureHandle texture,
                                       const RectF& bounds) override;
    Result<Nothing> drawScene(const RectI& viewport, const Scene& scene) override;
    /** The draw step every 2D draw ends in: records the geometry with the matrix, the tint, the
        blend mode and the default filter. "Not in frame" outside a frame; nothing recorded while
        the scissor is empty; the staging buffer's exhaustion texts. */
    Result<Nothing> drawWithMatrix(const GeometryView& geometry, TextureHandle texture, const Mat4& mvp);

    Result<Nothing> setClipMask(const GeometryView& geometry, bool inverse) override;
    Result<Nothing> intersectClipMask(const GeometryView& geometry) override;
    void disableClipMask() override;

    void setDefaultFont(FontIndex font) override { m_defaultFont = font; }
    void setFont(FontIndex font) override { m_state.font = font; }
    void setFontSize(float size) override { m_state.fontSize = size; }
    /** The current font's metrics at the font size (laid out at size x pixel ratio, returned in
        logical pixels); all zero without a font. */
    [[nodiscard]] FontMetrics getFontMetrics() const override;
    /** (0, 0, advance, line height) of the text in the current font and size; all zero without a
        font. */
    [[nodiscard]] RectF measureText(std::string_view text) const override;
    void setTextColor(const Color& color) override;
    void setTextAlign(std::uint8_t horizontal, std::uint8_t vertical) override;
    /** Records the text's glyphs, laid out in device pixels (font size x pixel ratio), with the
        position as the aligned origin; returns the pen x after it. 0 without a frame, a font or
        with an empty scissor. */
    float drawText(Vec2 position, std::string_view text) override;
    /** Draws geometry given in device pixels (logical x pixel ratio) with the current transform,
        tint and blend mode: the draw step of glyphs and of the text editor. */
    Result<Nothing> drawPixelGeometry(const GeometryView& geometry, TextureHandle texture);
    /** The font's atlas, the default font's for 0; null when that names no font. */
    [[nodiscard]] FontAtlas* getFontAtlas(FontIndex font) const;

    void setProjection(const Mat4& projection) override { m_projection = projection; }
    void setTransform(const Mat4& transform) override { m_state.transform = transform; }
    void applyTransform(const Mat4& transform) override { m_state.transform = m_state.transform * transform; }
    [[nodiscard]] Mat4 getTransform() const override { return m_state.transform; }
    void pushState() override;
    void popState() override;
    void resetState() override;

    [[nodiscard]] LayerHandle getLayer() const override { return m_layer; }
    [[nodiscard]] LayerHandle getBaseLayer() const override { return kBaseLayer; }
    Result<LayerHandle> pushLayer() override { return setLayer(m_layer + 1); }
    Result<LayerHandle> popLayer() override { return setLayer(m_layer - 1); }
    Result<LayerHandle> setLayer(LayerHandle layer) override;
    using RenderContext::drawLayer;
    void drawLayer(LayerHandle layer, FilterHandle filter) override;

    Result<FilterHandle> addFilter(std::unique_ptr<FilterContext> filter) override;
    void releaseFilter(FilterHandle filter) override;
    using RenderContext::createTexture;
    Result<TextureHandle> createTexture(const ImageView& image, bool isMutable) override;
    Result<TextureHandle> createSharedTexture(std::shared_ptr<const Image> image) override;
    Result<Nothing> updateTexture(TextureHandle texture, const ImageView& image) override;
    Result<Nothing> updateTextureRows(TextureHandle texture, const ImageView& image, int firstRow,
                                      int rowCount) override;
    void releaseTexture(TextureHandle texture) override;
    [[nodiscard]] SizeI getTextureSize(TextureHandle texture) const override;
    [[nodiscard]] PixelFormat getTextureFormat(TextureHandle texture) const override;

    /** A glyph atlas for the font under the next index (never reused); the first font becomes
        the default while there is none. "Failed to create font" when the bytes are not a font or
        the atlas gets no texture. The bytes must outlive the font; they are trusted. */
    Result<FontIndex> addFont(const FontSource& source) override;
    /** The first font of exactly that name; "Font not found". */
    Result<FontIndex> findFont(std::string_view name) const override;
    /** Releases the font's atlas texture; its index stays unused. The default font index is kept
        (and then names no font). */
    void removeFont(FontIndex font) override;

    // For tests and diagnostics.

    /** The commands of the frame being recorded, or of the last one until a replay takes it
        over. Message thread, while no replay runs at the same time. */
    [[nodiscard]] std::span<const RenderCommand> recordedCommands() const noexcept { return m_commands; }
    /** The resolved pixels of a layer's render target. OpenGL thread. */
    [[nodiscard]] Result<Image> readLayer(LayerHandle layer) { return m_resources.readLayer(layer); }

private:
    explicit GpuRenderContext(DeviceFactory makeDevice);

    [[nodiscard]] bool isScissorEmpty() const noexcept;
    /** Records a scissor or viewport command, replacing one of its kind that is the last. */
    template<typename Command>
    void recordReplacingLast(const Command& command);
    /** Appends the geometry to the buffer and records the draw with its range. A draw alike the
        draw just before it (`isSameDrawState`) whose indices would follow that draw's joins its
        batch: its indices are stored from the batch's first vertex on. */
    template<typename View>
    Result<Nothing> recordDraw(DynamicBuffer& buffer, const View& geometry, DrawCommand command);
    void recordClipCommand(StencilPipeline pipeline, BufferRange range, const Mat4& mvp);
    /** Appends a copy of each stencil command of the active clip list. */
    void rerecordClipMask();
    void drawNode(const SceneNode& node, const Mat4& parent, const Mat4& projection);
    /** Under the frame mutex, with a finished frame waiting: OpenGL thread. */
    Result<Nothing> takeOverFrame();

    DeviceFactory m_makeDevice;
    std::atomic<bool> m_isInitialized = false;
    /** Written by `initialize`, read by the recording. */
    std::atomic<FilterHandle> m_defaultFilter = 0;
    GpuResources m_resources;

    // Recording side: message thread.
    FrameParameters m_frame; // written only while a frame is open; read by a takeover
    Color m_clearColor;
    Mat4 m_projection;
    LayerHandle m_layer = kBaseLayer;
    RenderState m_state;
    std::vector<RenderState> m_stateStack; // entries past m_stateDepth keep their capacity
    std::size_t m_stateDepth = 0;
    std::vector<std::uint32_t> m_previousClipCommands; // popState's scratch
    std::vector<RenderCommand> m_commands;
    bool m_isInFrame = false;
    std::int64_t m_lastFrameStart = 0;
    double m_frameDelta = 0.0;
    FrameStats m_stats;
    FontIndex m_defaultFont = 0;
    /** Entry 0 and the entries of removed fonts are empty. */
    std::vector<std::unique_ptr<FontAtlas>> m_fonts;

    // The hand-over.
    std::mutex m_frameMutex;
    std::atomic<std::int32_t> m_frameReady = 0;

    // Replay side: OpenGL thread.
    FrameParameters m_replayFrame;
    std::vector<RenderCommand> m_replayCommands;
};

} // namespace quarn::gfx
