/*
 * Creates an RGBA8 texture, makes it the colour attachment of a framebuffer object, and copies
 * what was drawn there into an Image. The constructor allocates the texture storage before
 * attaching it, and read binds the framebuffer only for reading. Both leave binding 0 behind, not
 * the binding they found.
 */
#include "gfx/support/Framebuffer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <vector>

namespace tovlin::test {

using quarn::gfx::Image;
using quarn::gfx::PixelFormat;

Framebuffer::Framebuffer(quarn::gfx::SizeI size) : m_size(size)
{
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width, size.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Framebuffer::~Framebuffer()
{
    glDeleteFramebuffers(1, &m_framebuffer);
    glDeleteTextures(1, &m_texture);
}

Image Framebuffer::read() const
{
    Image image(m_size, PixelFormat::kRgba8);
    std::vector<std::uint8_t> bottomUp(image.bytes().size());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
    // With alignment 1 the rows arrive without padding, so rowBytes is the exact stride below. The
    // setting stays in the context afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_size.width, m_size.height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const auto rowBytes = static_cast<std::size_t>(m_size.width) * 4;
    // OpenGL delivers the bottom row first. With a height of 3, row 0 is copied from source row 2.
    for (int row = 0; row < m_size.height; ++row)
        std::copy_n(bottomUp.data() + static_cast<std::size_t>(m_size.height - 1 - row) * rowBytes, rowBytes,
                    image.bytes().data() + static_cast<std::size_t>(row) * rowBytes);
    return image;
}

} // namespace tovlin::test
