#include "model/details/service/AsyncDataRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(AsyncDataRequestTest, ACancelledWaitGivesUpWithoutAnAnswer)
{
    AsyncDataRequest<int> request;
    const auto result = request.result();
    std::atomic<bool> cancel = false;
    std::optional<int> received = 0;
    std::thread worker([&] { received = result.wait(&cancel, std::chrono::milliseconds(1)); });
    cancel = true;
    worker.join();
    EXPECT_EQ(received, std::nullopt);
    EXPECT_FALSE(result.isReady());
}

} // namespace
} // namespace tovlin::test
