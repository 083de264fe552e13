/*
 * Creates the render context on OpenGL by handing it the device factory.
 */
#include "gfx/GpuRenderContext.h"
#include "gfx/gl/OpenGlDevice.h"

namespace quarn::gfx {

std::unique_ptr<RenderContext> makeGpuRenderContext()
{
    return GpuRenderContext::create(gl::makeOpenGlDevice);
}

} // namespace quarn::gfx
