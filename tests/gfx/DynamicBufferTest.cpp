// The staging buffers' bookkeeping, dynamic and immutable, against the stub device.

#include "gfx/DynamicBuffer.h"
#include "gfx/Errors.h"
#include "gfx/support/StubDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quarn::gfx {
namespace {

using SmallDynamic = StagingBuffer<Vertex, 100, 24>;
using SmallImmutable = StagingBuffer<Vertex, 100, 24, false>;

// The vertices keep their default values, because the tests look at offsets, counts and index
// values only. At 20 bytes a vertex and 4 an index, one triangle takes 60 and 12 bytes.
Geometry triangle()
{
    Geometry geometry;
    geometry.vertices.resize(3);
    geometry.indices = {0, 1, 2};
    return geometry;
}

TEST(GfxDynamicBuffer, AppendsAfterThePersistentPrefixUntilFullAndUploadsWhatIsUsed)
{
    tovlin::test::StubDevice device;
    SmallDynamic buffer;
    const auto shape = triangle();
    // A range reads as vertex byte offset, index byte offset, index count.
    EXPECT_EQ(buffer.appendStatic(shape.view()).value(), (BufferRange{0, 0, 3}));
    // 100 bytes hold five vertices, 24 bytes six indices.
    EXPECT_EQ(buffer.append(GeometryView{std::span(shape.vertices).first(2), {}}).value(), (BufferRange{60, 12, 0}));
    // The two vertices before this took bytes 60 to 100, so a third has no room. The refused
    // append moves nothing: the indices that follow still get {100, 12, 3}.
    EXPECT_EQ(buffer.append(GeometryView{std::span(shape.vertices).first(1), {}}).error(),
              errors::kVertexBufferExhausted);
    EXPECT_EQ(buffer.append(GeometryView{{}, shape.indices}).value(), (BufferRange{100, 12, 3}));
    EXPECT_EQ(buffer.append(GeometryView{{}, std::span(shape.indices).first(1)}).error(),
              errors::kIndexBufferExhausted);

    ASSERT_TRUE(buffer.create(device).hasValue());
    EXPECT_EQ(buffer.vertexBuffer().size, 100u);
    EXPECT_EQ(buffer.indexBuffer().size, 24u);
    ASSERT_TRUE(buffer.upload(device).hasValue());
    EXPECT_EQ(device.bufferUpdates, 2);
    // The upload drops what append added and keeps the static prefix: use falls from 100 and 24
    // bytes to 60 and 12.
    EXPECT_EQ(buffer.usedVertexBytes(), 60u);
    EXPECT_EQ(buffer.usedIndexBytes(), 12u);
    buffer.release(device);
    EXPECT_EQ(device.buffersMade, device.buffersDestroyed);
}

TEST(GfxDynamicBuffer, AnImmutableBufferIsMadeOnceFromItsPersistentBytes)
{
    tovlin::test::StubDevice device;
    SmallImmutable buffer;
    // Creation needs the data at once, so an empty buffer fails here, yet it can still be filled
    // and created afterwards.
    EXPECT_EQ(buffer.create(device).error(), Error("Failed to create immutable vertex buffer: no data"));
    const auto shape = triangle();
    EXPECT_EQ(buffer.append(shape.view()).error(), Error("Not a dynamic vertex buffer"));
    ASSERT_TRUE(buffer.appendStatic(shape.view()).hasValue());
    ASSERT_TRUE(buffer.create(device).hasValue());
    // Sized by the bytes appended, not by the capacity of 100 and 24 as the dynamic buffer is.
    EXPECT_EQ(buffer.vertexBuffer().size, 60u);
    EXPECT_EQ(buffer.indexBuffer().size, 12u);
    EXPECT_EQ(buffer.appendStatic(shape.view()).error(), Error("Can't append to already created immutable vertex buffer"));
    ASSERT_TRUE(buffer.upload(device).hasValue());
    EXPECT_EQ(device.bufferUpdates, 0);
    buffer.release(device);
}

TEST(GfxDynamicBuffer, GeometryAppendedToABatchCountsItsIndicesFromTheBatchsFirstVertex)
{
    tovlin::test::StubDevice device;
    StagingBuffer<Vertex, 200, 48> buffer;
    ASSERT_TRUE(buffer.create(device).hasValue());
    const auto shape = triangle();
    ASSERT_TRUE(buffer.append(GeometryView{std::span(shape.vertices).first(1), {}}).hasValue());
    EXPECT_EQ(buffer.append(shape.view()).value(), (BufferRange{20, 0, 3}));
    // The vertices land at byte 80, but the range keeps the batch's offset 20, so one draw from
    // there can cover both triangles. The indices rise by (80 - 20) / 20 = 3, giving 3, 4, 5; the
    // next call, at byte 140, gives 6, 7, 8.
    EXPECT_EQ(buffer.appendToBatch(shape.view(), 20).value(), (BufferRange{20, 12, 3}));
    EXPECT_EQ(buffer.appendToBatch(shape.view(), 20).value(), (BufferRange{20, 24, 3}));
    // A batch from the first vertex: the indices count from there.
    EXPECT_EQ(buffer.appendToBatch(GeometryView{{}, std::span(shape.indices).first(1)}, 0).value(),
              (BufferRange{0, 36, 1}));
    ASSERT_TRUE(buffer.upload(device).hasValue());
    // This relies on upload sending the indices after the vertices.
    std::vector<std::uint32_t> indices(device.lastBufferBytes.size() / 4);
    std::memcpy(indices.data(), device.lastBufferBytes.data(), device.lastBufferBytes.size());
    // The last index was 0; with 200 vertex bytes in use it became 200 / 20 = 10.
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10}));
    buffer.release(device);
}

} // namespace
} // namespace quarn::gfx
