/*
 * Counts an occurrence and keeps its text before deciding whether to log, so an immediate line and
 * a later summary go through the same report step. Once add returns with something held, an
 * earlier line has set the last-line time, which is why flush and nextReport read that time
 * without testing it.
 */
#include "debug/RepeatedLineLimiter.h"

#include "debug/Log.h"

#include <fmt/format.h>

#include <utility>

namespace quarn::debug {

RepeatedLineLimiter::RepeatedLineLimiter(int level, Clock::duration interval, Now now)
    : m_level(level), m_interval(interval), m_now(std::move(now))
{}

RepeatedLineLimiter::~RepeatedLineLimiter()
{
    if (m_held > 0)
        report(m_now());
}

void RepeatedLineLimiter::add(std::string_view text)
{
    const auto now = m_now();
    ++m_held;
    m_latest.assign(text);
    if (!m_lastLine || now - *m_lastLine >= m_interval)
        report(now);
}

void RepeatedLineLimiter::flush()
{
    if (m_held == 0)
        return;
    const auto now = m_now();
    if (now - *m_lastLine >= m_interval)
        report(now);
}

std::optional<RepeatedLineLimiter::Clock::time_point> RepeatedLineLimiter::nextReport() const
{
    if (m_held == 0)
        return std::nullopt;
    return *m_lastLine + m_interval;
}

void RepeatedLineLimiter::report(Clock::time_point now)
{
    if (m_held == 1 || !m_lastLine) {
        log(m_level, m_latest);
    } else {
        const std::chrono::duration<double> since = now - *m_lastLine;
        // The latest occurrence is the text itself, so four held ones read as "and 3 more".
        log(m_level, fmt::format("{} (and {} more like it in the last {:.1f} s)", m_latest, m_held - 1, since.count()));
    }
    m_held = 0;
    m_latest.clear();
    m_lastLine = now;
}

} // namespace quarn::debug
