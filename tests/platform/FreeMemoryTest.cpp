#include "platform/FreeMemory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

/** Frees 20,000 small chunks between others that stay, and says how many bytes of freed chunks
    the allocator keeps apart for a later merge. */
std::size_t bytesKeptApartAfterSmallFrees()
{
    std::vector<std::unique_ptr<char[]>> freed;
    std::vector<std::unique_ptr<char[]>> kept;
    for (int i = 0; i < 20'000; ++i) {
        freed.push_back(std::make_unique<char[]>(40));
        kept.push_back(std::make_unique<char[]>(40));
    }
    freed.clear();
    return ::mallinfo2().fsmblks;
}

TEST(PlatformFreeMemoryTest, MergingAtOnceLeavesNoFreedChunkForALaterAllocation)
{
    if (bytesKeptApartAfterSmallFrees() == 0)
        GTEST_SKIP() << "the allocator keeps no freed chunks apart (a sanitizer's allocator)";
    velk::platform::mergeFreedChunksAtOnce();
    EXPECT_EQ(bytesKeptApartAfterSmallFrees(), 0u);
}

} // namespace
