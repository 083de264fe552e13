/*
 * Collects geometry in two fixed memory areas and moves it to a vertex and an index buffer on the
 * GPU. The append methods check the buffer's kind and end in copy, which writes after the used
 * bytes and advances the two used counts; upload sends everything up to those counts and then
 * drops them back to the persistent ones. An immutable buffer takes the other route: appendStatic
 * has to fill it before create, which hands over the data at once.
 */
#include "gfx/DynamicBuffer.h"

#include "debug/Log.h"
#include "gfx/Errors.h"
#include "gfx/gl/Device.h"

#include <cstring>

namespace quarn::gfx {

DynamicBuffer::DynamicBuffer(std::span<std::byte> vertexArea, std::span<std::byte> indexArea, std::uint32_t vertexSize,
                             bool isDynamic) noexcept
    : m_isDynamic(isDynamic), m_vertexSize(vertexSize), m_vertexArea(vertexArea), m_indexArea(indexArea)
{
}

Result<BufferRange> DynamicBuffer::append(const GeometryView& geometry)
{
    // A mismatch is only logged and the call goes on; the test for a dynamic buffer is what
    // refuses the copy.
    QUARN_CHECK(m_vertexSize == sizeof(Vertex));
    if (!m_isDynamic)
        return Error("Not a dynamic vertex buffer");
    return copy(std::as_bytes(geometry.vertices), geometry.indices);
}

Result<BufferRange> DynamicBuffer::append(const GeometryView3D& geometry)
{
    QUARN_CHECK(m_vertexSize == sizeof(Vertex3D));
    if (!m_isDynamic)
        return Error("Not a dynamic vertex buffer");
    return copy(std::as_bytes(geometry.vertices), geometry.indices);
}

Result<BufferRange> DynamicBuffer::appendToBatch(const GeometryView& geometry, std::uint32_t batchVertexOffset)
{
    QUARN_CHECK(m_vertexSize == sizeof(Vertex));
    if (!m_isDynamic)
        return Error("Not a dynamic vertex buffer");
    return copyToBatch(std::as_bytes(geometry.vertices), geometry.indices, batchVertexOffset);
}

Result<BufferRange> DynamicBuffer::appendToBatch(const GeometryView3D& geometry, std::uint32_t batchVertexOffset)
{
    QUARN_CHECK(m_vertexSize == sizeof(Vertex3D));
    if (!m_isDynamic)
        return Error("Not a dynamic vertex buffer");
    return copyToBatch(std::as_bytes(geometry.vertices), geometry.indices, batchVertexOffset);
}

// Incoming indices count from the geometry's own first vertex, so each is raised by the number of
// vertices already in the batch. With 20-byte vertices, a batch starting at byte 40 and 100 bytes
// used, the bias is 3 and index 0 is stored as 3.
Result<BufferRange> DynamicBuffer::copyToBatch(std::span<const std::byte> vertices,
                                               std::span<const std::uint32_t> indices, std::uint32_t batchVertexOffset)
{
    QUARN_CHECK(batchVertexOffset <= m_usedVertexBytes && (m_usedVertexBytes - batchVertexOffset) % m_vertexSize == 0);
    // The check above does not stop execution, so an offset past the used bytes, or not a whole
    // number of vertices before them, is handled here: the geometry is stored unbiased and its
    // range starts at its own first vertex.
    if (batchVertexOffset > m_usedVertexBytes || (m_usedVertexBytes - batchVertexOffset) % m_vertexSize != 0)
        return copy(vertices, indices);
    auto range = copy(vertices, indices, (m_usedVertexBytes - batchVertexOffset) / m_vertexSize);
    // Only the vertex offset moves back to the batch start; the index offset still points at the
    // indices just written.
    if (range)
        range.value().vertexOffset = batchVertexOffset;
    return range;
}

Result<BufferRange> DynamicBuffer::appendStatic(const GeometryView& geometry)
{
    QUARN_CHECK(m_vertexSize == sizeof(Vertex));
    if (!m_isDynamic && m_vertexBuffer.id != 0)
        return Error("Can't append to already created immutable vertex buffer");
    const std::uint32_t persistentVertexBytes = m_persistentVertexBytes;
    const std::uint32_t persistentIndexBytes = m_persistentIndexBytes;
    auto range = copy(std::as_bytes(geometry.vertices), geometry.indices);
    if (!range)
        return range;
    // The persistent counts move only after a successful copy, so a failed one leaves the prefix
    // as it was.
    m_persistentVertexBytes = m_usedVertexBytes;
    m_persistentIndexBytes = m_usedIndexBytes;
    return BufferRange{persistentVertexBytes, persistentIndexBytes, range.value().indexCount};
}

Result<BufferRange> DynamicBuffer::copy(std::span<const std::byte> vertices, std::span<const std::uint32_t> indices,
                                        std::uint32_t indexBias)
{
    const std::size_t indexBytes = indices.size_bytes();
    // Comparing with the room left, rather than adding to the used count, cannot overflow. Both
    // areas are tested before the first write, so a full index area does not leave vertices behind
    // without indices.
    if (vertices.size() > m_vertexArea.size() - m_usedVertexBytes)
        return errors::kVertexBufferExhausted;
    if (indexBytes > m_indexArea.size() - m_usedIndexBytes)
        return errors::kIndexBufferExhausted;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!vertices.empty())
        std::memcpy(m_vertexArea.data() + m_usedVertexBytes, vertices.data(), vertices.size());
    if (indexBias != 0) {
        // The area's bytes carry no alignment guarantee of their own.
        std::byte* out = m_indexArea.data() + m_usedIndexBytes;
        for (const std::uint32_t index : indices) {
            const std::uint32_t biased = index + indexBias;
            std::memcpy(out, &biased, sizeof biased);
            out += sizeof biased;
        }
    } else if (!indices.empty()) {
        std::memcpy(m_indexArea.data() + m_usedIndexBytes, indices.data(), indexBytes);
    }
    // Taken before the counts advance, so it marks where this copy begins. Offsets are in bytes
    // but the count is in indices: three indices written at byte 12 give offset 12 and count 3,
    // and the next copy starts at byte 24.
    const BufferRange range{m_usedVertexBytes, m_usedIndexBytes, static_cast<std::uint32_t>(indices.size())};
    m_usedVertexBytes += static_cast<std::uint32_t>(vertices.size());
    m_usedIndexBytes += static_cast<std::uint32_t>(indexBytes);
    return range;
}

void DynamicBuffer::resetToPersistent() noexcept
{
    // Only the counts change; the bytes beyond them stay in place until later geometry overwrites
    // them.
    m_usedVertexBytes = m_persistentVertexBytes;
    m_usedIndexBytes = m_persistentIndexBytes;
}

Result<Nothing> DynamicBuffer::create(gl::Device& device)
{
    release(device);
    std::uint32_t vertexBytes = vertexCapacity();
    std::uint32_t indexBytes = indexCapacity();
    std::span<const std::uint8_t> vertexData;
    std::span<const std::uint8_t> indexData;
    const gl::Usage usage = m_isDynamic ? gl::Usage::kStream : gl::Usage::kImmutable;
    // An immutable buffer must get its contents when it is made, so it needs both vertices and
    // indices by now and is sized to exactly those bytes. A dynamic one is made at full capacity
    // with empty data spans and is filled by upload.
    if (!m_isDynamic) {
        if (m_persistentVertexBytes == 0 || m_persistentIndexBytes == 0)
            return Error("Failed to create immutable vertex buffer: no data");
        if (m_persistentVertexBytes > vertexBytes)
            return Error("Failed to create immutable vertex buffer: too large");
        if (m_persistentIndexBytes > indexBytes)
            return Error("Failed to create immutable index buffer: too large");
        vertexBytes = m_persistentVertexBytes;
        indexBytes = m_persistentIndexBytes;
        vertexData = {reinterpret_cast<const std::uint8_t*>(m_vertexArea.data()), vertexBytes};
        indexData = {reinterpret_cast<const std::uint8_t*>(m_indexArea.data()), indexBytes};
    }
    auto vertexBuffer = device.makeBuffer(gl::BufferType::kVertex, vertexBytes, usage, vertexData);
    if (!vertexBuffer)
        return Error("Failed to create vertex buffer");
    // Stored before the index buffer is attempted, so that release, or the next create, can still
    // destroy it if that attempt fails.
    m_vertexBuffer = vertexBuffer.value();
    auto indexBuffer = device.makeBuffer(gl::BufferType::kIndex, indexBytes, usage, indexData);
    if (!indexBuffer)
        return Error("Failed to create index buffer");
    m_indexBuffer = indexBuffer.value();
    return {};
}

Result<Nothing> DynamicBuffer::upload(gl::Device& device)
{
    if (!m_isDynamic || m_usedVertexBytes == 0 || m_usedIndexBytes == 0)
        return {};
    const auto* vertices = reinterpret_cast<const std::uint8_t*>(m_vertexArea.data());
    const auto* indices = reinterpret_cast<const std::uint8_t*>(m_indexArea.data());
    // Each upload starts at the beginning of the area, so the persistent prefix is sent again with
    // the frame's data and the byte offsets in the ranges handed out match the GPU buffer.
    auto uploaded = device.updateBuffer(m_vertexBuffer, {vertices, m_usedVertexBytes});
    if (uploaded)
        uploaded = device.updateBuffer(m_indexBuffer, {indices, m_usedIndexBytes});
    // Runs after a failed upload too, so that frame's geometry is dropped rather than carried into
    // the next one; the error is still returned.
    resetToPersistent();
    return uploaded;
}

void DynamicBuffer::release(gl::Device& device)
{
    device.destroyBuffer(m_vertexBuffer);
    device.destroyBuffer(m_indexBuffer);
    // Clearing the handles keeps a later release from passing the destroyed buffers again. The
    // staged bytes and counts are untouched, so create can rebuild an immutable buffer from them.
    m_vertexBuffer = {};
    m_indexBuffer = {};
}

} // namespace quarn::gfx
