/*
 * Keeps textures and filters in fixed pools of slots and carries their creation, update and
 * release over to the thread that has the device. The calls without a device change slots and
 * queue handles under m_mutex; processQueues later does the GPU work for them. Releases pass
 * through two lists, so an object outlives the first processQueues call after its release and is
 * destroyed in the next. Draws look objects up by handle and get nothing while the GPU side does
 * not exist.
 */
#include "gfx/ResourcePools.h"

#include "debug/Log.h"
#include "gfx/Errors.h"
#include "gfx/gl/Device.h"

namespace quarn::gfx {

ResourcePools::ResourcePools()
{
    m_textureUploads.reserve(128);
    m_textureReleases.reserve(128);
    m_textureDestructions.reserve(128);
    m_filterCreations.reserve(kFilterPoolSize);
    m_filterReleases.reserve(kFilterPoolSize);
    m_filterDestructions.reserve(kFilterPoolSize);
}

ResourcePools::~ResourcePools() = default;

TextureBuffer* ResourcePools::usedTexture(TextureHandle texture)
{
    // Handle n lives in slot n - 1, so 0 and values past the pool size must be ruled out before
    // the index is formed.
    if (texture == 0 || texture > kTexturePoolSize || !m_textures[texture - 1].isInUse())
        return nullptr;
    return &m_textures[texture - 1];
}

const TextureBuffer* ResourcePools::usedTexture(TextureHandle texture) const
{
    return const_cast<ResourcePools*>(this)->usedTexture(texture);
}

// Takes no lock, like the other lookup helpers; the caller holds m_mutex while it uses the slot.
Result<TextureBuffer*> ResourcePools::mutableTexture(TextureHandle texture)
{
    auto* slot = usedTexture(texture);
    if (slot == nullptr)
        return errors::kInvalidTexture;
    if (!slot->isMutable())
        return errors::kNotAMutableTexture;
    return slot;
}

ResourcePools::FilterSlot* ResourcePools::registeredFilter(FilterHandle filter)
{
    if (filter == 0 || filter > kFilterPoolSize)
        return nullptr;
    auto& slot = m_filters[filter - 1];
    if (!slot.filter || slot.filter->handle() == 0)
        return nullptr;
    return &slot;
}

// Both create calls go through here: a slot is taken, fill puts the pixels in and the upload is
// queued. fill runs at most once, and not at all when the pool is full, which is why
// createSharedTexture can move its image inside it.
template <typename Fill>
Result<TextureHandle> ResourcePools::makeTexture(Fill&& fill)
{
    const std::lock_guard lock(m_mutex);
    if (m_textureHandles.isFull())
        return errors::kTexturePoolExhausted;
    const std::uint32_t slot = m_textureHandles.allocate();
    const TextureHandle handle = slot + 1;
    m_textures[slot].reset(handle);
    fill(m_textures[slot]);
    m_textureUploads.push_back(handle);
    return handle;
}

Result<TextureHandle> ResourcePools::createTexture(const ImageView& image, bool isMutable)
{
    return makeTexture([&](TextureBuffer& slot) {
        slot.set(image, isMutable ? gl::Usage::kDynamic : gl::Usage::kImmutable);
    });
}

Result<TextureHandle> ResourcePools::createSharedTexture(std::shared_ptr<const Image> image)
{
    return makeTexture([&](TextureBuffer& slot) { slot.share(std::move(image)); });
}

Result<Nothing> ResourcePools::updateTexture(TextureHandle texture, const ImageView& image)
{
    const std::lock_guard lock(m_mutex);
    auto slot = mutableTexture(texture);
    if (!slot)
        return slot.error();
    slot.value()->set(image, gl::Usage::kDynamic);
    m_textureUploads.push_back(texture);
    return {};
}

Result<Nothing> ResourcePools::updateTextureRows(TextureHandle texture, const ImageView& image, int firstRow,
                                                 int rowCount)
{
    const std::lock_guard lock(m_mutex);
    auto slot = mutableTexture(texture);
    if (!slot)
        return slot.error();
    const ImageView& pixels = slot.value()->pixels();
    // Subtracting avoids the int overflow that firstRow + rowCount could hit. With a height of
    // 100, 10 rows from row 90 pass (90 > 90 is false), while 11 rows from there fail (90 > 89).
    if (image.empty() || image.size != pixels.size || image.format != pixels.format || firstRow < 0 ||
        rowCount < 0 || firstRow > image.size.height - rowCount)
        return errors::kFailedToUpdateTexture;
    if (rowCount == 0)
        return {};
    slot.value()->setRows(image, firstRow, rowCount);
    m_textureUploads.push_back(texture);
    return {};
}

void ResourcePools::releaseTexture(TextureHandle texture)
{
    if (texture == 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_textureReleases.push_back(texture);
}

SizeI ResourcePools::getTextureSize(TextureHandle texture) const
{
    const std::lock_guard lock(m_mutex);
    const auto* slot = usedTexture(texture);
    return slot != nullptr ? slot->pixels().size : SizeI{};
}

PixelFormat ResourcePools::getTextureFormat(TextureHandle texture) const
{
    const std::lock_guard lock(m_mutex);
    const auto* slot = usedTexture(texture);
    return slot != nullptr ? slot->pixels().format : PixelFormat::kNone;
}

Result<FilterHandle> ResourcePools::addFilter(std::unique_ptr<FilterContext> filter)
{
    if (!filter)
        return errors::kInvalidFilter;
    const std::lock_guard lock(m_mutex);
    if (m_filterHandles.isFull())
        return errors::kFilterPoolExhausted;
    const std::uint32_t slot = m_filterHandles.allocate();
    const FilterHandle handle = slot + 1;
    // Has to happen before the move below empties the pointer.
    filter->m_handle = handle;
    m_filters[slot] = {std::move(filter), false};
    m_filterCreations.push_back(handle);
    return handle;
}

void ResourcePools::releaseFilter(FilterHandle filter)
{
    const std::lock_guard lock(m_mutex);
    // Queued unchecked: processQueues skips a handle that registeredFilter does not find, 0
    // included.
    m_filterReleases.push_back(filter);
}

ResourcePools::QueueCounts ResourcePools::queueCounts() const
{
    // Fresh releases are not counted; they show up as destructions after the next processQueues
    // call.
    const std::lock_guard lock(m_mutex);
    return {static_cast<std::uint32_t>(m_filterCreations.size()),
            static_cast<std::uint32_t>(m_filterDestructions.size()),
            static_cast<std::uint32_t>(m_textureUploads.size()),
            static_cast<std::uint32_t>(m_textureDestructions.size())};
}

void ResourcePools::uploadTexture(TextureBuffer& slot, gl::Device& device)
{
    if (!slot.hasPixels()) {
        // Made without pixels and not given any yet: nothing to upload.
        debug::logFormatted<debug::kDebug>("Texture {} has no pixels yet; it is not uploaded", slot.handle());
        return;
    }
    if (auto synced = slot.sync(device); !synced) {
        const auto& pixels = slot.pixels();
        debug::logWarn("Texture {} ({} x {} {}) could not be uploaded; draws with it are skipped: {}", slot.handle(),
                       pixels.size.width, pixels.size.height, pixelFormatName(pixels.format), synced.error().message());
    }
}

void ResourcePools::createFilter(FilterSlot& slot, gl::Device& device)
{
    auto created = slot.filter->create(device);
    // After a failure the filter keeps its handle, but filterForDraw gives null for it. Its
    // creation is not queued again; restoreGpuObjects makes another attempt.
    slot.isCreated = created.hasValue();
    if (!created)
        debug::logError("Filter {} could not be created; draws with it are skipped: {}", slot.filter->handle(),
                        created.error().message());
}

// Destructions come before uploads and creations, so no GPU work is spent on an object this call
// is about to destroy. The lock is held throughout, so no create call can take a freed number
// before its slot is reset.
void ResourcePools::processQueues(gl::Device& device)
{
    const std::lock_guard lock(m_mutex);
    for (const TextureHandle texture : m_textureDestructions) {
        if (auto* slot = usedTexture(texture)) {
            m_textureHandles.release(texture - 1);
            slot->free(device);
        }
    }
    m_textureDestructions.clear();
    // The destruction list is empty here, so the swap moves the waiting releases into it and
    // leaves the release list empty. Texture 5, released before call 1, is only moved in call 1
    // and destroyed in call 2, so draws between the two can still find it.
    std::swap(m_textureDestructions, m_textureReleases);

    for (const TextureHandle texture : m_textureUploads) {
        if (auto* slot = usedTexture(texture))
            uploadTexture(*slot, device);
    }
    m_textureUploads.clear();

    for (const FilterHandle filter : m_filterDestructions) {
        // A filter queued twice in this list is released once: the first pass empties the slot and
        // the second finds nothing.
        if (auto* slot = registeredFilter(filter)) {
            m_filterHandles.release(filter - 1);
            slot->filter->release(device);
            slot->filter->m_handle = 0;
            *slot = {};
        }
    }
    m_filterDestructions.clear();
    std::swap(m_filterDestructions, m_filterReleases);

    for (const FilterHandle filter : m_filterCreations) {
        if (auto* slot = registeredFilter(filter))
            createFilter(*slot, device);
    }
    m_filterCreations.clear();
}

// Goes through the slots, not the queues, because handles processed earlier have already left the
// queues.
void ResourcePools::restoreGpuObjects(gl::Device& device)
{
    const std::lock_guard lock(m_mutex);
    for (auto& slot : m_textures) {
        if (slot.isInUse())
            uploadTexture(slot, device);
    }
    for (auto& slot : m_filters) {
        if (slot.filter && slot.filter->handle() != 0)
            createFilter(slot, device);
    }
}

// Drops only the GPU side. Slots, handles and queues stay as they are, which is what lets
// restoreGpuObjects rebuild everything under the same handles.
void ResourcePools::releaseGpuObjects(gl::Device& device)
{
    const std::lock_guard lock(m_mutex);
    for (auto& slot : m_textures) {
        if (slot.isInUse())
            slot.releaseGpu(device);
    }
    for (auto& slot : m_filters) {
        if (slot.filter && slot.filter->handle() != 0) {
            slot.filter->release(device);
            slot.isCreated = false;
        }
    }
}

std::optional<ResourcePools::DrawTexture> ResourcePools::textureForDraw(TextureHandle texture) const
{
    const std::lock_guard lock(m_mutex);
    const auto* slot = usedTexture(texture);
    // Id 0 means there is no GPU texture to draw with, for example before the first upload.
    if (slot == nullptr || slot->gpuTexture().id == 0)
        return std::nullopt;
    return DrawTexture{slot->gpuTexture(), slot->pixels().size, slot->pixels().format};
}

FilterContext* ResourcePools::filterForDraw(FilterHandle filter) const
{
    const std::lock_guard lock(m_mutex);
    auto* slot = const_cast<ResourcePools*>(this)->registeredFilter(filter);
    // The pointer is used after the lock is gone. releaseFilter only queues a handle; the slot is
    // emptied in processQueues, so the pointer must not be kept across that call.
    return slot != nullptr && slot->isCreated ? slot->filter.get() : nullptr;
}

} // namespace quarn::gfx
