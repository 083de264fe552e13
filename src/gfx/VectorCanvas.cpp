/*
 * Paints a list of SVG documents, images and rounded rectangles into a CPU raster with cairo and
 * draws that raster as one textured quad. Changing the paints, scale or size only sets dirty
 * flags; `draw` does the work. It first rebuilds the raster's storage if the size or pixel ratio
 * changed, then repaints if the content is dirty, then hands the pixels to the texture and draws
 * the quad. A rebuild drops the texture and marks the content dirty, so it leads to a repaint. The
 * context is not owned, and a weak token tells whether it still exists.
 */
#include "gfx/VectorCanvas.h"

#include "gfx/FrameParameters.h"
#include "gfx/Geometry.h"
#include "gfx/RenderContext.h"
#include "gfx/detail/CairoRaster.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace quarn::gfx {

namespace {

// Fills the shape with its colour; a width or height that is zero, negative or not a number draws
// nothing.
void drawRoundedRect(cairo_t* cairo, const RoundedRect& shape)
{
    if (!(shape.width > 0.0f && shape.height > 0.0f))
        return;
    const double x = shape.x;
    const double y = shape.y;
    const double width = shape.width;
    const double height = shape.height;
    // A radius stops at half the side, where opposite corners meet: a width of 10 with a radius of
    // 8 uses 5.
    const double radiusX = std::clamp(static_cast<double>(shape.radiusX), 0.0, width / 2);
    const double radiusY = std::clamp(static_cast<double>(shape.radiusY), 0.0, height / 2);
    cairo_new_path(cairo);
    // Both radii must be positive: a zero scale would make cairo's matrix singular, so such shapes
    // become plain rectangles.
    if (radiusX > 0.0 && radiusY > 0.0) {
        // Clockwise from the top right corner, each an elliptical quarter.
        constexpr double kQuarter = std::numbers::pi / 2;
        const auto corner = [&](double centreX, double centreY, double from) {
            // The scale turns the unit circle into an ellipse. Restoring brings the old transform
            // back but keeps the path, which is not part of cairo's saved state.
            cairo_save(cairo);
            cairo_translate(cairo, centreX, centreY);
            cairo_scale(cairo, radiusX, radiusY);
            cairo_arc(cairo, 0.0, 0.0, 1.0, from, from + kQuarter);
            cairo_restore(cairo);
        };
        // Only the arcs are given: `cairo_arc` joins each to the previous end point with a
        // straight line, which forms the sides, and closing the path adds the last one.
        corner(x + width - radiusX, y + radiusY, -kQuarter);
        corner(x + width - radiusX, y + height - radiusY, 0.0);
        corner(x + radiusX, y + height - radiusY, kQuarter);
        corner(x + radiusX, y + radiusY, 2 * kQuarter);
        cairo_close_path(cairo);
    } else {
        cairo_rectangle(cairo, x, y, width, height);
    }
    const Color color = toColor(shape.color);
    cairo_set_source_rgba(cairo, color.r, color.g, color.b, color.a);
    cairo_fill(cairo);
}

/** An image of premultiplied R, G, B, A bytes; other formats and empty images draw nothing. */
Result<Nothing> drawImage(cairo_t* cairo, const Image& image)
{
    const ImageView& view = image.view();
    if (view.empty() || view.format != PixelFormat::kRgba8)
        return {};
    // cairo's ARGB32 is one native-endian word a pixel: alpha in the top byte, then red, green, blue.
    std::vector<std::uint32_t> words(static_cast<std::size_t>(view.byteSize() / 4));
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint8_t* p = view.data + i * 4;
        // The bytes 10 20 30 FF (hexadecimal) become the word FF102030. The colours are already
        // premultiplied, as cairo expects, so they are only rearranged.
        words[i] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
    // The surface uses the words' storage without copying it, so the vector must stay alive and
    // unresized while the surface is drawn. Rows have no padding, hence four bytes times the width
    // as stride.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(words.data()),
                                                                   CAIRO_FORMAT_ARGB32, view.size.width,
                                                                   view.size.height, view.size.width * 4);
    const cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS) {
        cairo_set_source_surface(cairo, surface, 0.0, 0.0);
        cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
        // Scaled up, the edge pixels stretch to the image's border instead of fading out.
        cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
        cairo_rectangle(cairo, 0.0, 0.0, view.size.width, view.size.height);
        cairo_fill(cairo);
    }
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return Error(std::string("Cairo failed: ") + cairo_status_to_string(status));
    return {};
}

} // namespace

// `isSizeDirty` asks for new raster storage and `isContentDirty` for a repaint; `isTargetReady`
// says that the storage has at least one pixel. `context` may be used only while `contextAlive`
// has not expired.
struct VectorCanvas::Impl {
    RenderContext* context;
    std::weak_ptr<std::monostate> contextAlive;
    std::vector<VectorPaint> paints;
    std::vector<std::uint8_t> pixels; ///< premultiplied R, G, B, A of the raster size
    Geometry quad;
    TextureHandle texture = 0;
    SizeI size;
    Vec2 scale{1.0f, 1.0f};
    SizeI rasterSize;
    float fit = 1.0f;                 ///< below 1 when the raster was cut to the maximum texture size
    float rasterRatio = 0.0f;         ///< the pixel ratio of the raster size
    bool isSizeDirty = true;
    bool isContentDirty = true;
    bool isTargetReady = false;
    std::uint64_t rasterizations = 0;

    void prepareTarget(float ratio);
    Result<Nothing> rasterize();
};

// Sizes the raster for the pixel ratio, clears its storage and gives up the old texture. Painting
// is left to `rasterize`.
void VectorCanvas::Impl::prepareTarget(float ratio)
{
    isTargetReady = false;
    rasterSize = {toDevicePixels(size.width, ratio), toDevicePixels(size.height, ratio)};
    fit = 1.0f;
    const int maximum = context->getMaxTextureSize();
    if (rasterSize.width > maximum || rasterSize.height > maximum) {
        // The smaller factor serves both sides, which keeps the proportions: with a maximum of
        // 4096, 8192 x 2048 is cut by 0.5 to 4096 x 1024.
        const double factor = std::min(static_cast<double>(maximum) / rasterSize.width,
                                       static_cast<double>(maximum) / rasterSize.height);
        // Truncation could take a very thin side to 0, so each side keeps at least one pixel.
        rasterSize = {std::clamp(static_cast<int>(rasterSize.width * factor), 1, maximum),
                      std::clamp(static_cast<int>(rasterSize.height * factor), 1, maximum)};
        fit = static_cast<float>(factor);
    }
    const bool hasPixels = rasterSize.width > 0 && rasterSize.height > 0;
    pixels.assign(hasPixels ? static_cast<std::size_t>(rasterSize.width) * static_cast<std::size_t>(rasterSize.height) * 4
                            : 0,
                  std::uint8_t{0});
    // A texture of the new size is made by the next rasterisation.
    context->releaseTexture(texture);
    texture = 0;
    rasterRatio = ratio;
    isSizeDirty = false;
    // The storage is now blank and has no texture; without this flag `draw` would not make one or
    // paint again.
    isContentDirty = true;
    isTargetReady = hasPixels;
}

Result<Nothing> VectorCanvas::Impl::rasterize()
{
    // Applied here, not with the size: a new scale alone must take effect too.
    const double scaleX = static_cast<double>(rasterRatio) * scale.x * fit;
    const double scaleY = static_cast<double>(rasterRatio) * scale.y * fit;
    return detail::paintPremultipliedRgba(pixels, rasterSize, [&](cairo_t* cairo) -> Result<Nothing> {
        // A scale of 0 (or not a number) shows nothing; cairo would refuse it.
        if (!(std::isnormal(scaleX) && std::isnormal(scaleY)))
            return {};
        cairo_scale(cairo, scaleX, scaleY);
        // Paints go down in the order they were added, later ones on top; the first failure ends
        // the pass and is returned.
        for (const auto& paint : paints) {
            if (const auto* document = std::get_if<SvgDocument>(&paint)) {
                if (auto rendered = document->render(cairo); !rendered)
                    return rendered;
            } else if (const auto* image = std::get_if<Image>(&paint)) {
                if (auto drawn = drawImage(cairo, *image); !drawn)
                    return drawn;
            } else {
                drawRoundedRect(cairo, std::get<RoundedRect>(paint));
            }
        }
        return {};
    });
}

VectorCanvas::VectorCanvas(RenderContext& context, SizeI size) : m_impl(std::make_unique<Impl>())
{
    m_impl->context = &context;
    m_impl->contextAlive = context.lifetimeToken();
    setSize(size);
}

VectorCanvas::~VectorCanvas()
{
    // After the context's destruction its texture pool is gone.
    if (!m_impl->contextAlive.expired())
        m_impl->context->releaseTexture(m_impl->texture);
}

Result<Nothing> VectorCanvas::add(VectorPaint paint)
{
    // An empty document would fail in every repaint and keep the whole canvas from being drawn, so
    // it is refused here.
    if (const auto* document = std::get_if<SvgDocument>(&paint); document != nullptr && !document->isValid())
        return Error("Empty SVG document");
    m_impl->paints.push_back(std::move(paint));
    m_impl->isContentDirty = true;
    return {};
}

void VectorCanvas::clear()
{
    m_impl->paints.clear();
    m_impl->isContentDirty = true;
}

bool VectorCanvas::isEmpty() const noexcept
{
    return m_impl->paints.empty();
}

void VectorCanvas::setScale(Vec2 scale)
{
    if (scale == m_impl->scale)
        return;
    m_impl->scale = scale;
    // The raster's size does not depend on the scale, so the storage and the texture are kept and
    // only the content is painted again.
    m_impl->isContentDirty = true;
}

void VectorCanvas::setSize(SizeI size)
{
    // Negative sides count as 0, and `draw` then returns early.
    size = {std::max(size.width, 0), std::max(size.height, 0)};
    if (size != m_impl->size)
        m_impl->isSizeDirty = true;
    m_impl->size = size;
}

void VectorCanvas::draw(float x, float y, float width, float height)
{
    Impl& canvas = *m_impl;
    // The negated comparisons also turn away a width or height that is not a number.
    if (canvas.size.width == 0 || canvas.size.height == 0 || !(width > 0.0f) || !(height > 0.0f) ||
        canvas.contextAlive.expired())
        return;
    RenderContext& context = *canvas.context;
    const float ratio = context.getPixelRatio();
    // The stored ratio starts at 0 and follows each rebuild, so a display with another ratio gets
    // a raster of matching resolution.
    if (ratio != canvas.rasterRatio)
        canvas.isSizeDirty = true;
    if (canvas.isSizeDirty)
        canvas.prepareTarget(ratio);
    if (canvas.isContentDirty && canvas.isTargetReady) {
        if (canvas.texture == 0) {
            // The null view gives the texture only its size and format; the pixels follow with
            // `updateTexture` below. If no slot is free, the handle stays 0 and the content dirty,
            // so the next draw asks again.
            auto texture = context.createTexture({nullptr, canvas.rasterSize, PixelFormat::kRgba8}, true);
            canvas.texture = texture ? texture.value() : 0;
        }
        if (canvas.texture == 0)
            return;
        // A failure leaves the content dirty: the next draw tries again.
        if (!canvas.rasterize())
            return;
        canvas.isContentDirty = false;
        ++canvas.rasterizations;
    }
    if (canvas.texture == 0)
        return;
    (void)context.updateTexture(canvas.texture, {canvas.pixels.data(), canvas.rasterSize, PixelFormat::kRgba8});
    // The quad is a member, so its vectors are emptied here before each use.
    canvas.quad.vertices.clear();
    canvas.quad.indices.clear();
    // Texture coordinates from 0 to 1 span the whole raster, so it is stretched to the given
    // rectangle whatever its pixel size, even when it was cut to the maximum.
    canvas.quad.appendQuad(x, y, 0.0f, 0.0f, x + width, y + height, 1.0f, 1.0f, toColor32({1.0f, 1.0f, 1.0f, 1.0f}));
    (void)context.drawGeometryCulled(canvas.quad.view(), canvas.texture, {x, y, x + width, y + height});
}

SizeI VectorCanvas::rasterSize() const noexcept
{
    return m_impl->rasterSize;
}

std::uint64_t VectorCanvas::rasterizations() const noexcept
{
    return m_impl->rasterizations;
}

TextureHandle VectorCanvas::texture() const noexcept
{
    return m_impl->texture;
}

} // namespace quarn::gfx
