#pragma once

// Frames of the host component read back on the OpenGL thread.

#include "gfx/RenderContext.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tovlin::test {

/** The last frame read back on the OpenGL thread (RGBA, bottom row first). */
struct FrameCapture {
    void read(int width, int height)
    {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        juce::gl::glPixelStorei(juce::gl::GL_PACK_ALIGNMENT, 1);
        juce::gl::glReadPixels(0, 0, width, height, juce::gl::GL_RGBA, juce::gl::GL_UNSIGNED_BYTE, rgba.data());
        {
            const std::scoped_lock lock(mutex);
            ++frames;
            this->width = width;
            this->height = height;
            pixels = std::move(rgba);
        }
        frameRead.notify_all();
    }

    /** Blocks (running no message) until `count` frames have been read back in all. */
    bool waitForFrames(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return frameRead.wait_for(lock, timeout, [&] { return frames >= count; });
    }

    /** Whether the last frame holds more than one colour. */
    bool lastFrameHasDetail()
    {
        const std::scoped_lock lock(mutex);
        if (pixels.size() < 8)
            return false;
        for (std::size_t i = 4; i < pixels.size(); i += 4)
            if (!std::equal(pixels.begin(), pixels.begin() + 4, pixels.begin() + static_cast<std::ptrdiff_t>(i)))
                return true;
        return false;
    }

    juce::Image image()
    {
        const std::scoped_lock lock(mutex);
        juce::Image result(juce::Image::ARGB, width, height, true);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = pixels.data() + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
                result.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2], p[3]));
            }
        return result;
    }

    /** The host's render context, for the frames recorded (message thread only). */
    quarn::gfx::RenderContext* renderContext = nullptr;
    std::mutex mutex;
    std::condition_variable frameRead;
    /** Counted on the OpenGL thread, read on the message thread without the mutex. */
    std::atomic<int> frames = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

} // namespace tovlin::test
