#pragma once

#include <chrono>
#include <functional>

namespace velk::util::rml {

/** What one frame step drives: the engine context and the render context of the host. */
class FrameTarget {
public:
    virtual ~FrameTarget() = default;
    /** Both contexts exist and the render context is set up on the GPU. */
    [[nodiscard]] virtual bool isReady() const = 0;
    /** The engine's next-update delay in seconds (infinity when idle). */
    [[nodiscard]] virtual double nextUpdateDelay() const = 0;
    /** The engine context's size in pixels and its dp ratio. */
    virtual void resize(int width, int height, float dpRatio) = 0;
    virtual void update() = 0;
    /** Whether the engine's picture may differ from the last recorded frame. */
    [[nodiscard]] virtual bool needsRender() const = 0;
    /** The controller context's update callbacks; true asks for a second update. */
    virtual bool runUpdateCallbacks() = 0;
    /** Records one frame of the engine of that size. */
    virtual void render(int width, int height) = 0;
    /** Has the window draw the recorded frame. */
    virtual void repaint() = 0;
};

/** The host's frame step, called on each vertical blank (and at once on a resize): the engine
    updates when its next-update delay has run out, at the latest about 0.2 s after the previous
    frame; a long pause builds up no backlog. A step renders and repaints only when the engine's
    picture may have changed, whether the engine asked for the step or not: an idle window, and
    input that changes nothing, draw nothing.

    Thread: the message thread. */
class FrameStep {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /** `clock` is "now" (empty: the steady clock). */
    explicit FrameStep(Clock clock = {});

    /** One step for a host of `width` x `height` logical pixels at display `scale`. */
    void step(FrameTarget& target, int width, int height, double scale);

    [[nodiscard]] double countdown() const { return m_countdown; }
    [[nodiscard]] std::chrono::steady_clock::time_point lastTick() const { return m_lastTick; }

private:
    Clock m_clock;
    std::chrono::steady_clock::time_point m_lastTick{};
    double m_countdown = 0;
};

} // namespace velk::util::rml
