// Built with ThreadSanitizer: the message thread's texture and filter requests against the
// OpenGL thread's queue work and draw lookups.

#include "gfx/ResourcePools.h"
#include "gfx/support/StubDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace quarn::gfx {
namespace {

class NullFilter final : public FilterContext {
public:
    Result<Nothing> create(gl::Device&) override { return {}; }
    void release(gl::Device&) override {}
    const PipelineSlot* getPipeline(std::uint8_t, std::uint8_t) const override { return nullptr; }
    void apply(gl::Device&, const Mat4&, const Color&, SizeI, float) override {}
};

TEST(GfxResourcePoolsThreads, RequestsOfTheMessageThreadMeetTheQueueWorkOfTheOpenGlThread)
{
    auto pools = std::make_unique<ResourcePools>();
    tovlin::test::StubDevice device;
    std::atomic<bool> isDone = false;
    std::thread openGlThread([&] {
        while (!isDone.load()) {
            pools->processQueues(device);
            for (TextureHandle texture = 1; texture <= 4; ++texture)
                (void)pools->textureForDraw(texture);
            (void)pools->filterForDraw(1);
        }
    });

    const std::array<std::uint8_t, 16> first{};
    const std::array<std::uint8_t, 16> second{1, 2, 3, 4};
    // Enough rounds for unguarded accesses to meet; a pool that fills while the other thread lags
    // refuses, which is fine here.
    int created = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto texture = pools->createTexture({first.data(), {2, 2}, PixelFormat::kRgba8}, true);
        if (!texture)
            continue;
        ++created;
        EXPECT_TRUE(pools->updateTexture(texture.value(), {second.data(), {2, 2}, PixelFormat::kRgba8}).hasValue());
        EXPECT_EQ(pools->getTextureSize(texture.value()), (SizeI{2, 2}));
        pools->releaseTexture(texture.value());
        if (i % 8 == 0) {
            const auto filter = pools->addFilter(std::make_unique<NullFilter>());
            if (filter)
                pools->releaseFilter(filter.value());
        }
        (void)pools->queueCounts();
    }
    isDone = true;
    openGlThread.join();

    // Two more replays carry out the last releases.
    pools->processQueues(device);
    pools->processQueues(device);
    EXPECT_GT(created, 0);
    EXPECT_EQ(device.liveTextures(), 0);
    const auto counts = pools->queueCounts();
    EXPECT_EQ(counts.texturesToUpload + counts.texturesToDestroy, 0u);
    EXPECT_EQ(counts.filtersToCreate + counts.filtersToDestroy, 0u);
}

} // namespace
} // namespace quarn::gfx
