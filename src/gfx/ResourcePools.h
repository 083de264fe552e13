#pragma once

#include "gfx/FilterContext.h"
#include "gfx/Handles.h"
#include "gfx/Image.h"
#include "gfx/Result.h"
#include "gfx/TextureBuffer.h"
#include "gfx/detail/HandlePool.h"
#include "gfx/gl/Resources.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn::gfx {

namespace gl {
class Device;
}

/** The render context's textures and filters in fixed pools addressed by handles. The message
    thread creates, updates and releases them at any time; the GPU objects behind them are made,
    changed and destroyed only on the OpenGL thread, by the queue work of the next replay that
    takes over a frame (`processQueues`). Releases take effect one such replay later than other
    requests, so the frame in which something is released still draws with it.

    One mutex guards the slots and the queues. The OpenGL thread may hold the frame mutex while it
    takes it; the message thread must never call in here while holding the frame mutex. A
    texture that cannot be uploaded or a filter that cannot be created is logged and left out:
    draws that name it are skipped, and the rest of the work goes on. */
class ResourcePools {
public:
    /** What the queues hold, for the frame statistics. */
    struct QueueCounts {
        std::uint32_t filtersToCreate = 0;
        std::uint32_t filtersToDestroy = 0;
        std::uint32_t texturesToUpload = 0;
        std::uint32_t texturesToDestroy = 0;
    };

    /** A texture as a draw binds it: its GPU texture and the size and format of its pixels. */
    struct DrawTexture {
        gl::Texture texture;
        SizeI size;
        PixelFormat format = PixelFormat::kNone;
    };

    ResourcePools();
    ResourcePools(const ResourcePools&) = delete;
    ResourcePools& operator=(const ResourcePools&) = delete;
    /** Destroys the filter objects; no GPU work (`releaseGpuObjects` must have run). */
    ~ResourcePools();

    // Message thread.

    /** Takes a slot and queues the upload of a copy of the pixels. "Texture pool exhausted" with
        all slots in use. A view without pixels makes a texture that gets its first GPU texture
        once `updateTexture` gives it pixels. */
    Result<TextureHandle> createTexture(const ImageView& image, bool isMutable);
    /** As `createTexture` for an immutable texture, whose pixels are the image's own, not a copy;
        the image must not change while the texture lives. */
    Result<TextureHandle> createSharedTexture(std::shared_ptr<const Image> image);
    /** Stores new pixels and queues their upload. "Invalid texture" for a handle not in use, "Not
        a mutable texture" for a texture created immutable. */
    Result<Nothing> updateTexture(TextureHandle texture, const ImageView& image);
    /** Stores the rows [firstRow, firstRow + rowCount) of the image and queues their upload. As
        `updateTexture`, and "Failed to update texture" when the image has not the texture's size
        and format or the rows lie outside it. */
    Result<Nothing> updateTextureRows(TextureHandle texture, const ImageView& image, int firstRow, int rowCount);
    /** Queues the release; 0 is ignored, handles not in use are ignored when the queue is
        worked through. */
    void releaseTexture(TextureHandle texture);
    /** Size and format of the texture's pixels; (0, 0) and `kNone` for a handle not in use. */
    [[nodiscard]] SizeI getTextureSize(TextureHandle texture) const;
    [[nodiscard]] PixelFormat getTextureFormat(TextureHandle texture) const;

    /** Takes ownership, gives the filter its handle and queues its creation. "Filter pool
        exhausted" with all slots in use and "Invalid filter" for null; the filter is destroyed
        then. */
    Result<FilterHandle> addFilter(std::unique_ptr<FilterContext> filter);
    /** Queues the release; handles not registered are ignored when the queue is worked through. */
    void releaseFilter(FilterHandle filter);

    /** Any thread. */
    [[nodiscard]] QueueCounts queueCounts() const;

    // OpenGL thread.

    /** The queue work of a replay that takes over a frame, in order: destroy the textures
        released before the previous such replay and queue this frame's releases for the next
        one; upload the queued textures; the same pair of steps for filters; create the
        registered filters. Failures are logged and dropped. */
    void processQueues(gl::Device& device);

    /** Makes the GPU objects of every texture and filter in use again (after `releaseGpuObjects`,
        when the GPU resources are made anew); failures are logged and dropped. */
    void restoreGpuObjects(gl::Device& device);

    /** Destroys every texture's GPU texture and releases every filter; slots, pixels, filters
        and queues stay. */
    void releaseGpuObjects(gl::Device& device);

    /** What a draw binds for the texture, or nothing when the handle is not in use or has no GPU
        texture (the draw is skipped). Copied under the mutex. */
    [[nodiscard]] std::optional<DrawTexture> textureForDraw(TextureHandle texture) const;

    /** The filter a draw uses, or null when the handle names no registered filter or its
        creation failed. The object stays valid until a later `processQueues` destroys it, on
        this same thread. */
    [[nodiscard]] FilterContext* filterForDraw(FilterHandle filter) const;

private:
    struct FilterSlot {
        std::unique_ptr<FilterContext> filter;
        bool isCreated = false;
    };

    /** Takes a slot, lets `fill` give it pixels and queues its upload. */
    template <typename Fill>
    Result<TextureHandle> makeTexture(Fill&& fill);
    TextureBuffer* usedTexture(TextureHandle texture);
    const TextureBuffer* usedTexture(TextureHandle texture) const;
    /** The slot of a mutable texture in use; "Invalid texture" or "Not a mutable texture". */
    Result<TextureBuffer*> mutableTexture(TextureHandle texture);
    FilterSlot* registeredFilter(FilterHandle filter);
    void uploadTexture(TextureBuffer& slot, gl::Device& device);
    void createFilter(FilterSlot& slot, gl::Device& device);

    mutable std::mutex m_mutex;
    // Everything below is guarded by m_mutex.
    std::array<TextureBuffer, kTexturePoolSize> m_textures;
    detail::HandlePool<kTexturePoolSize> m_textureHandles;
    std::array<FilterSlot, kFilterPoolSize> m_filters;
    detail::HandlePool<kFilterPoolSize> m_filterHandles;
    std::vector<TextureHandle> m_textureUploads;
    std::vector<TextureHandle> m_textureReleases;
    std::vector<TextureHandle> m_textureDestructions;
    std::vector<FilterHandle> m_filterCreations;
    std::vector<FilterHandle> m_filterReleases;
    std::vector<FilterHandle> m_filterDestructions;
};

} // namespace quarn::gfx
