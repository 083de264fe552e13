#pragma once

#include "gfx/GpuRenderContext.h"
#include "gfx/gl/OpenGlDevice.h"
#include "gfx/support/EglContext.h"
#include "gfx/support/Framebuffer.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tovlin::test {

/** A fixture with a render context initialised on an EGL surfaceless OpenGL context (one for the
    test suite), whose frames are replayed into a framebuffer of the test and read back. */
class GlRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_egl = EglContext::open(s_failure); }
    static void TearDownTestSuite() { s_egl.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_egl) << "no OpenGL context: " << s_failure;
        m_context = quarn::gfx::GpuRenderContext::create(quarn::gfx::gl::makeOpenGlDevice);
        auto initialized = m_context->initialize();
        ASSERT_TRUE(initialized.hasValue()) << initialized.error().message();
    }

    void TearDown() override
    {
        if (m_context)
            m_context->shutdown();
    }

    quarn::gfx::GpuRenderContext& context() { return *m_context; }

    /** Replays into a swapchain of the size (device pixels) and reads it. */
    quarn::gfx::Image render(quarn::gfx::SizeI size)
    {
        Framebuffer framebuffer(size);
        auto rendered = context().render(framebuffer.swapchain());
        EXPECT_TRUE(rendered.hasValue()) << rendered.error().message();
        return framebuffer.read();
    }

    quarn::gfx::Image endAndRender(quarn::gfx::SizeI size)
    {
        context().endFrame();
        return render(size);
    }

    inline static std::unique_ptr<EglContext> s_egl;
    inline static std::string s_failure;
    TestLogger m_log;
    std::unique_ptr<quarn::gfx::GpuRenderContext> m_context;
};

} // namespace tovlin::test
