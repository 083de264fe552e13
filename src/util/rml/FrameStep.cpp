#include "util/rml/FrameStep.h"

#include <algorithm>

namespace velk::util::rml {

namespace {
constexpr double kIdleFramePeriod = 0.2;
}

FrameStep::FrameStep(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

void FrameStep::step(FrameTarget& target, int width, int height, double scale)
{
    if (!target.isReady())
        return;
    const double delay = target.nextUpdateDelay();
    m_countdown = std::min(m_countdown, delay);
    if (m_countdown <= 0) {
        // A frame is drawn only when the picture may have changed, asked for or not: input that
        // moves nothing (a wheel at the end of a list) draws nothing. An element drawing state of
        // its own (the caret) says when it changes.
        const int w = static_cast<int>(width * scale);
        const int h = static_cast<int>(height * scale);
        target.resize(w, h, static_cast<float>(scale));
        target.update();
        m_countdown += kIdleFramePeriod;
        if (target.runUpdateCallbacks())
            target.update();
        if (target.needsRender()) {
            target.render(w, h);
            target.repaint();
        }
    }
    const auto now = m_clock();
    m_countdown -= std::chrono::duration<double>(now - m_lastTick).count();
    if (m_countdown < -kIdleFramePeriod)
        m_countdown = 0;
    m_lastTick = now;
}

} // namespace velk::util::rml
