#pragma once

#include "gfx/Handles.h"
#include "gfx/Image.h"
#include "gfx/Result.h"
#include "gfx/gl/Resources.h"

#include <memory>

namespace quarn::gfx {

namespace gl {
class Device;
}

/** One slot of the texture pool: the texture's pixels on the CPU and the GPU texture made from
    them. `set` (message thread) stores new pixels and marks what the GPU side must do; `sync`
    (OpenGL thread) does it. The pool's mutex orders the two. */
class TextureBuffer {
public:
    /** Takes the slot into use under the handle: no GPU texture, no pixels, no pending work. */
    void reset(TextureHandle handle);

    /** Stores the pixels. The GPU texture is updated in place when it exists and keeps its
        mutability, size and format; otherwise it is made anew at the next `sync`. */
    void set(const ImageView& image, gl::Usage usage);

    /** Makes the image the pixels of an immutable texture without copying them; the image must
        not change while the slot holds it. The GPU texture is made anew at the next `sync`. */
    void share(std::shared_ptr<const Image> image);

    /** Copies the rows [firstRow, firstRow + rowCount) of the image, which has the pixels' size and
        format, into the pixels. The next `sync` uploads only the rows changed since the last one
        when the GPU texture can be updated in place. */
    void setRows(const ImageView& image, int firstRow, int rowCount);

    /** Brings the GPU texture up to date with the pixels. Fails when there are no pixels, when
        the device cannot make or update the texture, or when an update finds no texture. */
    Result<Nothing> sync(gl::Device& device);

    /** Destroys the GPU texture; the pixels stay and the next `sync` makes it again. */
    void releaseGpu(gl::Device& device);

    /** Destroys the GPU texture and drops the pixels; the slot becomes free (handle 0). */
    void free(gl::Device& device);

    [[nodiscard]] TextureHandle handle() const noexcept { return m_handle; }
    [[nodiscard]] bool isInUse() const noexcept { return m_handle != 0; }
    [[nodiscard]] bool isMutable() const noexcept { return m_isMutable; }
    [[nodiscard]] bool hasPixels() const noexcept { return !pixels().empty(); }
    [[nodiscard]] const gl::Texture& gpuTexture() const noexcept { return m_texture; }
    [[nodiscard]] const ImageView& pixels() const noexcept { return m_shared ? m_shared->view() : m_pixels.view(); }

private:
    gl::Texture m_texture; // id 0 while there is no GPU texture
    TextureHandle m_handle = 0;
    bool m_isMutable = false;
    bool m_needsUpdate = false;
    bool m_needsRecreate = false;
    /** The rows `m_needsUpdate` stands for: [first, end). */
    int m_changedFirst = 0;
    int m_changedEnd = 0;
    Image m_pixels;
    /** The pixels of a shared image in place of `m_pixels`; null otherwise. */
    std::shared_ptr<const Image> m_shared;
    gl::Usage m_usage = gl::Usage::kImmutable;
};

} // namespace quarn::gfx
