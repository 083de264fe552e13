// Built with ThreadSanitizer: the message thread records frames (and changes state, textures
// and layers between them) while the OpenGL thread takes them over and replays them, against
// the stub device.

#include "gfx/GpuRenderContext.h"
#include "gfx/support/StubDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quarn::gfx {
namespace {

TEST(GfxRenderContextThreads, FramesRecordedOnTheMessageThreadMeetTheReplaysOfTheOpenGlThread)
{
    auto context = GpuRenderContext::create(
        []() -> Result<std::unique_ptr<gl::Device>> { return std::unique_ptr<gl::Device>(new tovlin::test::StubDevice); });
    std::promise<bool> initialized;
    std::atomic<bool> isDone = false;
    std::atomic<int> failedRenders = 0;
    std::thread openGlThread([&] {
        initialized.set_value(context->initialize().hasValue());
        while (!isDone.load()) {
            if (!context->render({}))
                ++failedRenders;
        }
        // The last frame, then the release of everything.
        if (!context->render({}))
            ++failedRenders;
        context->shutdown();
    });
    ASSERT_TRUE(initialized.get_future().get());

    Geometry square;
    square.appendRect({1, 1}, {20, 20}, {255, 255, 255, 255});
    const std::array<std::uint8_t, 16> pixels{};
    for (int frame = 0; frame < 3000; ++frame) {
        // Between frames: what the user interface may do at any time.
        context->setClearColor({0, 0, static_cast<float>(frame % 2), 1});
        context->setProjection(Mat4::identity());
        (void)context->setLayer(2);
        (void)context->getViewport();
        (void)context->getPixelRatio();
        const auto texture = context->createTexture({pixels.data(), {2, 2}, PixelFormat::kRgba8}, true);

        context->beginFrame({64 + frame % 3, 48}, 1.0f);
        context->pushState();
        (void)context->setClipMask(square.view(), frame % 2 == 0);
        (void)context->drawGeometry(square.view(), texture ? texture.value() : 0);
        (void)context->pushLayer();
        (void)context->drawGeometry(square.view(), 0);
        (void)context->popLayer();
        context->drawLayer(2);
        context->popState();
        context->endFrame();

        (void)context->getFrameStats();
        context->popState();
        if (texture) {
            (void)context->updateTexture(texture.value(), {pixels.data(), {2, 2}, PixelFormat::kRgba8});
            context->releaseTexture(texture.value());
        }
    }
    isDone = true;
    openGlThread.join();
    EXPECT_EQ(failedRenders.load(), 0);
    EXPECT_FALSE(context->isInitialized());
}

} // namespace
} // namespace quarn::gfx
