#pragma once

#include "concurrency/TaskQueueThread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace velk::model::details::service {

/** The order of the version-marker writes handed to the one writer thread that makes them all
    (a marker is read, changed and written back: two threads doing that to one folder would undo
    each other). Each write takes a number as it is handed over and is marked done once on the
    disk (writes end in posting order). A worker that reads markers waits for the writes posted
    before its job, so it never sees an older marker than the message thread has decided; one that
    changes a marker hands the change to the writer and waits for it. Any thread. */
class MarkerWrites : public std::enable_shared_from_this<MarkerWrites> {
public:
    /** Numbers the write and queues it on the writer, in one step: the writer runs the writes in
        the order of their numbers, whichever threads hand them over. The number. Any thread but
        the writer's; the object must be owned by a std::shared_ptr. */
    std::uint64_t post(concurrency::TaskQueueThread& writer, std::function<void()> write)
    {
        const std::lock_guard lock(m_mutex);
        const auto number = ++m_posted;
        writer.post([self = shared_from_this(), write = std::move(write), number] {
            write();
            self->done(number);
        });
        return number;
    }

    /** Hands the write to the writer and blocks until it is on the disk, with every write handed
        over before it. Any thread but the writer's. */
    void run(concurrency::TaskQueueThread& writer, std::function<void()> write)
    {
        waitFor(post(writer, std::move(write)));
    }

    /** The number of the last write posted (0 before the first). Any thread. */
    [[nodiscard]] std::uint64_t lastPosted() const
    {
        const std::lock_guard lock(m_mutex);
        return m_posted;
    }

    /** Blocks until the write of that number, and every one before it, is done. Any thread but
        the writer's; the writer must run every write it was given. */
    void waitFor(std::uint64_t number) const
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= number; });
    }

private:
    /** The write of that number, and every one before it, is done. Writer thread. */
    void done(std::uint64_t number)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = std::max(m_done, number);
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_posted = 0; // guarded by m_mutex
    std::uint64_t m_done = 0;   // guarded by m_mutex
};

} // namespace velk::model::details::service
