// A binary of its own: it counts every allocation of the process to see what a texture slot keeps.
#include "gfx/ResourcePools.h"
#include "gfx/support/StubDevice.h"
#include "support/CountedAllocations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarn::gfx {
namespace {

TEST(GfxResourcePoolsMemory, ADestroyedTextureLeavesItsSlotNoPixelStorage)
{
    ResourcePools pools;
    tovlin::test::StubDevice device;
    // A glyph atlas page's size, then a thumbnail's: each made, used and destroyed in turn, as
    // the atlas is made anew after each new glyph and thumbnails come and go.
    const std::vector<SizeI> sizes = {{1024, 1024}, {356, 320}, {1024, 1024}, {16, 16}};
    const std::vector<std::uint8_t> pixels(1024 * 1024 * 4, 0);
    // One round first, so the pools' own lists have grown to what a round needs.
    const auto round = [&](SizeI size) {
        auto texture = pools.createTexture({pixels.data(), size, PixelFormat::kRgba8}, false);
        ASSERT_TRUE(texture.hasValue());
        pools.processQueues(device);
        pools.releaseTexture(texture.value());
        // The second replay after the release destroys the texture.
        pools.processQueues(device);
        pools.processQueues(device);
    };
    round({16, 16});
    const std::size_t before = tovlin::test::liveAllocatedBytes();
    for (const SizeI size : sizes)
        round(size);
    // Before, a freed slot kept the storage of the largest image it had held (4 MiB here).
    EXPECT_LT(tovlin::test::liveAllocatedBytes(), before + 64 * 1024);
}

} // namespace
} // namespace quarn::gfx
