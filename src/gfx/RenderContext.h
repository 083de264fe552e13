#pragma once

#include "gfx/Color.h"
#include "gfx/Fonts.h"
#include "gfx/FrameStats.h"
#include "gfx/Geometry.h"
#include "gfx/Handles.h"
#include "gfx/Image.h"
#include "gfx/Math.h"
#include "gfx/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

namespace quarn::gfx {

class FilterContext;
struct GeometryView3D;
struct Scene;
namespace gl {
struct Swapchain;
}

/** How later draws combine with the target. */
enum class BlendMode : std::uint8_t {
    kReplace = 0, ///< the drawn colour replaces the target's
    kBlend = 1,   ///< premultiplied alpha: result = source + destination * (1 - source alpha)
};

/** The scissor rectangle (logical pixels, origin top left) and whether it is enabled. */
struct ScissorState {
    RectI rect;
    bool enabled = false;

    friend constexpr bool operator==(ScissorState, ScissorState) noexcept = default;
};

/** The whole drawing interface of the graphics library. The message thread records one frame at
    a time through it (state, geometry, clip masks, layers, text) and creates textures, filters
    and fonts; the OpenGL thread creates the GPU resources and draws the recorded frame
    (`initialize`, `render`, `renderToFramebuffer`, `shutdown`). No other thread may call it.
    Coordinates are logical pixels, origin top left, y downward. Nothing here throws for bad
    input or exhausted pools: fallible operations return a `quarn::Result`.

    Derived classes that override `createTexture` or `drawLayer` hide the one-argument forms
    declared here; reach them through a `RenderContext&` or bring them in with a using-declaration. */
class RenderContext {
public:
    RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;
    /** Releases the lifetime token. */
    virtual ~RenderContext();

    // GPU side (OpenGL thread).

    /** Creates the GPU resources and the default filter; needs a current OpenGL context. */
    virtual Result<Nothing> initialize() = 0;
    /** Releases the GPU resources; textures and filters stay registered. */
    virtual void shutdown() = 0;
    /** Takes over the last finished frame, if any, and draws it into the swapchain. */
    virtual Result<Nothing> render(const gl::Swapchain& swapchain) = 0;
    /** `render` into framebuffer 0 of that size in device pixels. */
    virtual Result<Nothing> renderToFramebuffer(SizeI size) = 0;
    /** `initialize` has succeeded and `shutdown` has not run since. Any of the two threads. */
    [[nodiscard]] virtual bool isInitialized() const = 0;

    // Frames (message thread, like everything below).

    virtual void beginFrame(SizeI size, float pixelRatio) = 0;
    virtual void endFrame() = 0;
    [[nodiscard]] virtual FrameStats getFrameStats() const = 0;
    /** Seconds between the last two `beginFrame` calls. */
    [[nodiscard]] virtual double getFrameDelta() const = 0;
    [[nodiscard]] virtual float getPixelRatio() const = 0;
    /** Colour the base layer is cleared to. */
    virtual void setClearColor(const Color& color) = 0;

    // Render state.

    virtual void setBlendMode(BlendMode mode) = 0;
    /** Tint of later draws (stored premultiplied by its alpha). */
    virtual void setColor(const Color& color) = 0;
    virtual void setScissor(const RectI& rect) = 0;
    [[nodiscard]] virtual ScissorState getScissor() const = 0;
    virtual void disableScissor() = 0;
    virtual void setViewport(const RectI& rect) = 0;
    /** The viewport, or (0, 0, frame width, frame height) while none is set. */
    [[nodiscard]] virtual RectI getViewport() const = 0;
    virtual void resetViewport() = 0;

    // Drawing.

    /** Fills the viewport with the tint, within the scissor and the clip mask. */
    virtual void fillViewport() = 0;
    /** A 3D mesh drawn by its own filter with the given matrix. */
    virtual Result<Nothing> drawTriangles(const GeometryView3D& geometry, const Mat4& mvp, FilterHandle filter,
                                          TextureHandle texture) = 0;
    /** Texture 0 draws untextured. */
    virtual Result<Nothing> drawGeometry(const GeometryView& geometry, TextureHandle texture) = 0;
    /** Skipped when the bounds (left, top, right, bottom) lie outside the view. */
    virtual Result<Nothing> drawGeometryCulled(const GeometryView& geometry, TextureHandle texture,
                                               const RectF& bounds) = 0;
    /** A 3D node tree through a perspective camera into the viewport (logical pixels). */
    virtual Result<Nothing> drawScene(const RectI& viewport, const Scene& scene) = 0;

    // Clip masks.

    /** Later draws pass inside the geometry, or outside it when `inverse`. */
    virtual Result<Nothing> setClipMask(const GeometryView& geometry, bool inverse) = 0;
    /** Later draws pass only inside both the current mask and the geometry. */
    virtual Result<Nothing> intersectClipMask(const GeometryView& geometry) = 0;
    virtual void disableClipMask() = 0;

    // Text.

    virtual void setDefaultFont(FontIndex font) = 0;
    /** Font of later text; 0 is the default font. */
    virtual void setFont(FontIndex font) = 0;
    /** Size of later text in logical pixels. */
    virtual void setFontSize(float size) = 0;
    /** The line height of `getFontMetrics()`. */
    [[nodiscard]] virtual float getLineHeight() const;
    [[nodiscard]] virtual FontMetrics getFontMetrics() const = 0;
    /** The text's extent in logical pixels; this base returns an all-zero rectangle. */
    [[nodiscard]] virtual RectF measureText(std::string_view text) const;
    virtual void setTextColor(const Color& color) = 0;
    /** Horizontal 0 left, 1 centre, 2 right; vertical 0 top, 1 middle, 2 baseline, 3 bottom. */
    virtual void setTextAlign(std::uint8_t horizontal, std::uint8_t vertical) = 0;
    /** Draws UTF-8 text; returns the pen x after it in logical pixels. */
    virtual float drawText(Vec2 position, std::string_view text) = 0;

    // Transforms and the state stack.

    /** Replaces the frame's projection until the next `beginFrame`. */
    virtual void setProjection(const Mat4& projection) = 0;
    virtual void setTransform(const Mat4& transform) = 0;
    /** current transform = current transform * transform. */
    virtual void applyTransform(const Mat4& transform) = 0;
    [[nodiscard]] virtual Mat4 getTransform() const = 0;
    virtual void pushState() = 0;
    virtual void popState() = 0;
    virtual void resetState() = 0;

    // Layers.

    [[nodiscard]] virtual LayerHandle getLayer() const = 0;
    /** Always 1. */
    [[nodiscard]] virtual LayerHandle getBaseLayer() const = 0;
    /** `setLayer(current + 1)`. */
    virtual Result<LayerHandle> pushLayer() = 0;
    /** `setLayer(current - 1)`. */
    virtual Result<LayerHandle> popLayer() = 0;
    /** Fails with "Invalid layer" outside 1 to 8. */
    virtual Result<LayerHandle> setLayer(LayerHandle layer) = 0;
    /** Draws a layer into the current one through the filter (0: the default filter). */
    virtual void drawLayer(LayerHandle layer, FilterHandle filter) = 0;

    // Filters and textures: created on the message thread, made on the GPU by the next replay.

    /** Registers a filter (not null); the context owns it from now on. */
    virtual Result<FilterHandle> addFilter(std::unique_ptr<FilterContext> filter) = 0;
    virtual void releaseFilter(FilterHandle filter) = 0;
    virtual Result<TextureHandle> createTexture(const ImageView& image, bool isMutable) = 0;
    /** An immutable texture of the image, which must not change while the texture lives: a
        context may draw from the image's own pixels instead of a copy (this default copies them). */
    virtual Result<TextureHandle> createSharedTexture(std::shared_ptr<const Image> image)
    {
        return createTexture(image ? image->view() : ImageView{}, false);
    }
    virtual Result<Nothing> updateTexture(TextureHandle texture, const ImageView& image) = 0;
    /** Replaces the rows [firstRow, firstRow + rowCount) of a mutable texture with those rows of
        the image, which has the texture's size and format; only the changed rows are uploaded. */
    virtual Result<Nothing> updateTextureRows(TextureHandle texture, const ImageView& image, int firstRow,
                                              int rowCount) = 0;
    virtual void releaseTexture(TextureHandle texture) = 0;
    /** (0, 0) for a handle not in use. */
    [[nodiscard]] virtual SizeI getTextureSize(TextureHandle texture) const = 0;
    /** `kNone` for a handle not in use. */
    [[nodiscard]] virtual PixelFormat getTextureFormat(TextureHandle texture) const = 0;

    // Fonts.

    /** The bytes stay the caller's and must outlive the font. */
    virtual Result<FontIndex> addFont(const FontSource& source) = 0;
    virtual Result<FontIndex> findFont(std::string_view name) const = 0;
    virtual void removeFont(FontIndex font) = 0;

    // One-call helpers.

    /** An immutable texture: `createTexture(image, false)`. */
    Result<TextureHandle> createTexture(const ImageView& image) { return createTexture(image, false); }
    /** Through the default filter: `drawLayer(layer, 0)`. */
    void drawLayer(LayerHandle layer) { drawLayer(layer, 0); }
    /** `setTransform` with the identity. */
    void resetTransform() { setTransform(Mat4::identity()); }
    /** Moves later geometry by the offset, in the coordinates in force before the call. */
    void translate(Vec2 offset) { applyTransform(Mat4::translation(offset)); }

    /** Alive exactly as long as the context: objects that may outlive it (a vector canvas) keep
        this and touch the context only while it has not expired. */
    [[nodiscard]] std::weak_ptr<std::monostate> lifetimeToken() const noexcept { return m_lifetimeToken; }

    /** The largest width and height of a texture: the GPU's, once `initialize` has read it,
        4096 before. Any thread. */
    [[nodiscard]] int getMaxTextureSize() const noexcept { return m_maxTextureSize.load(); }

protected:
    /** Stores the GPU's largest texture side (values below 1 are ignored). */
    void setMaxTextureSize(int size) noexcept
    {
        if (size > 0)
            m_maxTextureSize.store(size);
    }

private:
    std::shared_ptr<std::monostate> m_lifetimeToken;
    std::atomic<int> m_maxTextureSize = 4096;
};

/** The library's render context (a `GpuRenderContext`), with nothing on the GPU until
    `initialize`. Message thread. */
[[nodiscard]] std::unique_ptr<RenderContext> makeGpuRenderContext();

/** Pushes the render state on construction and pops it on destruction, also when an exception
    leaves the scope. */
class StateScope {
public:
    explicit StateScope(RenderContext& context) : m_context(&context) { m_context->pushState(); }
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;
    ~StateScope() { m_context->popState(); }

private:
    RenderContext* m_context;
};

} // namespace quarn::gfx
