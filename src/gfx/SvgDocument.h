#pragma once

#include "gfx/Image.h"
#include "gfx/Math.h"
#include "gfx/Result.h"

#include <cstdint>
#include <memory>
#include <span>

typedef struct _cairo cairo_t;

namespace quarn::gfx {

/** An SVG document parsed from memory by librsvg, drawn at any scale: what the vector canvas, the
    image decoder and the SVG element draw SVG with. It is read without a base file or address, so
    it loads nothing else (no referenced file, image, style sheet or URL); librsvg's limits on XML
    size and nesting stay on.

    A document may be used on any thread, by one thread at a time; documents are independent of
    each other. */
class SvgDocument {
public:
    /** Parses the bytes (they are not kept). Fails with "Invalid SVG data: " and librsvg's
        reason. Parsing costs memory in proportion to the bytes, not to the size the document
        declares: check `intrinsicSize` before rasterising. */
    [[nodiscard]] static Result<SvgDocument> load(std::span<const std::uint8_t> bytes);

    SvgDocument(SvgDocument&& other) noexcept;
    SvgDocument& operator=(SvgDocument&& other) noexcept;
    ~SvgDocument();

    /** Holds a document: false only after being moved from. */
    [[nodiscard]] bool isValid() const noexcept { return m_impl != nullptr; }

    /** The size the document declares in pixels (96 to the inch): its width and height, else
        those of its viewBox; (0, 0) when it declares neither. */
    [[nodiscard]] Vec2 intrinsicSize() const noexcept;

    /** The document stretched over an image of the size, in premultiplied R, G, B, A bytes
        (transparent where it draws nothing). Fails for a side that is not positive or above
        32767, or when librsvg cannot draw the document. */
    [[nodiscard]] Result<Image> rasterize(SizeI size) const;

    /** Draws the document at its intrinsic size from (0, 0), under the cairo context's current
        transform; fails when librsvg cannot. */
    Result<Nothing> render(cairo_t* cairo) const;

private:
    struct Impl;
    explicit SvgDocument(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace quarn::gfx
