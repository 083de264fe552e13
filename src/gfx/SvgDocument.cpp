/*
 * Wraps a librsvg handle: `load` parses bytes into one and measures it once, and both drawing
 * methods work from that stored size. `render` draws at the stored size under the transform the
 * caller has set; `rasterize` scales a cairo context over a new image and then goes through
 * `render`. librsvg's failures come back as `Error` texts. A moved-from document has no handle, so
 * the methods test for that before they touch it.
 */
#include "gfx/SvgDocument.h"

#include "gfx/detail/CairoRaster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <string>

namespace quarn::gfx {

namespace {

/** CSS pixels: lengths in inches, millimetres or points become pixels at this rate. */
constexpr double kDotsPerInch = 96.0;

template<typename T>
struct GObjectDeleter {
    // Drops one reference; the object itself goes when no other reference is left.
    void operator()(T* object) const { g_object_unref(object); }
};

/** The width and height of the document's viewBox, if it has one. */
bool viewBoxSize(RsvgHandle* handle, double& width, double& height)
{
    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength ignoredWidth{};
    RsvgLength ignoredHeight{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &ignoredWidth, &hasHeight, &ignoredHeight, &hasViewBox,
                                         &viewBox);
    if (!hasViewBox)
        return false;
    width = viewBox.width;
    height = viewBox.height;
    return true;
}

} // namespace

struct SvgDocument::Impl {
    std::unique_ptr<RsvgHandle, GObjectDeleter<RsvgHandle>> handle;
    Vec2 size;
};

SvgDocument::SvgDocument(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here rather than in the header, because destroying the `Impl` needs its complete type.
SvgDocument::SvgDocument(SvgDocument&& other) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&& other) noexcept = default;
SvgDocument::~SvgDocument() = default;

Result<SvgDocument> SvgDocument::load(std::span<const std::uint8_t> bytes)
{
    // The stream only borrows the bytes: librsvg has read them all when the handle is made.
    const std::unique_ptr<GInputStream, GObjectDeleter<GInputStream>> stream(
        g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
    GError* error = nullptr;
    // No base file: references to other files and addresses are refused.
    RsvgHandle* handle =
        rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
    if (handle == nullptr) {
        // The message belongs to the `GError`, so it is copied before the error is freed.
        std::string reason = error != nullptr ? error->message : "unknown error";
        if (error != nullptr)
            g_error_free(error);
        return Error("Invalid SVG data: " + reason);
    }
    auto impl = std::make_unique<Impl>();
    impl->handle.reset(handle);
    // Must come before the size is asked for: a width of 1in measures 96 pixels only at this rate.
    rsvg_handle_set_dpi(handle, kDotsPerInch);
    double width = 0.0;
    double height = 0.0;
    // The viewBox is tried only when the declared width and height give no pixel size, as with
    // percentages.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && !viewBoxSize(handle, width, height))
        width = height = 0.0;
    impl->size = {static_cast<float>(width), static_cast<float>(height)};
    return SvgDocument(std::move(impl));
}

Vec2 SvgDocument::intrinsicSize() const noexcept
{
    return m_impl ? m_impl->size : Vec2{};
}

Result<Nothing> SvgDocument::render(cairo_t* cairo) const
{
    if (!m_impl)
        return Error("Empty SVG document");
    const RsvgRectangle viewport{0.0, 0.0, m_impl->size.x, m_impl->size.y};
    GError* error = nullptr;
    cairo_save(cairo);
    // The viewport equals the intrinsic size, so any scaling comes from the caller's transform
    // alone.
    const bool drawn = rsvg_handle_render_document(m_impl->handle.get(), cairo, &viewport, &error);
    cairo_restore(cairo);
    if (drawn)
        return {};
    std::string reason = error != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return Error("Could not draw SVG document: " + reason);
}

Result<Image> SvgDocument::rasterize(SizeI size) const
{
    if (!m_impl)
        return Error("Empty SVG document");
    if (size.width <= 0 || size.height <= 0 || size.width > 32767 || size.height > 32767)
        return Error("Raster size out of range");
    Image image(size, PixelFormat::kRgba8);
    auto painted = detail::paintPremultipliedRgba(image.bytes(), size, [this, size](cairo_t* cairo) {
        // Without a positive size there is no scale to compute, so nothing is drawn and the call
        // still succeeds.
        const Vec2 intrinsic = m_impl->size;
        if (!(intrinsic.x > 0.0f && intrinsic.y > 0.0f))
            return Result<Nothing>{};
        // The axes scale separately, so the aspect ratio is not kept: 100 x 50 drawn into 200 x
        // 200 is scaled by 2 and 4.
        cairo_scale(cairo, size.width / static_cast<double>(intrinsic.x), size.height / static_cast<double>(intrinsic.y));
        return render(cairo);
    });
    if (!painted)
        return painted.error();
    return image;
}

} // namespace quarn::gfx
