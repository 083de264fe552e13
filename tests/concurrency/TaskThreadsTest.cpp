#include "concurrency/TaskPriorityQueueThread.h"
#include "concurrency/TaskQueueThread.h"

#include "support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using velk::concurrency::TaskPriorityQueueThread;
using velk::concurrency::TaskQueueThread;
using namespace std::chrono_literals;

using tovlin::test::Gate;

namespace {


/** Records task names from any thread. */
class Journal {
public:
    void add(std::string name)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(name));
    }

    std::vector<std::string> entries()
    {
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

/** Counts its destructions, to see tasks destroyed unrun. */
struct DestructionCounter {
    std::shared_ptr<std::atomic<int>> count;
    ~DestructionCounter()
    {
        if (count)
            ++*count;
    }
};

} // namespace

TEST(TaskPriorityQueueThreadTest, RunsHighestPriorityFirstAndEqualPrioritiesInPostingOrder)
{
    Journal journal;
    Gate gate;
    std::promise<void> done;
    {
        TaskPriorityQueueThread thread;
        std::promise<void> started;
        thread.post({1}, [&] {
            started.set_value();
            gate.wait();
        });
        started.get_future().wait();
        thread.post({5}, [&] { journal.add("5"); });
        thread.post({9}, [&] { journal.add("9a"); });
        thread.post({9}, [&] { journal.add("9b"); });
        thread.post({1}, [&] { journal.add("1"); });
        thread.post({-1}, [&] { journal.add("-1"); });
        thread.post({0}, [&] { journal.add("0"); });
        thread.post({-1}, [&] { done.set_value(); });
        gate.open();
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"9a", "9b", "5", "1", "0", "-1"}));
}

TEST(TaskPriorityQueueThreadTest, DestructionFinishesTheRunningTaskAndDropsTheWaitingOnes)
{
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> ran = 0;
    Gate gate;
    std::promise<void> started;
    auto thread = std::make_unique<TaskPriorityQueueThread>();
    thread->post({1}, [&] {
        started.set_value();
        gate.wait();
        std::this_thread::sleep_for(50ms);
        ++ran;
    });
    started.get_future().wait();
    for (int i = 0; i < 3; ++i)
        thread->post({5}, [&ran, counter = DestructionCounter{destroyed}] { ++ran; });
    const int before = destroyed->load();
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.open();
    });
    thread.reset();
    opener.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_GE(*destroyed - before, 3);
}

TEST(TaskPriorityQueueThreadTest, PostingWakesAnIdleWorkerAtOnce)
{
    TaskPriorityQueueThread thread;
    std::this_thread::sleep_for(50ms); // the worker is waiting now
    std::promise<std::chrono::steady_clock::time_point> ran;
    const auto posted = std::chrono::steady_clock::now();
    thread.post({0}, [&] { ran.set_value(std::chrono::steady_clock::now()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_LT(future.get() - posted, 1s);
}

TEST(TaskQueueThreadTest, RunsJobsFromSeveralThreadsInGlobalPostingOrder)
{
    Journal journal;
    Gate gate;
    std::promise<void> done;
    {
        TaskQueueThread queue;
        // Three threads post A, B, C in that global order (serialised by the test).
        std::vector<std::thread> posters;
        std::promise<void> aPosted;
        std::promise<void> bPosted;
        auto aFuture = aPosted.get_future();
        auto bFuture = bPosted.get_future();
        posters.emplace_back([&] {
            queue.post([&] {
                gate.wait();
                journal.add("A");
                queue.post([&] { journal.add("D"); }); // after every job already queued
            });
            aPosted.set_value();
        });
        posters.emplace_back([&] {
            aFuture.wait();
            queue.post([&] { journal.add("B"); });
            bPosted.set_value();
        });
        posters.emplace_back([&] {
            bFuture.wait();
            queue.post([&] { journal.add("C"); });
        });
        for (auto& poster : posters)
            poster.join();
        queue.post([&] { journal.add("E"); }); // queued before A posts D
        queue.post([&] { queue.post([&] { done.set_value(); }); });
        gate.open();
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"A", "B", "C", "E", "D"}));
}

TEST(TaskQueueThreadTest, DestructionFinishesTheRunningJobAndDropsTheWaitingOnes)
{
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> ran = 0;
    std::promise<void> started;
    auto queue = std::make_unique<TaskQueueThread>();
    queue->post([&] {
        started.set_value();
        std::this_thread::sleep_for(100ms);
        ++ran;
    });
    started.get_future().wait();
    queue->post([&ran, counter = DestructionCounter{destroyed}] { ++ran; });
    queue->post([&ran, counter = DestructionCounter{destroyed}] { ++ran; });
    const int before = destroyed->load();
    queue.reset();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_GE(*destroyed - before, 2);
}
