/*
 * Lets code written against `RenderContext` run in tests without a GPU: the test sets public
 * fields first, passes the object on, and reads what the calls left in those fields. Many
 * overrides just succeed or return a fixed value; the others write to the recording fields. The
 * texture calls share maps keyed by handle, which creation fills, updates rewrite and release
 * trims. No call clears the counters or lists, not even `beginFrame` or `resetState`, so a test
 * interested in one step has to compare values from before and after it.
 */
#pragma once

#include "gfx/Errors.h"
#include "gfx/FilterContext.h"
#include "gfx/RenderContext.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tovlin::test {

namespace fake {
// Confined to this namespace: the fake names the library's types unqualified.
using namespace quarn;
using namespace quarn::gfx;

/** A render context that draws nothing: it keeps the transform, counts the state stack, keeps
    textures as images by handle (from 1) and the images of shared ones, keeps the filters added
    and records the calls that the one-call helpers forward to and the culled draws. Switches make
    texture creation fail and set the pixel ratio and the maximum texture size. */
class FakeRenderContext final : public RenderContext {
public:
    // Succeeds without changing anything; `isInitialized` keeps answering false afterwards.
    Result<Nothing> initialize() override { return {}; }
    void shutdown() override {}
    Result<Nothing> render(const gl::Swapchain&) override { return {}; }
    Result<Nothing> renderToFramebuffer(SizeI) override { return {}; }
    bool isInitialized() const override { return false; }
    void beginFrame(SizeI, float) override {}
    void endFrame() override {}
    FrameStats getFrameStats() const override { return {}; }
    double getFrameDelta() const override { return 0; }
    float getPixelRatio() const override { return pixelRatio; }
    void setClearColor(const Color&) override {}
    void setBlendMode(BlendMode) override {}
    void setColor(const Color&) override {}
    void setScissor(const RectI&) override {}
    ScissorState getScissor() const override { return {}; }
    void disableScissor() override {}
    void setViewport(const RectI&) override {}
    RectI getViewport() const override { return {}; }
    void resetViewport() override {}
    void fillViewport() override {}
    Result<Nothing> drawTriangles(const GeometryView3D&, const Mat4&, FilterHandle, TextureHandle) override
    {
        return {};
    }
    Result<Nothing> drawGeometry(const GeometryView&, TextureHandle) override { return {}; }
    Result<Nothing> drawGeometryCulled(const GeometryView& geometry, TextureHandle texture, const RectF& bounds) override
    {
        // The view's vertices and indices are copied into a `Geometry` of the record's own, so the
        // record stays readable after the caller's buffers are gone. The bounds are only stored:
        // no draw is left out because of them.
        culledDraws.push_back({{{geometry.vertices.begin(), geometry.vertices.end()},
                                {geometry.indices.begin(), geometry.indices.end()}},
                               texture,
                               bounds});
        return {};
    }
    Result<Nothing> drawScene(const RectI&, const Scene&) override { return {}; }
    Result<Nothing> setClipMask(const GeometryView&, bool) override { return {}; }
    Result<Nothing> intersectClipMask(const GeometryView&) override { return {}; }
    void disableClipMask() override {}
    void setDefaultFont(FontIndex) override {}
    void setFont(FontIndex) override {}
    void setFontSize(float) override {}
    FontMetrics getFontMetrics() const override { return metrics; }
    void setTextColor(const Color&) override {}
    void setTextAlign(std::uint8_t, std::uint8_t) override {}
    float drawText(Vec2, std::string_view) override { return 0; }
    void setProjection(const Mat4&) override {}
    void setTransform(const Mat4& value) override { transform = value; }
    // The new matrix goes on the right of the current one. Matrix products depend on order, so
    // swapping the operands would change the result for a translation followed by a scale.
    void applyTransform(const Mat4& value) override { transform = transform * value; }
    Mat4 getTransform() const override { return transform; }
    // Only counts. The transform is neither saved here nor restored by `popState`, so after a
    // push, a transform change and a pop, `getTransform` still gives the changed matrix. Equal
    // `pushes` and `pops` show balanced calls.
    void pushState() override { ++pushes; }
    void popState() override { ++pops; }
    void resetState() override {}
    LayerHandle getLayer() const override { return 1; }
    LayerHandle getBaseLayer() const override { return 1; }
    // No layer stack is kept: a push answers 2 and a pop 1 at whatever depth, and `getLayer` stays
    // at 1.
    Result<LayerHandle> pushLayer() override { return LayerHandle{2}; }
    Result<LayerHandle> popLayer() override { return LayerHandle{1}; }
    Result<LayerHandle> setLayer(LayerHandle layer) override { return layer; }
    void drawLayer(LayerHandle layer, FilterHandle filter) override
    {
        drawnLayer = layer;
        drawnFilter = filter;
    }
    Result<FilterHandle> addFilter(std::unique_ptr<FilterContext> filter) override
    {
        filters.push_back(std::move(filter));
        return static_cast<FilterHandle>(filters.size());
    }
    // The filter stays in `filters`. Erasing it would shift the later ones and break the link
    // between handle and position.
    void releaseFilter(FilterHandle) override {}
    Result<TextureHandle> createTexture(const ImageView& image, bool isMutable) override
    {
        // Recorded before the failure switch is looked at, so a test can see what was asked for
        // even when creation fails. A failed call uses up no handle.
        createdSize = image.size;
        createdMutable = isMutable;
        if (failTextureCreation)
            return quarn::gfx::errors::kTexturePoolExhausted;
        Image& texture = textures[++lastTexture];
        texture.assign(image);
        if (isMutable)
            mutableTextures.insert(lastTexture);
        textureSizes[lastTexture] = image.size;
        return lastTexture;
    }
    Result<TextureHandle> createSharedTexture(std::shared_ptr<const Image> image) override
    {
        // A null image becomes an empty view and still gets a texture. The view has to be taken
        // before the pointer is moved into `sharedImages`, which happens only if creation
        // succeeded.
        auto made = createTexture(image ? image->view() : ImageView{}, false);
        if (made)
            sharedImages[made.value()] = std::move(image);
        return made;
    }
    Result<Nothing> updateTexture(TextureHandle texture, const ImageView& image) override
    {
        if (!textures.contains(texture))
            return quarn::gfx::errors::kInvalidTexture;
        textures[texture].assign(image);
        // A full update may change the size, so the size map has to follow the new image.
        // Mutability is asked for only by `updateTextureRows`.
        textureSizes[texture] = image.size;
        ++updates;
        return {};
    }
    Result<Nothing> updateTextureRows(TextureHandle texture, const ImageView& image, int firstRow, int rowCount) override
    {
        if (!textures.contains(texture))
            return quarn::gfx::errors::kInvalidTexture;
        if (!mutableTextures.contains(texture))
            return quarn::gfx::errors::kNotAMutableTexture;
        Image& pixels = textures[texture];
        if (image.size != pixels.view().size || image.format != pixels.view().format)
            return quarn::gfx::errors::kFailedToUpdateTexture;
        const auto pitch = static_cast<std::size_t>(image.rowPitch());
        // `image` describes the whole texture, not just the changed rows, so source and
        // destination use the same offset. With a pitch of 16, `firstRow` 2 and `rowCount` 3, 48
        // bytes are copied from byte 32 on. The rows must lie within the image.
        std::copy_n(image.data + firstRow * pitch, rowCount * pitch, pixels.bytes().begin() + firstRow * pitch);
        ++updates;
        return {};
    }
    void releaseTexture(TextureHandle texture) override
    {
        // Handle 0 stands for no texture and leaves no trace in `released`. Any other handle is
        // noted there, in call order, even if it is unknown or was released before.
        if (texture == 0)
            return;
        released.push_back(texture);
        textures.erase(texture);
        textureSizes.erase(texture);
    }
    SizeI getTextureSize(TextureHandle texture) const override
    {
        const auto found = textureSizes.find(texture);
        // An unknown or released handle gives a default `SizeI`, not an error.
        return found != textureSizes.end() ? found->second : SizeI{};
    }
    PixelFormat getTextureFormat(TextureHandle) const override { return PixelFormat::kNone; }
    Result<FontIndex> addFont(const FontSource&) override { return FontIndex{1}; }
    Result<FontIndex> findFont(std::string_view) const override { return FontIndex{1}; }
    void removeFont(FontIndex) override {}

    /** Makes `getMaxTextureSize` report the size. */
    void limitTextureSize(int size) { setMaxTextureSize(size); }

    struct CulledDraw {
        Geometry geometry;
        TextureHandle texture = 0;
        RectF bounds;
    };

    Mat4 transform = Mat4::identity();
    float pixelRatio = 1.0f;
    bool failTextureCreation = false;
    // Raised before each use, so the first handle is 1. Release does not lower it, so a released
    // handle is not given out again.
    TextureHandle lastTexture = 0;
    /** The pixels last given to each live texture (none for one made without pixels). */
    std::map<TextureHandle, Image> textures;
    std::map<TextureHandle, SizeI> textureSizes;
    /** The images of textures made by `createSharedTexture`. */
    std::map<TextureHandle, std::shared_ptr<const Image>> sharedImages;
    std::set<TextureHandle> mutableTextures;
    std::vector<TextureHandle> released;
    /** Every filter added, its handle its position plus one. */
    std::vector<std::unique_ptr<FilterContext>> filters;
    // Counts whole and row updates together, and only those that succeeded.
    int updates = 0;
    std::vector<CulledDraw> culledDraws;
    FontMetrics metrics;
    int pushes = 0;
    int pops = 0;
    LayerHandle drawnLayer = 0;
    // Starts at a value other than 0, so a `drawLayer` call with filter 0 can be told from no call
    // at all.
    FilterHandle drawnFilter = 99;
    SizeI createdSize;
    bool createdMutable = true;
};

} // namespace fake

using fake::FakeRenderContext;

} // namespace tovlin::test
