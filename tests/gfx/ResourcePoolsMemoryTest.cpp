// A binary of its own: it counts every allocation of the process to see what a texture slot keeps.
#include "gfx/ResourcePools.h"
#include "gfx/support/StubDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<std::size_t> g_liveBytes{0};

// Each block carries its size in front, aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* countedAllocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    g_liveBytes.fetch_add(size);
    return block + kHeader;
}

void countedFree(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    g_liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void operator delete(void* pointer) noexcept { countedFree(pointer); }
void operator delete[](void* pointer) noexcept { countedFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { countedFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { countedFree(pointer); }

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
    const std::size_t before = g_liveBytes.load();
    for (const SizeI size : sizes)
        round(size);
    // Before, a freed slot kept the storage of the largest image it had held (4 MiB here).
    EXPECT_LT(g_liveBytes.load(), before + 64 * 1024);
}

} // namespace
} // namespace quarn::gfx
