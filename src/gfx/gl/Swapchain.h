#pragma once

#include <cstdint>

namespace quarn::gfx::gl {

/** Where a frame is finally drawn: an OpenGL framebuffer of a size in device pixels. The window
    passes framebuffer 0 (the default framebuffer of its context); tests pass a framebuffer object
    of their own. */
struct Swapchain {
    int width = 0;
    int height = 0;
    std::uint32_t framebuffer = 0;
};

} // namespace quarn::gfx::gl
