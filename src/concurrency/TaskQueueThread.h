#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velk::concurrency {

/** One worker thread that runs posted jobs one at a time, strictly in posting order.

    Thread: post from any thread, also from a job of this queue (the new job runs after every
    job already queued). Destruction drops the jobs that wait and blocks until a running job has
    returned; it must not run from a job of this queue. Jobs must not throw. */
class TaskQueueThread {
public:
    using Job = std::function<void()>;

    TaskQueueThread();
    ~TaskQueueThread();
    TaskQueueThread(const TaskQueueThread&) = delete;
    TaskQueueThread& operator=(const TaskQueueThread&) = delete;
    TaskQueueThread(TaskQueueThread&&) = delete;
    TaskQueueThread& operator=(TaskQueueThread&&) = delete;

    /** Queues the job; returns at once. */
    void post(Job job);

private:
    void run();

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stop = false;     // guarded by m_mutex
    std::deque<Job> m_tasks; // guarded by m_mutex; oldest first
};

} // namespace velk::concurrency
