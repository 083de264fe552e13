#pragma once

#include <memory>
#include <string>

namespace tovlin::test {

/** An OpenGL core context (4.1 unless asked for another version) on an EGL surfaceless display
    (Mesa; no window system), current on the creating thread for its lifetime. The display itself
    stays open for the process. */
class EglContext {
public:
    /** The context, or null with the reason in `error`. */
    static std::unique_ptr<EglContext> open(std::string& error, int major = 4, int minor = 1);

    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;
    ~EglContext();

private:
    EglContext(void* display, void* context) : m_display(display), m_context(context) {}

    void* m_display;
    void* m_context;
};

} // namespace tovlin::test
