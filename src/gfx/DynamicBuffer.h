#pragma once

#include "gfx/Geometry.h"
#include "gfx/RenderCommand.h"
#include "gfx/Result.h"
#include "gfx/Scene.h"
#include "gfx/gl/Resources.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn::gfx {

namespace gl {
class Device;
}

/** A staging vertex and index buffer: geometry is copied into two fixed areas on the message
    thread (`append`) and uploaded whole, once a frame, into the two GPU buffers on the OpenGL
    thread (`upload`). A persistent prefix (`appendStatic`) survives the reset after each upload
    and each new frame. The areas belong to the derived `StagingBuffer`, so the buffer needs no
    allocation of its own.

    A dynamic buffer streams its used bytes every frame; an immutable one is made once from its
    persistent bytes and cannot grow after that. */
class DynamicBuffer {
public:
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    /** Copies the geometry after the used bytes. Fails with "Not a dynamic vertex buffer",
        "Vertex buffer exhausted" or "Index buffer exhausted" (nothing is copied then). Message
        thread, inside a frame. */
    Result<BufferRange> append(const GeometryView& geometry);
    Result<BufferRange> append(const GeometryView3D& geometry);

    /** As `append`, but the geometry continues a batch whose first vertex lies at
        `batchVertexOffset` (at or before the used vertex bytes): its indices are stored relative
        to that vertex, and so is the range returned, which a draw of the whole batch can read
        together with the ranges before it. Message thread, inside a frame. */
    Result<BufferRange> appendToBatch(const GeometryView& geometry, std::uint32_t batchVertexOffset);
    Result<BufferRange> appendToBatch(const GeometryView3D& geometry, std::uint32_t batchVertexOffset);

    /** Copies the geometry into the persistent prefix; fails with "Can't append to already
        created immutable vertex buffer" once an immutable buffer is on the GPU, or with the
        exhaustion texts. */
    Result<BufferRange> appendStatic(const GeometryView& geometry);

    /** Forgets everything after the persistent prefix. */
    void resetToPersistent() noexcept;

    /** Makes the two GPU buffers, destroying existing ones first: a dynamic buffer of the full
        capacities with stream usage, an immutable one of its persistent bytes. OpenGL thread. */
    Result<Nothing> create(gl::Device& device);

    /** A dynamic buffer with vertices and indices in use: uploads the used bytes of both areas,
        then resets to the persistent prefix. OpenGL thread. */
    Result<Nothing> upload(gl::Device& device);

    /** Destroys the GPU buffers. OpenGL thread. */
    void release(gl::Device& device);

    [[nodiscard]] const gl::Buffer& vertexBuffer() const noexcept { return m_vertexBuffer; }
    [[nodiscard]] const gl::Buffer& indexBuffer() const noexcept { return m_indexBuffer; }
    [[nodiscard]] bool isDynamic() const noexcept { return m_isDynamic; }
    [[nodiscard]] std::uint32_t usedVertexBytes() const noexcept { return m_usedVertexBytes; }
    [[nodiscard]] std::uint32_t usedIndexBytes() const noexcept { return m_usedIndexBytes; }
    [[nodiscard]] std::uint32_t vertexCapacity() const noexcept { return static_cast<std::uint32_t>(m_vertexArea.size()); }
    [[nodiscard]] std::uint32_t indexCapacity() const noexcept { return static_cast<std::uint32_t>(m_indexArea.size()); }

protected:
    DynamicBuffer(std::span<std::byte> vertexArea, std::span<std::byte> indexArea, std::uint32_t vertexSize,
                  bool isDynamic) noexcept;
    ~DynamicBuffer() = default;

private:
    /** Copies after the used bytes; each index is stored plus `indexBias`. */
    Result<BufferRange> copy(std::span<const std::byte> vertices, std::span<const std::uint32_t> indices,
                             std::uint32_t indexBias = 0);
    Result<BufferRange> copyToBatch(std::span<const std::byte> vertices, std::span<const std::uint32_t> indices,
                                    std::uint32_t batchVertexOffset);

    // GPU buffers: OpenGL thread only.
    gl::Buffer m_vertexBuffer;
    gl::Buffer m_indexBuffer;
    bool m_isDynamic;
    std::uint32_t m_vertexSize;
    // The message thread writes these while recording; the OpenGL thread uploads and resets
    // them under the frame mutex while the frame waits for it.
    std::uint32_t m_usedVertexBytes = 0;
    std::uint32_t m_usedIndexBytes = 0;
    std::uint32_t m_persistentVertexBytes = 0;
    std::uint32_t m_persistentIndexBytes = 0;
    std::span<std::byte> m_vertexArea;
    std::span<std::byte> m_indexArea;
};

namespace detail {

/** The areas of a `StagingBuffer`, a base so that they exist before the `DynamicBuffer` that
    points at them. Left uninitialised: only written bytes are read. */
template<std::size_t VertexBytes, std::size_t IndexBytes>
struct StagingAreas {
    std::array<std::byte, VertexBytes> vertexArea;
    std::array<std::byte, IndexBytes> indexArea;
};

} // namespace detail

/** A buffer of `VertexType` records with its areas inside the object. */
template<typename VertexType, std::size_t VertexBytes, std::size_t IndexBytes, bool IsDynamic = true>
class StagingBuffer final : private detail::StagingAreas<VertexBytes, IndexBytes>, public DynamicBuffer {
    static_assert(IndexBytes % 4 == 0 && VertexBytes <= 0xFFFFFFFFu &&
                  IndexBytes <= 0xFFFFFFFFu);

public:
    StagingBuffer() noexcept : DynamicBuffer(this->vertexArea, this->indexArea, sizeof(VertexType), IsDynamic) {}
};

/** The 2D staging buffer: 8 MiB of vertices, 4 MiB of 32-bit indices. */
using StagingBuffer2D = StagingBuffer<Vertex, 8388608, 4194304>;
/** The 3D staging buffer: 65,536 vertices, 196,608 indices a frame. */
using StagingBuffer3D = StagingBuffer<Vertex3D, 65536 * sizeof(Vertex3D), 196608 * 4>;

} // namespace quarn::gfx
