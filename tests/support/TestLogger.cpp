#include "support/TestLogger.h"

#include "debug/Log.h"

namespace tovlin::test {

TestLogger::TestLogger() : m_logger(std::make_shared<quarn::debug::Logger>())
{
    m_logger->debug = [this](std::string_view text) { record(quarn::debug::kDebug, text); };
    m_logger->info = [this](std::string_view text) { record(quarn::debug::kInfo, text); };
    m_logger->warning = [this](std::string_view text) { record(quarn::debug::kWarn, text); };
    m_logger->error = [this](std::string_view text) { record(quarn::debug::kError, text); };
    m_logger->critical = [this](std::string_view text) { record(quarn::debug::kCritical, text); };
    quarn::debug::addLogger(m_logger);
}

TestLogger::~TestLogger()
{
    quarn::debug::removeLogger(m_logger);
}

void TestLogger::record(int level, std::string_view text)
{
    const std::lock_guard lock(m_mutex);
    m_lines.push_back({level, std::string(text)});
    m_logged.notify_all();
}

std::vector<TestLogger::Line> TestLogger::lines() const
{
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

std::size_t TestLogger::count(int level, const std::string& fragment) const
{
    const std::lock_guard lock(m_mutex);
    std::size_t result = 0;
    for (const auto& line : m_lines) {
        if (line.level == level && line.text.find(fragment) != std::string::npos)
            ++result;
    }
    return result;
}

bool TestLogger::contains(const std::string& fragment) const
{
    const std::lock_guard lock(m_mutex);
    return containsLocked(fragment);
}

bool TestLogger::containsLocked(const std::string& fragment) const
{
    for (const auto& line : m_lines) {
        if (line.text.find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

bool TestLogger::waitFor(const std::string& fragment, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_logged.wait_for(lock, timeout, [&] { return containsLocked(fragment); });
}

void TestLogger::clear()
{
    const std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace tovlin::test
