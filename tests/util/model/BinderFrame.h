#pragma once

#include "util/model/BinderFixture.h"

#include "gfx/GpuRenderContext.h"
#include "gfx/support/Framebuffer.h"

#include <Rml/Context.h>

#include <gtest/gtest.h>

namespace tovlin::test {

/** Draws the fixture's context at `size` through the controller's render context and reads the
    frame back. The fixture must draw (made with a GPU context). Message thread. */
inline quarn::gfx::Image drawFrame(BinderFixture& fixture, quarn::gfx::SizeI size)
{
    auto* gpu = fixture.controller->getRenderContext();
    gpu->beginFrame(size, 1.0f);
    EXPECT_TRUE(fixture.engine->GetContext().Render());
    gpu->endFrame();
    Framebuffer framebuffer(size);
    auto rendered = static_cast<quarn::gfx::GpuRenderContext*>(gpu)->render(framebuffer.swapchain());
    EXPECT_TRUE(rendered.hasValue());
    return framebuffer.read();
}

} // namespace tovlin::test
