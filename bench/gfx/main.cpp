// Records a frame of 10,000 textured quads (one draw command each, as a user interface draws its
// elements) into the render context and replays it on an EGL surfaceless OpenGL context (Mesa
// llvmpipe, no display) into a 1280 x 720 framebuffer. Times, as medians over the rounds: the
// recording on the message thread, the replay of a new frame (queue work, upload of the geometry,
// the commands, the final blit; glFinish waits for the GPU), and the replay of the same frame
// again without a new one; then the replay of a new frame without quads, the fixed cost of a frame
// (the clear of the multisampled base layer, its resolve and the copy into the framebuffer). The
// processor time a new frame's replay takes on all threads of the process (llvmpipe's rasteriser
// threads included) shows how much of the machine's cores the replay keeps busy.

#include "gfx/GpuRenderContext.h"
#include "gfx/gl/OpenGlDevice.h"
#include "gfx/support/EglContext.h"
#include "gfx/support/Framebuffer.h"

#include "support/BenchSupport.h"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

using namespace tovlin::bench;
using namespace quarn::gfx;

namespace {

constexpr SizeI kFrameSize{1280, 720};
constexpr int kQuads = 10000;
constexpr int kColumns = 125; // 125 x 80 quads of 10 x 9 pixels cover the frame
constexpr int kWarmUpFrames = 3;
constexpr int kRounds = 21;

double milliseconds(std::chrono::steady_clock::duration duration)
{
    return seconds(duration) * 1000.0;
}

/** The processor time of all threads of the process, in milliseconds. */
double processCpuMilliseconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

} // namespace

int main()
{
    std::string failure;
    const auto egl = tovlin::test::EglContext::open(failure);
    if (!egl)
        fail("no OpenGL context: " + failure);
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    auto context = GpuRenderContext::create(gl::makeOpenGlDevice);
    if (auto initialized = context->initialize(); !initialized)
        fail(fmt::format("initialize failed: {}", initialized.error().message()));

    // A 64 x 64 texture; each quad shows one 8 x 8 tile of it.
    Image pixels({64, 64}, PixelFormat::kRgba8);
    for (std::size_t i = 0; i < pixels.bytes().size(); ++i)
        pixels.bytes()[i] = static_cast<std::uint8_t>(i * 7 + (i / 256) * 13);
    const auto texture = context->createTexture(pixels.view());
    if (!texture)
        fail("no texture");
    std::vector<Geometry> quads(kQuads);
    for (int i = 0; i < kQuads; ++i) {
        const float x = static_cast<float>(i % kColumns * 10);
        const float y = static_cast<float>(i / kColumns * 9);
        const float s = static_cast<float>(i % 8) / 8.0f;
        const float t = static_cast<float>(i / 8 % 8) / 8.0f;
        quads[i].appendQuad(x, y, s, t, x + 9, y + 8, s + 0.125f, t + 0.125f, {255, 255, 255, 255});
    }

    tovlin::test::Framebuffer framebuffer(kFrameSize);
    std::vector<double> recordTimes;
    std::vector<double> replayTimes;
    std::vector<double> repeatTimes;
    std::vector<double> replayCpuTimes;
    for (int round = 0; round < kWarmUpFrames + kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        context->beginFrame(kFrameSize, 1.0f);
        context->setClearColor({0.1f, 0.1f, 0.1f, 1.0f});
        for (const auto& quad : quads) {
            if (!context->drawGeometry(quad.view(), texture.value()))
                fail("a quad could not be recorded");
        }
        context->endFrame();
        const auto recorded = std::chrono::steady_clock::now();
        const double cpuBefore = processCpuMilliseconds();
        if (auto rendered = context->render(framebuffer.swapchain()); !rendered)
            fail(fmt::format("render failed: {}", rendered.error().message()));
        glFinish();
        const auto replayed = std::chrono::steady_clock::now();
        const double replayCpu = processCpuMilliseconds() - cpuBefore;
        if (!context->render(framebuffer.swapchain()))
            fail("the repeated render failed");
        glFinish();
        const auto repeated = std::chrono::steady_clock::now();
        if (round < kWarmUpFrames)
            continue;
        recordTimes.push_back(milliseconds(recorded - start));
        replayTimes.push_back(milliseconds(replayed - recorded));
        repeatTimes.push_back(milliseconds(repeated - replayed));
        replayCpuTimes.push_back(replayCpu);
    }
    const std::uint32_t commandCount = context->getFrameStats().commandCount;
    std::vector<double> emptyTimes;
    for (int round = 0; round < kWarmUpFrames + kRounds; ++round) {
        context->beginFrame(kFrameSize, 1.0f);
        context->setClearColor({0.1f, 0.1f, 0.1f, 1.0f});
        context->endFrame();
        const auto start = std::chrono::steady_clock::now();
        if (!context->render(framebuffer.swapchain()))
            fail("an empty frame could not be rendered");
        glFinish();
        if (round >= kWarmUpFrames)
            emptyTimes.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    context->shutdown();

    fmt::print("renderer: {}\n", renderer);
    fmt::print("frame: {} textured quads, {} draw commands, {} x {} pixels; medians of {} rounds\n", kQuads,
               commandCount, kFrameSize.width, kFrameSize.height, kRounds);
    fmt::print("record (message thread): {:.2f} ms\n", median(recordTimes));
    fmt::print("replay of the same frame again: {:.2f} ms\n", median(repeatTimes));
    fmt::print("processor time of a new frame's replay, all threads: {:.1f} ms on {} cores\n",
               median(replayCpuTimes), std::thread::hardware_concurrency());
    fmt::print("replay of a new frame without quads (clear, resolve, copy): {:.2f} ms\n", median(emptyTimes));
    fmt::print("gfx: {:.2f} ms (replay of a new frame of 10,000 textured quads on llvmpipe: queue work, upload, "
               "commands, blit; target at most 8 ms; lower is better)\n",
               median(replayTimes));
    return 0;
}
