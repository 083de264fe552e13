#include "gfx/support/EglContext.h"

#include <epoxy/egl.h>

#include <fmt/format.h>

namespace tovlin::test {

std::unique_ptr<EglContext> EglContext::open(std::string& error, int major, int minor)
{
    // The platform display needs no DISPLAY and no window system.
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint eglMajor = 0;
    EGLint eglMinor = 0;
    if (display == EGL_NO_DISPLAY || eglInitialize(display, &eglMajor, &eglMinor) != EGL_TRUE) {
        error = fmt::format("no EGL surfaceless display (0x{:04X})", eglGetError());
        return nullptr;
    }
    eglBindAPI(EGL_OPENGL_API);
    // Surfaceless configs offer pbuffers only; the default asks for windows.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (eglChooseConfig(display, configAttributes, &config, 1, &configCount) != EGL_TRUE || configCount == 0) {
        error = "no EGL config for desktop OpenGL";
        eglTerminate(display);
        return nullptr;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        major,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        minor,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT || eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
        error = fmt::format("no OpenGL {}.{} core context (0x{:04X})", major, minor, eglGetError());
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        eglTerminate(display);
        return nullptr;
    }
    return std::unique_ptr<EglContext>(new EglContext(display, context));
}

EglContext::~EglContext()
{
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_display, m_context);
    // The display stays initialised until the process ends: after a draw, terminating it makes
    // Mesa 22's llvmpipe lose two small allocations, which LeakSanitizer reports.
}

} // namespace tovlin::test
