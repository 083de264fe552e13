// The random-input benchmark's program only: when TOVLIN_STALL_LOG names a file, a thread posts a
// message to the message thread every 2 ms (the next once the last has run) and writes each one
// that waited 8 ms or longer as "<posted> <ran>" (CLOCK_MONOTONIC nanoseconds), so a step that held
// the message thread is known by when it began and ended.

#include "Clock.h"

#include <juce_events/juce_events.h>


#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

using tovlin::bench::monotonicNanoseconds;

class StallWatch {
public:
    explicit StallWatch(const char* path)
        : m_file(std::fopen(path, "w"))
    {
        if (m_file != nullptr)
            m_thread = std::thread([this] { watch(); });
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;
    ~StallWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_file != nullptr)
            std::fclose(m_file);
    }

private:
    void watch()
    {
        constexpr std::int64_t kReported = 8'000'000;
        while (!m_stop) {
            std::this_thread::sleep_for(2ms);
            auto ran = std::make_shared<std::atomic<std::int64_t>>(0);
            const std::int64_t posted = monotonicNanoseconds();
            if (juce::MessageManager::getInstanceWithoutCreating() == nullptr
                || !juce::MessageManager::callAsync([ran] { ran->store(monotonicNanoseconds()); }))
                continue;
            while (!m_stop && ran->load() == 0)
                std::this_thread::sleep_for(200us);
            const std::int64_t at = ran->load();
            if (at - posted >= kReported) {
                std::fprintf(m_file, "%lld %lld\n", static_cast<long long>(posted), static_cast<long long>(at));
                std::fflush(m_file);
            }
        }
    }

    std::FILE* m_file = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

const auto watch = [] {
    const char* path = std::getenv("TOVLIN_STALL_LOG");
    return path != nullptr ? std::make_unique<StallWatch>(path) : nullptr;
}();

} // namespace
