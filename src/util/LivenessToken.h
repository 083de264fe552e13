#pragma once

#include <memory>

namespace velk::util {

/** A flag an object holds for its whole life and clears when it dies, so work it posted for later
    (deferred callbacks capturing `this`) can tell whether the object is still there. The owner
    keeps the token as a member; a posted function keeps a `LivenessToken::Watch` and returns at
    once when `isAlive()` is false.

    Thread: single-threaded (the thread that owns the object and runs its posted work). */
class LivenessToken {
public:
    /** A copyable view of the flag. */
    class Watch {
    public:
        [[nodiscard]] bool isAlive() const noexcept { return m_alive && *m_alive; }

    private:
        friend class LivenessToken;
        explicit Watch(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
        std::shared_ptr<const bool> m_alive;
    };

    LivenessToken() : m_alive(std::make_shared<bool>(true)) {}
    ~LivenessToken() { *m_alive = false; }
    LivenessToken(const LivenessToken&) = delete;
    LivenessToken& operator=(const LivenessToken&) = delete;

    [[nodiscard]] Watch watch() const { return Watch(m_alive); }

private:
    std::shared_ptr<bool> m_alive;
};

} // namespace velk::util
