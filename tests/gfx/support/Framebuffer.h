#pragma once

#include "gfx/Image.h"
#include "gfx/gl/Swapchain.h"

#include <cstdint>

namespace tovlin::test {

/** An RGBA8 texture behind a framebuffer object: the swapchain a test renders into, read back
    top row first. Needs the current OpenGL context for its lifetime. */
class Framebuffer {
public:
    explicit Framebuffer(quarn::gfx::SizeI size);
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    ~Framebuffer();

    [[nodiscard]] quarn::gfx::gl::Swapchain swapchain() const noexcept
    {
        return {m_size.width, m_size.height, m_framebuffer};
    }

    [[nodiscard]] quarn::gfx::Image read() const;

private:
    quarn::gfx::SizeI m_size;
    std::uint32_t m_texture = 0;
    std::uint32_t m_framebuffer = 0;
};

} // namespace tovlin::test
