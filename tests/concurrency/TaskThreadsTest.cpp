#include "concurrency/TaskPriorityQueueThread.h"
#include "concurrency/TaskQueueThread.h"
#include "concurrency/detail/TaskWorker.h"
#include "debug/Log.h"

#include "support/Gate.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using velk::concurrency::TaskPriorityQueueThread;
using velk::concurrency::TaskQueueThread;
using velk::concurrency::detail::TaskWorker;
using namespace std::chrono_literals;

using tovlin::test::Gate;
using tovlin::test::TestLogger;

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

/** Calls its action once, when the last copy of it is destroyed: captured by a task, it tells
    when the task and everything it captured are gone. */
class ReleaseSignal {
public:
    explicit ReleaseSignal(std::function<void()> action) : m_state(std::make_shared<State>(std::move(action))) {}

private:
    struct State {
        std::function<void()> action;
        ~State() { action(); }
    };
    std::shared_ptr<State> m_state;
};

/** Posts to either thread type, at priority 0 on the priority thread. */
template<typename Thread>
void post(Thread& thread, std::function<void()> task)
{
    if constexpr (std::is_same_v<Thread, TaskPriorityQueueThread>)
        thread.post({0}, std::move(task));
    else
        thread.post(std::move(task));
}

/** What the destruction of a thread leaves: the running task finishes, the waiting ones are
    destroyed unrun. */
template<typename Thread>
void expectDestructionFinishesTheRunningTaskAndDropsTheWaitingOnes()
{
    Journal journal;
    std::atomic<int> dropped = 0;
    // The running task goes on only once the destructor drops the waiting tasks: their captured
    // signals open the gate, so the running task is still running when the destructor starts.
    Gate dropping;
    std::promise<void> started;
    auto thread = std::make_unique<Thread>();
    post(*thread, [&] {
        started.set_value();
        journal.add(dropping.wait() ? "running, then the others were dropped" : "gate timed out");
    });
    started.get_future().wait();
    for (int i = 0; i < 3; ++i) {
        post(*thread, [&journal, signal = ReleaseSignal([&] {
                           ++dropped;
                           dropping.open();
                       })] { journal.add("a dropped task ran"); });
    }
    thread.reset();
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"running, then the others were dropped"});
    EXPECT_EQ(dropped.load(), 3);
}

/** A task that destroys its own thread (as when it releases the last reference to the thread's
    owner): reported as a failed check; the task goes on, the waiting tasks are dropped, and the
    thread, left to end by itself, still destroys the task once it has returned. */
template<typename Thread>
void expectDestructionFromItsOwnTaskIsReportedAndLetsTheTaskFinish()
{
    TestLogger log;
    Journal journal;
    std::atomic<int> dropped = 0;
    Gate posted;
    std::promise<void> released;
    auto thread = std::make_unique<Thread>();
    post(*thread, [&, signal = ReleaseSignal([&] { released.set_value(); })] {
        journal.add(posted.wait() ? "destroying its own thread" : "gate timed out");
        thread.reset();
        journal.add("went on after the destruction");
    });
    post(*thread, [&journal, signal = ReleaseSignal([&] { ++dropped; })] { journal.add("a dropped task ran"); });
    posted.open();
    ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"destroying its own thread", "went on after the destruction"}));
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_TRUE(log.contains("Assertion \"isDestroyedOffItsOwnThread\" failed"));
    EXPECT_EQ(log.count(quarn::debug::kCritical, "destroyed by one of its own tasks"), 1u);
}

template<typename Thread>
void expectAFinishedTaskIsDestroyedAtOnce()
{
    Thread thread;
    std::promise<void> released;
    post(thread, [signal = ReleaseSignal([&] { released.set_value(); })] {});
    // Nothing else is posted: an idle worker must not keep the last task alive.
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

} // namespace

TEST(TaskThreadsTest, AFinishedTaskIsDestroyedAtOnceWithWhatItCaptured)
{
    {
        SCOPED_TRACE("serial");
        expectAFinishedTaskIsDestroyedAtOnce<TaskQueueThread>();
    }
    SCOPED_TRACE("priority");
    expectAFinishedTaskIsDestroyedAtOnce<TaskPriorityQueueThread>();
}

TEST(TaskThreadsTest, DestructionFinishesTheRunningTaskAndDropsTheWaitingOnes)
{
    {
        SCOPED_TRACE("serial");
        expectDestructionFinishesTheRunningTaskAndDropsTheWaitingOnes<TaskQueueThread>();
    }
    SCOPED_TRACE("priority");
    expectDestructionFinishesTheRunningTaskAndDropsTheWaitingOnes<TaskPriorityQueueThread>();
}

TEST(TaskThreadsTest, DestructionFromItsOwnTaskIsReportedInsteadOfJoiningItself)
{
    {
        SCOPED_TRACE("serial");
        expectDestructionFromItsOwnTaskIsReportedAndLetsTheTaskFinish<TaskQueueThread>();
    }
    SCOPED_TRACE("priority");
    expectDestructionFromItsOwnTaskIsReportedAndLetsTheTaskFinish<TaskPriorityQueueThread>();
}

TEST(TaskWorkerTest, PostingWakesAnIdleWorker)
{
    for (const auto order : {TaskWorker::Order::kPostingOrder, TaskWorker::Order::kPriorityThenPostingOrder}) {
        SCOPED_TRACE(static_cast<int>(order));
        // An idle worker would not look at its list again for an hour: only the post wakes it.
        TaskWorker worker(order, std::chrono::hours(1));
        std::promise<void> first;
        worker.post(0, [&] { first.set_value(); });
        first.get_future().wait();
        std::promise<void> second;
        worker.post(0, [&] { second.set_value(); });
        EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
    }
}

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
