#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::debug {

/** Keeps one kind of log line that outside events can repeat (a connection, a redirect) from
    flooding the log: the first occurrence is logged as it comes, later ones are counted, and at
    most one line per interval reports them, as the latest occurrence's text followed by
    " (and <n> more like it in the last <s> s)" when more than that one were held back.

    Occurrences are reported when one arrives after the interval has passed, or when the owner
    calls `flush` (at `nextReport()`, or when it stops); the destructor reports what is still held.
    Lines go through the log facade at the level given. One thread at a time (the owner's); the
    clock is injectable for tests. */
class RepeatedLineLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    /** The interval the program's limiters use. */
    static constexpr std::chrono::seconds kDefaultInterval{10};

    explicit RepeatedLineLimiter(int level, Clock::duration interval = kDefaultInterval, Now now = &Clock::now);
    /** Reports the occurrences still held back. */
    ~RepeatedLineLimiter();
    RepeatedLineLimiter(const RepeatedLineLimiter&) = delete;
    RepeatedLineLimiter& operator=(const RepeatedLineLimiter&) = delete;

    /** One occurrence with its text: logged now, or counted until the next report. */
    void add(std::string_view text);

    /** Reports the held-back occurrences when the interval since the last line has passed. */
    void flush();

    /** When held-back occurrences are due to be reported; empty when none are held. */
    [[nodiscard]] std::optional<Clock::time_point> nextReport() const;

    /** How many occurrences are held back now. */
    [[nodiscard]] std::uint64_t heldBack() const noexcept { return m_held; }

private:
    void report(Clock::time_point now);

    int m_level;
    Clock::duration m_interval;
    Now m_now;
    std::optional<Clock::time_point> m_lastLine;
    std::uint64_t m_held = 0;
    std::string m_latest;
};

} // namespace quarn::debug
