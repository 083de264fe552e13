#include "concurrency/TaskPriorityQueueThread.h"
#include "concurrency/TaskQueueThread.h"
#include "concurrency/TaskThreadPool.h"
#include "concurrency/detail/TaskWorker.h"
#include "debug/Log.h"

#include "support/Gate.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using velk::concurrency::TaskPriorityQueueThread;
using velk::concurrency::TaskQueueThread;
using velk::concurrency::TaskThreadPool;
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

/** How many tasks run at once on a thread type: the pool is tested with two threads. */
template<typename Thread>
constexpr std::size_t kThreadCount = std::is_same_v<Thread, TaskThreadPool> ? 2 : 1;

template<typename Thread>
std::unique_ptr<Thread> makeThread()
{
    if constexpr (std::is_same_v<Thread, TaskThreadPool>)
        return std::make_unique<Thread>(kThreadCount<Thread>);
    else
        return std::make_unique<Thread>();
}

/** Posts to any thread type, at priority 0 on the priority thread. */
template<typename Thread>
void post(Thread& thread, std::function<void()> task)
{
    if constexpr (std::is_same_v<Thread, TaskPriorityQueueThread>)
        thread.post({0}, std::move(task));
    else
        thread.post(std::move(task));
}

/** Occupies `count` threads of the thread with tasks that record `text` once the gate opens;
    returns once all of them run. */
template<typename Thread>
void occupy(Thread& thread, std::size_t count, Gate& gate, Journal& journal, const std::string& text)
{
    std::vector<std::promise<void>> started(count);
    std::vector<std::future<void>> running;
    for (auto& promise : started) {
        running.push_back(promise.get_future());
        post(thread, [&gate, &journal, text, &promise] {
            promise.set_value();
            journal.add(gate.wait() ? text : "gate timed out");
        });
    }
    for (auto& future : running)
        future.wait();
}

/** What the destruction of a thread leaves: the running tasks finish, the waiting ones are
    destroyed unrun, and a task posted while it is under way (here from a dropped task's captured
    state) is dropped at once. */
template<typename Thread>
void expectDestructionFinishesTheRunningTasksAndDropsTheWaitingOnes()
{
    Journal journal;
    std::atomic<int> dropped = 0;
    std::atomic<int> droppedLate = 0;
    // The running tasks go on only once the destructor drops the waiting tasks: their captured
    // signals open the gate, so the running tasks are still running when the destructor starts.
    Gate dropping;
    auto thread = makeThread<Thread>();
    Thread* const raw = thread.get();
    occupy(*thread, kThreadCount<Thread>, dropping, journal, "running, then the others were dropped");
    for (int i = 0; i < 3; ++i) {
        post(*thread, [&journal, signal = ReleaseSignal([&] {
                           ++dropped;
                           dropping.open();
                           post(*raw, [&journal, late = ReleaseSignal([&] { ++droppedLate; })] {
                               journal.add("a task posted during the destruction ran");
                           });
                       })] { journal.add("a dropped task ran"); });
    }
    thread.reset();
    EXPECT_EQ(journal.entries(),
              std::vector<std::string>(kThreadCount<Thread>, "running, then the others were dropped"));
    EXPECT_EQ(dropped.load(), 3);
    EXPECT_EQ(droppedLate.load(), 3);
}

/** A task that destroys its own thread (as when it releases the last reference to the thread's
    owner): reported as a failed check; the task goes on, the waiting tasks are dropped, the pool's
    other threads are joined, and the thread, left to end by itself, still destroys the task once
    it has returned. */
template<typename Thread>
void expectDestructionFromItsOwnTaskIsReportedAndLetsTheTaskFinish()
{
    TestLogger log;
    Journal journal;
    std::atomic<int> dropped = 0;
    Gate posted;
    Gate dropping;
    std::promise<void> released;
    auto thread = makeThread<Thread>();
    std::promise<void> destroyerStarted;
    auto destroyerRuns = destroyerStarted.get_future();
    auto releasedFuture = released.get_future();
    post(*thread, [&, signal = ReleaseSignal([&] { released.set_value(); })] {
        destroyerStarted.set_value();
        journal.add(posted.wait() ? "destroying its own thread" : "gate timed out");
        thread.reset();
        journal.add("went on after the destruction");
    });
    destroyerRuns.wait();
    // The pool's other threads run until the waiting task is dropped.
    occupy(*thread, kThreadCount<Thread> - 1, dropping, journal, "another thread, joined");
    post(*thread, [&journal, signal = ReleaseSignal([&] {
                       ++dropped;
                       dropping.open();
                   })] { journal.add("a dropped task ran"); });
    posted.open();
    ASSERT_EQ(releasedFuture.wait_for(10s), std::future_status::ready);
    std::vector<std::string> expected{"destroying its own thread"};
    expected.insert(expected.end(), kThreadCount<Thread> - 1, "another thread, joined");
    expected.push_back("went on after the destruction");
    EXPECT_EQ(journal.entries(), expected);
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_TRUE(log.contains("Assertion \"isDestroyedOffItsOwnThread\" failed"));
    EXPECT_EQ(log.count(quarn::debug::kCritical, "destroyed by one of its own tasks"), 1u);
}

template<typename Thread>
void expectAFinishedTaskIsDestroyedAtOnce()
{
    auto thread = makeThread<Thread>();
    std::promise<void> released;
    post(*thread, [signal = ReleaseSignal([&] { released.set_value(); })] {});
    // Nothing else is posted: an idle worker must not keep the last task alive.
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

/** Runs the check once for each thread type. */
#define TOVLIN_FOR_EACH_THREAD_TYPE(check)                                                                             \
    do {                                                                                                               \
        {                                                                                                              \
            SCOPED_TRACE("serial");                                                                                    \
            check<TaskQueueThread>();                                                                                  \
        }                                                                                                              \
        {                                                                                                              \
            SCOPED_TRACE("priority");                                                                                  \
            check<TaskPriorityQueueThread>();                                                                          \
        }                                                                                                              \
        SCOPED_TRACE("pool");                                                                                          \
        check<TaskThreadPool>();                                                                                       \
    } while (false)

} // namespace

TEST(TaskThreadsTest, AFinishedTaskIsDestroyedAtOnceWithWhatItCaptured)
{
    TOVLIN_FOR_EACH_THREAD_TYPE(expectAFinishedTaskIsDestroyedAtOnce);
}

TEST(TaskThreadsTest, DestructionFinishesTheRunningTaskAndDropsTheWaitingOnes)
{
    TOVLIN_FOR_EACH_THREAD_TYPE(expectDestructionFinishesTheRunningTasksAndDropsTheWaitingOnes);
}

TEST(TaskThreadsTest, DestructionFromItsOwnTaskIsReportedInsteadOfJoiningItself)
{
    TOVLIN_FOR_EACH_THREAD_TYPE(expectDestructionFromItsOwnTaskIsReportedAndLetsTheTaskFinish);
}

TEST(TaskWorkerTest, PostingWakesAnIdleWorker)
{
    for (const auto order : {TaskWorker::Order::kPostingOrder, TaskWorker::Order::kPriorityThenPostingOrder}) {
        SCOPED_TRACE(static_cast<int>(order));
        // An idle worker does not look at its list on its own: only the post wakes it.
        TaskWorker worker(order);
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

// The eviction's and the opener reaper's way of working: the job runs at once, then after each
// pause, and the jobs posted meanwhile run in its pauses, in posting order.
TEST(TaskQueueThreadTest, ARepeatingJobRunsAfterEachPauseUntilItReturnsFalseWithOtherJobsInItsPauses)
{
    Journal journal;
    std::promise<void> ended;
    auto lastRun = ended.get_future();
    TaskQueueThread queue;
    int runs = 0; // the queue's thread only
    queue.postRepeating(1ms, [&] {
        journal.add("repeat " + std::to_string(++runs));
        if (runs == 2)
            queue.post([&] { journal.add("posted by the second run"); });
        if (runs < 4)
            return true;
        ended.set_value();
        return false;
    });
    queue.post([&] { journal.add("posted after it"); });
    ASSERT_EQ(lastRun.wait_for(10s), std::future_status::ready);
    queue.waitForPostedJobs();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"repeat 1", "posted after it", "repeat 2",
                                                           "posted by the second run", "repeat 3", "repeat 4"}));
}

TEST(TaskQueueThreadTest, DestructionDropsARepeatingJobInItsPauseAtOnce)
{
    std::promise<void> released;
    auto releasedFuture = released.get_future();
    std::promise<void> ran;
    auto firstRun = ran.get_future();
    {
        TaskQueueThread queue;
        // An hour's pause: only the destruction ends it.
        queue.postRepeating(std::chrono::hours(1), [&ran, signal = ReleaseSignal([&] { released.set_value(); })] {
            ran.set_value();
            return true;
        });
        ASSERT_EQ(firstRun.wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(releasedFuture.wait_for(0s), std::future_status::ready);
}

TEST(TaskQueueThreadTest, WaitingForThePostedJobsReturnsOnceTheyAllRan)
{
    Journal journal;
    Gate gate;
    TaskQueueThread queue;
    queue.post([&] { journal.add(gate.wait() ? "first" : "gate timed out"); });
    queue.post([&] { journal.add("second"); });
    std::thread opener([&] { gate.open(); });
    queue.waitForPostedJobs();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first", "second"}));
    opener.join();
}

// From one of the queue's own jobs the wait would wait for itself.
TEST(TaskQueueThreadTest, WaitingForThePostedJobsFromOneOfThemIsAFailedCheckThatReturnsAtOnce)
{
    TestLogger log;
    TaskQueueThread queue;
    std::promise<void> done;
    auto returned = done.get_future();
    queue.post([&] {
        queue.waitForPostedJobs();
        done.set_value();
    });
    ASSERT_EQ(returned.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(log.contains("Assertion \"isCalledOffItsOwnThreads\" failed"));
}

TEST(TaskThreadPoolTest, RunsAsManyJobsAtOnceAsItHasThreads)
{
    constexpr std::size_t kThreads = 3;
    TaskThreadPool pool(kThreads);
    // Each job waits until all of them run: they can end only when they run at once.
    std::mutex mutex;
    std::condition_variable condition;
    std::size_t arrived = 0; // guarded by mutex
    std::atomic<std::size_t> metTheOthers = 0;
    std::promise<void> done;
    auto allEnded = done.get_future();
    std::atomic<std::size_t> ended = 0;
    for (std::size_t i = 0; i < kThreads; ++i) {
        pool.post([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            condition.notify_all();
            if (condition.wait_for(lock, 10s, [&] { return arrived == kThreads; }))
                ++metTheOthers;
            lock.unlock();
            if (++ended == kThreads)
                done.set_value();
        });
    }
    ASSERT_EQ(allEnded.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(metTheOthers.load(), kThreads);
}
