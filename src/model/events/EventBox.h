#pragma once

#include "model/events/TypeId.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace velk::model::events::details {

/** A type-erased box that owns a copy of one value in 128 bytes of inline storage aligned to 8,
    and knows the identity of the type it holds. Never allocates. Empty when default-built or
    moved from. */
class EventBox {
public:
    static constexpr std::size_t kCapacity = 128;
    static constexpr std::size_t kAlignment = 8;

    template<typename T>
    static constexpr bool fits = sizeof(T) <= kCapacity && alignof(T) <= kAlignment
        && std::is_nothrow_move_constructible_v<T>;

    EventBox() noexcept = default;

    template<typename T, typename Plain = std::remove_cvref_t<T>>
        requires(!std::is_same_v<Plain, EventBox> && fits<Plain>)
    explicit EventBox(T&& value) : m_operations(&operationsFor<Plain>), m_info(typeId<Plain>())
    {
        ::new (static_cast<void*>(m_storage)) Plain(std::forward<T>(value));
    }

    EventBox(EventBox&& other) noexcept : m_operations(other.m_operations), m_info(other.m_info)
    {
        if (m_operations != nullptr) {
            m_operations->move(other.m_storage, m_storage);
            other.release();
        }
    }

    EventBox& operator=(EventBox&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_operations = other.m_operations;
            m_info = other.m_info;
            if (m_operations != nullptr) {
                m_operations->move(other.m_storage, m_storage);
                other.release();
            }
        }
        return *this;
    }

    EventBox(const EventBox&) = delete;
    EventBox& operator=(const EventBox&) = delete;

    ~EventBox() { reset(); }

    [[nodiscard]] bool hasValue() const noexcept { return m_operations != nullptr; }

    /** The identity of the held type; index and hash are 0 when empty. */
    [[nodiscard]] const TypeInfo& type() const noexcept { return m_info; }

    /** The held value when it is a T (compared by type hash), else nullptr. */
    template<typename T>
    [[nodiscard]] const T* get() const noexcept
    {
        if (m_operations == nullptr || m_info.hash != typeHash<T>())
            return nullptr;
        return std::launder(reinterpret_cast<const T*>(m_storage));
    }

    void reset() noexcept
    {
        if (m_operations != nullptr) {
            m_operations->destroy(m_storage);
            m_operations = nullptr;
            m_info = {};
        }
    }

private:
    // Forgets the value without destroying it (after it was moved out and destroyed).
    void release() noexcept
    {
        m_operations = nullptr;
        m_info = {};
    }

    struct Operations {
        void (*destroy)(void* storage) noexcept;
        void (*move)(void* from, void* to) noexcept;
    };

    template<typename T>
    static constexpr Operations operationsFor{
        [](void* storage) noexcept { std::launder(static_cast<T*>(storage))->~T(); },
        [](void* from, void* to) noexcept {
            T* source = std::launder(static_cast<T*>(from));
            ::new (to) T(std::move(*source));
            source->~T();
        },
    };

    alignas(kAlignment) std::byte m_storage[kCapacity];
    const Operations* m_operations = nullptr;
    TypeInfo m_info;
};

} // namespace velk::model::events::details
