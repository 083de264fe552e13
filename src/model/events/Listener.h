#pragma once

#include "model/events/EventBox.h"

#include <functional>
#include <utility>

namespace velk::model::events::details {

/** A listener on the bus's lists: what the bus calls to deliver one event. */
struct NonTypedListener {
    using Callback = std::function<void(const EventBox*)>;

    NonTypedListener() = default;
    explicit NonTypedListener(Callback callback) : m_callback(std::move(callback)) {}
    NonTypedListener(const NonTypedListener&) = delete;
    NonTypedListener& operator=(const NonTypedListener&) = delete;
    virtual ~NonTypedListener() = default;

    Callback m_callback;
};

/** Turns the bus's type-free delivery back into a call of a callable that takes an E: its
    dispatch step compares the carried type's hash with E's and forwards the event when they
    match. */
template<typename E>
struct TypedListener final : NonTypedListener {
    template<typename Callable>
    explicit TypedListener(Callable callable)
        : NonTypedListener([callable = std::move(callable)](const EventBox* box) {
              if (box == nullptr || box->type().hash != typeHash<E>())
                  return;
              if (const E* event = box->get<E>())
                  callable(*event);
          })
    {
    }
};

} // namespace velk::model::events::details
