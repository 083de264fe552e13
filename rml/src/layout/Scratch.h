#pragma once

#include "Rml/Types.h"

#include <cstddef>
#include <utility>

// Working lists of layout, lent for one scope from a per-thread stock and given back emptied with
// their capacity, so laying out many boxes does not allocate the same lists for each of them.
// Scopes nest (a box's layout lays out its children), and each scope takes a list of its own.

namespace Rml::Detail {

/** A `T` (a vector, or a struct of them with clear()) borrowed for the scope. */
template<typename T>
class Scratch {
public:
    Scratch()
    {
        Vector<T>& stock = Stock();
        if (!stock.empty()) {
            m_value = std::move(stock.back());
            stock.pop_back();
        }
    }
    ~Scratch()
    {
        m_value.clear();
        // A list grown for a long list (a flex container with thousands of items) goes back to
        // the allocator rather than stay in the stock for the life of the thread.
        if constexpr (requires { m_value.capacity(); typename T::value_type; }) {
            if (m_value.capacity() * sizeof(typename T::value_type) > kKeptBytes)
                m_value = T();
        }
        Stock().push_back(std::move(m_value));
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T& operator*() { return m_value; }
    T* operator->() { return &m_value; }

private:
    static constexpr std::size_t kKeptBytes = 64 * 1024;

    static Vector<T>& Stock()
    {
        thread_local Vector<T> stock;
        return stock;
    }

    T m_value;
};

} // namespace Rml::Detail
