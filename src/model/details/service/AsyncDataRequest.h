#pragma once

#include "concurrency/CancelFlag.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velk::model::details::service {

/** A request for data that a worker thread makes and the message thread answers.

    The request object is the answering side: the worker takes its Result, then hands the request
    over (by moving it) to whoever answers. Only the first answer counts. A request destroyed or
    replaced unanswered answers with nothing, so a worker never waits for a request nobody holds.

    Thread: the answering side is used by one thread at a time; results may be waited on from any
    number of threads. */
template<typename T>
class AsyncDataRequest {
    struct State {
        std::mutex mutex;
        std::condition_variable_any condition; // an answer, or a waiter's cancel flag
        bool ready = false;      // guarded by mutex
        std::optional<T> value;  // guarded by mutex
    };

public:
    /** The worker's side of a request. */
    class Result {
    public:
        /** Blocks until the request is answered or the cancel flag (null: never) is set; setting
            the flag wakes the wait at once. The answer, or nothing when the answer was nothing or
            the wait was cancelled first. */
        [[nodiscard]] std::optional<T> wait(const concurrency::CancelFlag* cancel) const
        {
            std::unique_lock lock(m_state->mutex);
            const auto isAnswered = [this] { return m_state->ready; };
            if (cancel == nullptr)
                m_state->condition.wait(lock, isAnswered);
            else if (!m_state->condition.wait(lock, cancel->token(), isAnswered))
                return std::nullopt;
            return m_state->value;
        }

        /** Whether an answer (possibly nothing) has been given. */
        [[nodiscard]] bool isReady() const
        {
            const std::lock_guard lock(m_state->mutex);
            return m_state->ready;
        }

    private:
        friend class AsyncDataRequest;
        explicit Result(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        std::shared_ptr<State> m_state;
    };

    AsyncDataRequest() : m_state(std::make_shared<State>()) {}
    ~AsyncDataRequest() { answer(std::nullopt); }

    AsyncDataRequest(AsyncDataRequest&& other) noexcept : m_state(std::move(other.m_state)) {}
    AsyncDataRequest& operator=(AsyncDataRequest&& other) noexcept
    {
        if (this != &other) {
            answer(std::nullopt);
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncDataRequest(const AsyncDataRequest&) = delete;
    AsyncDataRequest& operator=(const AsyncDataRequest&) = delete;

    /** The side to wait on; may be taken any number of times. Not on a moved-from request. */
    [[nodiscard]] Result result() const { return Result(m_state); }

    /** Answers the request and wakes every waiter; ignored once answered and on a moved-from
        request. */
    void answer(std::optional<T> value)
    {
        if (!m_state)
            return;
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->ready)
                return;
            m_state->value = std::move(value);
            m_state->ready = true;
        }
        m_state->condition.notify_all();
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace velk::model::details::service
