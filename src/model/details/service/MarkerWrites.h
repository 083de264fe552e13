#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velk::model::details::service {

/** The order of the version-marker writes the message thread hands to a writer thread: each
    write takes a number when it is posted and is marked done once on the disk (writes end in
    posting order). A worker that reads or changes markers waits for the writes posted before its
    job, so it never sees an older marker than the message thread has decided. Any thread. */
class MarkerWrites {
public:
    /** Numbers the next write. Message thread. */
    [[nodiscard]] std::uint64_t post()
    {
        const std::lock_guard lock(m_mutex);
        return ++m_posted;
    }

    /** The number of the last write posted (0 before the first). Any thread. */
    [[nodiscard]] std::uint64_t lastPosted() const
    {
        const std::lock_guard lock(m_mutex);
        return m_posted;
    }

    /** The write of that number, and every one before it, is done. Writer thread. */
    void done(std::uint64_t number)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = std::max(m_done, number);
        }
        m_changed.notify_all();
    }

    /** Blocks until the write of that number, and every one before it, is done. Any thread but
        the writer's; the writer must run every write it was given. */
    void waitFor(std::uint64_t number) const
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= number; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_posted = 0; // guarded by m_mutex
    std::uint64_t m_done = 0;   // guarded by m_mutex
};

} // namespace velk::model::details::service
