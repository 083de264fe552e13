/*
 * Drives ResourcePools on a single thread against a stub device. Creating, updating and releasing
 * only queue work; processQueues plays the part of a frame's replay and carries it out, so tests
 * call it before they read the device's counters or look a handle up for drawing. A release needs
 * two such calls, because the frame that asked for it may still use the handle. Filters report
 * through a shared record, and a test logger catches what a failed upload or creation writes.
 */
#include "debug/Log.h"
#include "gfx/Errors.h"
#include "gfx/ResourcePools.h"
#include "gfx/support/StubDevice.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <tuple>

namespace quarn::gfx {
namespace {

using tovlin::test::StubDevice;

/** A filter that counts its calls (in a record it shares with the test, which may end before the
    pools do) and can be told to fail its creation. */
class CountingFilter final : public FilterContext {
public:
    // Releases and destruction are recorded apart because a filter can give up its GPU objects and
    // live on, as it does between releaseGpuObjects and restoreGpuObjects.
    struct Calls {
        int creates = 0;
        int releases = 0;
        bool destroyed = false;
    };

    explicit CountingFilter(std::shared_ptr<Calls> calls, bool failCreate = false)
        : m_calls(std::move(calls)), m_failCreate(failCreate)
    {
    }
    ~CountingFilter() override { m_calls->destroyed = true; }

    Result<Nothing> create(gl::Device&) override
    {
        // Counted before the failure is decided, so the record shows attempts and a retry of a
        // failing filter would be noticed.
        ++m_calls->creates;
        if (m_failCreate)
            return Error("Failed to create test shader");
        return {};
    }
    void release(gl::Device&) override { ++m_calls->releases; }
    // No pipeline is needed: these tests ask only whether filterForDraw hands the filter back, and
    // draw nothing with it.
    const PipelineSlot* getPipeline(std::uint8_t, std::uint8_t) const override { return nullptr; }
    void apply(gl::Device&, const Mat4&, const Color&, SizeI, float) override {}

private:
    std::shared_ptr<Calls> m_calls;
    bool m_failCreate;
};

class GfxResourcePools : public ::testing::Test {
protected:
    // Gives a view of zeroed pixels in the wanted shape. The buffer holds 64 pixels of 4 bytes, so
    // width times height must not exceed 64; the largest size used here, 16 by 2, needs 32.
    static ImageView rgba(SizeI size)
    {
        // Static, because the returned view carries only a pointer, which has to stay valid after
        // this function returns.
        static const std::array<std::uint8_t, 4 * 64> kPixels{};
        return {kPixels.data(), size, PixelFormat::kRgba8};
    }

    // A fixture member outlives the locals of the test body, so filters still held here write to
    // their records after the test's own pointers are gone.
    std::unique_ptr<ResourcePools> m_pools = std::make_unique<ResourcePools>();
    StubDevice m_device;
    tovlin::test::TestLogger m_log;
};

TEST_F(GfxResourcePools, TexturePoolHoldsItsSizeAndHandsAReleasedHandleBackTwoReplaysLater)
{
    std::set<TextureHandle> handles;
    for (std::uint32_t i = 0; i < kTexturePoolSize; ++i)
        handles.insert(m_pools->createTexture(rgba({1, 1}), false).value());
    // The set drops duplicates. A full count with a lowest handle of 1 and a highest of
    // kTexturePoolSize means that each number in between was given out exactly once.
    EXPECT_EQ(handles.size(), kTexturePoolSize);
    EXPECT_EQ(*handles.begin(), 1u);
    EXPECT_EQ(*handles.rbegin(), kTexturePoolSize);
    EXPECT_EQ(m_pools->createTexture(rgba({1, 1}), false).error(), errors::kTexturePoolExhausted);

    m_pools->releaseTexture(77);
    // This first replay uploads all the textures queued above, but only brings the release of 77
    // one step closer.
    m_pools->processQueues(m_device);
    // The frame that released it may still draw it (and draw it again).
    EXPECT_TRUE(m_pools->textureForDraw(77).has_value());
    EXPECT_EQ(m_pools->getTextureSize(77), (SizeI{1, 1}));
    // The slot still counts as taken while its texture may be drawn, so the pool remains full.
    EXPECT_FALSE(m_pools->createTexture(rgba({1, 1}), false).hasValue());

    m_pools->processQueues(m_device);
    EXPECT_FALSE(m_pools->textureForDraw(77).has_value());
    EXPECT_EQ(m_pools->getTextureSize(77), (SizeI{0, 0}));
    // With every other slot in use, 77 is the only handle the pool can give out.
    EXPECT_EQ(m_pools->createTexture(rgba({2, 2}), false).value(), 77u);
    EXPECT_EQ(m_device.texturesDestroyed, 1);

    // Handles just outside the range from 1 to kTexturePoolSize are answered with an empty size or
    // no format instead of an error.
    EXPECT_EQ(m_pools->getTextureSize(0), (SizeI{0, 0}));
    EXPECT_EQ(m_pools->getTextureSize(kTexturePoolSize + 1), (SizeI{0, 0}));
    EXPECT_EQ(m_pools->getTextureFormat(kTexturePoolSize + 1), PixelFormat::kNone);
}

TEST_F(GfxResourcePools, SameShapeUpdatesInPlaceAndANewSizeMakesTheTextureAnew)
{
    const auto handle = m_pools->createTexture(rgba({2, 2}), true).value();
    m_pools->processQueues(m_device);
    EXPECT_EQ(m_device.texturesMade, 1);
    EXPECT_EQ(m_device.texturesUpdated, 1); // made empty, then filled

    // The same size and format keep the device texture: the count made stays at 1 and only the
    // count of updates rises, from 1 to 2.
    ASSERT_TRUE(m_pools->updateTexture(handle, rgba({2, 2})).hasValue());
    m_pools->processQueues(m_device);
    EXPECT_EQ(m_device.texturesMade, 1);
    EXPECT_EQ(m_device.texturesUpdated, 2);

    // A width of 3 instead of 2 no longer fits the device texture. One replay makes the new one
    // and destroys the old, and the handle stays the same for its user.
    ASSERT_TRUE(m_pools->updateTexture(handle, rgba({3, 2})).hasValue());
    m_pools->processQueues(m_device);
    EXPECT_EQ(m_device.texturesMade, 2);
    EXPECT_EQ(m_device.texturesDestroyed, 1);
    EXPECT_EQ(m_pools->textureForDraw(handle)->size, (SizeI{3, 2}));

    const auto immutable = m_pools->createTexture(rgba({2, 2}), false).value();
    // The shape matches, so the refusal comes only from the texture having been created as
    // immutable.
    EXPECT_EQ(m_pools->updateTexture(immutable, rgba({2, 2})).error(), errors::kNotAMutableTexture);
    // The three cases are the handle for no texture, one past the end of the pool, and a slot
    // within range that holds nothing.
    for (const TextureHandle invalid : {0u, kTexturePoolSize + 1, immutable + 1})
        EXPECT_EQ(m_pools->updateTexture(invalid, rgba({2, 2})).error(), errors::kInvalidTexture) << invalid;
}

TEST_F(GfxResourcePools, RowUpdatesUploadOnlyTheRowsChangedSinceTheLastReplay)
{
    const auto handle = m_pools->createTexture(rgba({2, 8}), true).value();
    m_pools->processQueues(m_device);
    const int made = m_device.texturesMade;

    // The two requests are merged into one span from the lowest to the highest changed row: rows 5
    // and 6 together with row 2 give a start of 2 and a count of 5, so the untouched rows 3 and 4
    // are sent as well.
    ASSERT_TRUE(m_pools->updateTextureRows(handle, rgba({2, 8}), 5, 2).hasValue());
    ASSERT_TRUE(m_pools->updateTextureRows(handle, rgba({2, 8}), 2, 1).hasValue());
    m_pools->processQueues(m_device);
    EXPECT_EQ(m_device.texturesMade, made);
    EXPECT_EQ(m_device.lastRowsUpdated, std::make_pair(2, 5)); // rows 2 to 6, once

    // A whole update after a row update uploads everything; so does a texture made anew.
    const int updates = m_device.texturesUpdated;
    ASSERT_TRUE(m_pools->updateTextureRows(handle, rgba({2, 8}), 0, 1).hasValue());
    ASSERT_TRUE(m_pools->updateTexture(handle, rgba({2, 8})).hasValue());
    m_pools->processQueues(m_device);
    // Two requests lead to a single upload. The row record keeps its earlier value, which shows
    // that the upload did not go through the path for rows.
    EXPECT_EQ(m_device.texturesUpdated, updates + 1);
    EXPECT_EQ(m_device.lastRowsUpdated, std::make_pair(2, 5));

    const auto immutable = m_pools->createTexture(rgba({2, 8}), false).value();
    EXPECT_EQ(m_pools->updateTextureRows(immutable, rgba({2, 8}), 0, 1).error(), errors::kNotAMutableTexture);
    EXPECT_EQ(m_pools->updateTextureRows(0, rgba({2, 8}), 0, 1).error(), errors::kInvalidTexture);
    // Refused in turn: an image 7 rows high for a texture of 8, a start before the first row, rows
    // 7 and 8 where 7 is the last, and a negative count.
    for (const auto& [size, first, count] : {std::tuple{SizeI{2, 7}, 0, 1}, {SizeI{2, 8}, -1, 2}, {SizeI{2, 8}, 7, 2},
                                            {SizeI{2, 8}, 0, -1}})
        EXPECT_EQ(m_pools->updateTextureRows(handle, rgba(size), first, count).error(), errors::kFailedToUpdateTexture)
            << first << "+" << count;
}

TEST_F(GfxResourcePools, ASharedTextureIsMadeFromTheImagesOwnPixelsAndLetsGoOfThemWhenDestroyed)
{
    auto image = std::make_shared<const Image>(SizeI{3, 2}, PixelFormat::kRgba8);
    const auto handle = m_pools->createSharedTexture(image).value();
    // The pool holds its own share of the image, so the pixels stay alive without the caller.
    EXPECT_EQ(image.use_count(), 2);
    EXPECT_EQ(m_pools->getTextureSize(handle), (SizeI{3, 2}));
    m_pools->processQueues(m_device);
    EXPECT_EQ(m_device.lastMadePixels, image->view().data); // no copy
    EXPECT_EQ(m_pools->textureForDraw(handle)->texture.usage, gl::Usage::kImmutable);
    EXPECT_EQ(m_pools->updateTexture(handle, rgba({3, 2})).error(), errors::kNotAMutableTexture);

    // Made again from the same pixels after the GPU objects were lost.
    m_pools->releaseGpuObjects(m_device);
    // Cleared so that the check below can pass only if the restore makes the texture again.
    m_device.lastMadePixels = nullptr;
    m_pools->restoreGpuObjects(m_device);
    EXPECT_EQ(m_device.lastMadePixels, image->view().data);

    // A slot taken again after its destruction copies what it is given.
    m_pools->releaseTexture(handle);
    m_pools->processQueues(m_device);
    m_pools->processQueues(m_device);
    // Destruction at the second replay gives up the pool's share and leaves only the test's.
    EXPECT_EQ(image.use_count(), 1);
    const std::array<std::uint8_t, 4> pixel{1, 2, 3, 4};
    EXPECT_EQ(m_pools->createTexture({pixel.data(), {1, 1}, PixelFormat::kRgba8}, false).value(), handle);
    m_pools->processQueues(m_device);
    // A different address shows that the slot has dropped its shared mode: the device now reads
    // from the pool's copy, not from the caller's array.
    EXPECT_NE(m_device.lastMadePixels, pixel.data());
    EXPECT_EQ(m_pools->getTextureSize(handle), (SizeI{1, 1}));
}

TEST_F(GfxResourcePools, TextureThatFailsToUploadIsLoggedAndSkippedWhileTheRestGoesOn)
{
    // The limit of 8 makes the texture 16 pixels wide fail, while the 4 by 4 one fits.
    m_device.maxTextureSize = 8;
    const auto tooLarge = m_pools->createTexture(rgba({16, 2}), false).value();
    const auto fine = m_pools->createTexture(rgba({4, 4}), false).value();
    m_pools->processQueues(m_device);
    EXPECT_EQ(m_log.count(quarn::debug::kWarn, "could not be uploaded"), 1u);
    EXPECT_FALSE(m_pools->textureForDraw(tooLarge).has_value());
    EXPECT_TRUE(m_pools->textureForDraw(fine).has_value());
    // The failed upload leaves the queue too, so it is not tried and logged again at each replay.
    EXPECT_EQ(m_pools->queueCounts().texturesToUpload, 0u);

    // Later frames are not held up by it.
    const auto later = m_pools->createTexture(rgba({2, 2}), false).value();
    m_pools->processQueues(m_device);
    EXPECT_TRUE(m_pools->textureForDraw(later).has_value());
    // Still the one warning from the first replay.
    EXPECT_EQ(m_log.count(quarn::debug::kWarn), 1u);

    // A texture made without pixels waits, without a warning, until it gets some.
    const auto empty = m_pools->createTexture({nullptr, {4, 4}, PixelFormat::kR8}, true).value();
    m_pools->processQueues(m_device);
    EXPECT_FALSE(m_pools->textureForDraw(empty).has_value());
    EXPECT_EQ(m_log.count(quarn::debug::kWarn), 1u);
    // One byte for each pixel in this format, so 4 by 4 needs 16.
    const std::array<std::uint8_t, 16> coverage{};
    ASSERT_TRUE(m_pools->updateTexture(empty, {coverage.data(), {4, 4}, PixelFormat::kR8}).hasValue());
    m_pools->processQueues(m_device);
    EXPECT_TRUE(m_pools->textureForDraw(empty).has_value());
}

TEST_F(GfxResourcePools, FilterTableHoldsItsSizeAndDestroysWhatItRefuses)
{
    // One record more than the table has places, for the filter that is refused.
    std::array<std::shared_ptr<CountingFilter::Calls>, kFilterPoolSize + 1> calls;
    for (auto& record : calls)
        record = std::make_shared<CountingFilter::Calls>();
    for (std::uint32_t i = 0; i < kFilterPoolSize; ++i)
        EXPECT_EQ(m_pools->addFilter(std::make_unique<CountingFilter>(calls[i])).value(), i + 1);
    const auto refused = m_pools->addFilter(std::make_unique<CountingFilter>(calls[kFilterPoolSize]));
    EXPECT_EQ(refused.error(), errors::kFilterPoolExhausted);
    // addFilter takes ownership even when it refuses, so the filter is gone by the time the call
    // returns.
    EXPECT_TRUE(calls[kFilterPoolSize]->destroyed);
    EXPECT_EQ(m_pools->addFilter(nullptr).error(), errors::kInvalidFilter);

    // Neither the refused filter nor the null one has entered the queue.
    EXPECT_EQ(m_pools->queueCounts().filtersToCreate, kFilterPoolSize);
    m_pools->processQueues(m_device);
    EXPECT_EQ(calls[0]->creates, 1);
    EXPECT_NE(m_pools->filterForDraw(kFilterPoolSize), nullptr);
    EXPECT_EQ(m_pools->filterForDraw(0), nullptr);
    EXPECT_EQ(m_pools->filterForDraw(kFilterPoolSize + 1), nullptr);
}

TEST_F(GfxResourcePools, FilterThatFailsToCreateIsLoggedAndSkippedWhileTheRestGoesOn)
{
    auto failing = std::make_shared<CountingFilter::Calls>();
    auto working = std::make_shared<CountingFilter::Calls>();
    const auto bad = m_pools->addFilter(std::make_unique<CountingFilter>(failing, true)).value();
    const auto good = m_pools->addFilter(std::make_unique<CountingFilter>(working)).value();
    m_pools->processQueues(m_device);
    // The filter's own error text must reach the log, since addFilter has long since succeeded and
    // the caller gets no other word of the failure.
    EXPECT_EQ(m_log.count(quarn::debug::kError, "Failed to create test shader"), 1u);
    EXPECT_EQ(m_pools->filterForDraw(bad), nullptr);
    EXPECT_NE(m_pools->filterForDraw(good), nullptr);

    auto later = std::make_shared<CountingFilter::Calls>();
    const auto next = m_pools->addFilter(std::make_unique<CountingFilter>(later)).value();
    m_pools->processQueues(m_device);
    EXPECT_NE(m_pools->filterForDraw(next), nullptr);
    EXPECT_EQ(failing->creates, 1); // not tried again every frame
}

TEST_F(GfxResourcePools, ReleasedFilterIsDestroyedAtTheSecondReplay)
{
    auto calls = std::make_shared<CountingFilter::Calls>();
    const auto handle = m_pools->addFilter(std::make_unique<CountingFilter>(calls)).value();
    m_pools->processQueues(m_device);
    m_pools->releaseFilter(handle);
    m_pools->processQueues(m_device);
    // After one replay the filter can still be drawn with, and its destruction is still waiting in
    // the queue.
    EXPECT_NE(m_pools->filterForDraw(handle), nullptr);
    EXPECT_EQ(m_pools->queueCounts().filtersToDestroy, 1u);
    m_pools->processQueues(m_device);
    // By the second replay the filter has been told to release its GPU objects and has then been
    // destroyed, which frees its handle for the next one.
    EXPECT_EQ(calls->releases, 1);
    EXPECT_TRUE(calls->destroyed);
    EXPECT_EQ(m_pools->filterForDraw(handle), nullptr);
    auto again = std::make_shared<CountingFilter::Calls>();
    EXPECT_EQ(m_pools->addFilter(std::make_unique<CountingFilter>(again)).value(), handle);
}

TEST_F(GfxResourcePools, ReleasedGpuObjectsAreMadeAgainOnRestore)
{
    auto calls = std::make_shared<CountingFilter::Calls>();
    const auto filter = m_pools->addFilter(std::make_unique<CountingFilter>(calls)).value();
    const auto immutable = m_pools->createTexture(rgba({2, 2}), false).value();
    const auto dynamic = m_pools->createTexture(rgba({2, 2}), true).value();
    m_pools->processQueues(m_device);

    // Only the device's side goes. Handles, sizes and the filter object remain, but lookups for
    // drawing find nothing until the restore.
    m_pools->releaseGpuObjects(m_device);
    EXPECT_EQ(m_device.liveTextures(), 0);
    EXPECT_EQ(calls->releases, 1);
    EXPECT_FALSE(m_pools->textureForDraw(immutable).has_value());
    EXPECT_EQ(m_pools->filterForDraw(filter), nullptr);
    EXPECT_EQ(m_pools->getTextureSize(dynamic), (SizeI{2, 2}));

    // The pools rebuild from what they kept, without new requests from the caller: both textures
    // are live again and the same filter is created a second time.
    m_pools->restoreGpuObjects(m_device);
    EXPECT_EQ(m_device.liveTextures(), 2);
    EXPECT_TRUE(m_pools->textureForDraw(immutable).has_value());
    EXPECT_TRUE(m_pools->textureForDraw(dynamic).has_value());
    EXPECT_EQ(calls->creates, 2);
    EXPECT_NE(m_pools->filterForDraw(filter), nullptr);
}

} // namespace
} // namespace quarn::gfx
