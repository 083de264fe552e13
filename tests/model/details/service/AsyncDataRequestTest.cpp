#include "model/details/service/AsyncDataRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace tovlin::test {
namespace {

using velk::model::details::service::AsyncDataRequest;

TEST(AsyncDataRequestTest, TheFirstAnswerReachesTheWaitingWorker)
{
    AsyncDataRequest<int> request;
    const auto result = request.result();
    std::optional<int> received;
    std::thread worker([&] { received = result.wait(nullptr); });
    request.answer(7);
    request.answer(8);
    worker.join();
    EXPECT_EQ(received, 7);
    EXPECT_EQ(result.wait(nullptr), 7);
}

TEST(AsyncDataRequestTest, ARequestNobodyAnswersAnswersNothing)
{
    // Destroyed, and replaced by another request, unanswered: the waiter is woken with nothing.
    std::optional<AsyncDataRequest<int>> dropped{std::in_place};
    const auto droppedResult = dropped->result();
    AsyncDataRequest<int> replaced;
    const auto replacedResult = replaced.result();
    std::thread worker([&] {
        EXPECT_EQ(droppedResult.wait(nullptr), std::nullopt);
        EXPECT_EQ(replacedResult.wait(nullptr), std::nullopt);
    });
    dropped.reset();
    replaced = AsyncDataRequest<int>();
    worker.join();
    EXPECT_TRUE(droppedResult.isReady());

    // A request moved on is answered by its new holder only.
    AsyncDataRequest<int> original;
    const auto movedResult = original.result();
    AsyncDataRequest<int> holder(std::move(original));
    original.answer(1);
    EXPECT_FALSE(movedResult.isReady());
    holder.answer(2);
    EXPECT_EQ(movedResult.wait(nullptr), 2);
}

// Setting the cancel flag wakes a waiting worker at once: it does not look at the flag on a
// time slice. Without a flag the wait ends only with an answer.
TEST(AsyncDataRequestTest, ACancelWakesTheWaitAtOnceWithoutAnAnswer)
{
    AsyncDataRequest<int> request;
    const auto result = request.result();
    velk::concurrency::CancelFlag cancel;
    std::promise<void> waiting;
    auto worker = std::async(std::launch::async, [&] {
        waiting.set_value();
        return result.wait(&cancel);
    });
    waiting.get_future().wait();
    cancel.cancel();
    // A guard, not a measure: the wake-up is immediate.
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(worker.get(), std::nullopt);
    EXPECT_FALSE(result.isReady());
    // Already cancelled: no wait at all; answered: the answer wins.
    EXPECT_EQ(result.wait(&cancel), std::nullopt);
    request.answer(3);
    EXPECT_EQ(result.wait(&cancel), 3);
}

} // namespace
} // namespace tovlin::test
