/*
 * Keeps a texture's pixels on the CPU and brings a GPU texture into line with them later. The
 * setters only store pixels and raise one of two flags, update in place or recreate; `sync` reads
 * the flags, does the device work and clears them once it has succeeded. Recreating takes
 * precedence, since it uploads everything anyway.
 */
#include "gfx/TextureBuffer.h"

#include "gfx/gl/Device.h"

#include <algorithm>

namespace quarn::gfx {

void TextureBuffer::reset(TextureHandle handle)
{
    // Only forgets the GPU texture and does not destroy it; `releaseGpu` has to run first if there
    // is one.
    m_texture = {};
    m_handle = handle;
    m_isMutable = false;
    m_needsUpdate = false;
    m_needsRecreate = false;
    // A new image, not a cleared one: a cleared image keeps its bytes' storage, and a slot once
    // used for a large texture would hold that much for as long as the pool lives.
    m_pixels = Image{};
    m_shared.reset();
    m_usage = gl::Usage::kImmutable;
}

void TextureBuffer::set(const ImageView& image, gl::Usage usage)
{
    m_usage = usage;
    const bool isMutable = usage != gl::Usage::kImmutable;
    // Compares with the old pixels, so it must be worked out before they are replaced below.
    const bool fitsTexture = m_texture.id != 0 && isMutable == m_isMutable && pixels().size == image.size &&
                             pixels().format == image.format;
    if (fitsTexture && isMutable)
        m_needsUpdate = true;
    else
        m_needsRecreate = true;
    m_isMutable = isMutable;
    m_shared.reset();
    m_pixels.assign(image);
    m_changedFirst = 0;
    m_changedEnd = image.size.height;
}

void TextureBuffer::share(std::shared_ptr<const Image> image)
{
    m_usage = gl::Usage::kImmutable;
    m_isMutable = false;
    m_needsRecreate = true;
    m_needsUpdate = false;
    m_pixels = Image{};
    m_shared = std::move(image);
    m_changedFirst = 0;
    m_changedEnd = pixels().size.height;
}

void TextureBuffer::setRows(const ImageView& image, int firstRow, int rowCount)
{
    const std::int64_t pitch = image.rowPitch();
    std::copy_n(image.data + firstRow * pitch, rowCount * pitch, m_pixels.bytes().data() + firstRow * pitch);
    // An update still waiting is widened to one range covering both: rows [2, 4) and then [6, 8)
    // upload as [2, 8). With none waiting, the old range is stale and is replaced.
    if (m_needsUpdate) {
        m_changedFirst = std::min(m_changedFirst, firstRow);
        m_changedEnd = std::max(m_changedEnd, firstRow + rowCount);
    } else {
        m_changedFirst = firstRow;
        m_changedEnd = firstRow + rowCount;
    }
    if (m_texture.id != 0)
        m_needsUpdate = true;
    else
        m_needsRecreate = true;
}

Result<Nothing> TextureBuffer::sync(gl::Device& device)
{
    if (!hasPixels())
        return Error("Texture has no pixels");
    if (!m_needsRecreate) {
        if (!m_needsUpdate)
            return {};
        if (m_texture.id == 0)
            return Error("Texture to update has no GPU texture");
        // A range covering every row skips this branch and takes the whole-texture update at the
        // end.
        if (m_changedFirst > 0 || m_changedEnd < pixels().size.height) {
            if (auto updated = device.updateTextureRows(m_texture, pixels(), m_changedFirst,
                                                        m_changedEnd - m_changedFirst);
                !updated)
                return updated.error();
            m_needsUpdate = false;
            return {};
        }
    } else {
        releaseGpu(device);
        // A mutable texture is made empty and filled by the update below.
        const ImageView shape{m_isMutable ? nullptr : pixels().data, pixels().size, pixels().format};
        auto made = device.makeTexture(shape, m_usage);
        // The recreate flag is still set on this return, so a later `sync` starts again from here.
        if (!made)
            return made.error();
        m_texture = made.value();
        if (!m_isMutable) {
            m_needsRecreate = m_needsUpdate = false;
            return {};
        }
    }
    if (auto updated = device.updateTexture(m_texture, pixels()); !updated)
        return updated.error();
    m_needsRecreate = m_needsUpdate = false;
    return {};
}

void TextureBuffer::releaseGpu(gl::Device& device)
{
    if (m_texture.id == 0)
        return;
    device.destroyTexture(m_texture);
    m_texture = {};
    m_needsRecreate = true;
}

void TextureBuffer::free(gl::Device& device)
{
    // `reset` overwrites the texture's id, so the GPU texture must be destroyed before it. It also
    // clears the recreate flag that `releaseGpu` raises.
    releaseGpu(device);
    reset(0);
}

} // namespace quarn::gfx
