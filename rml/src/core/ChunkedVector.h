#pragma once

#include "Rml/Types.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// A list that grows by whole chunks of kChunk elements: an element never moves once added, and
// growing copies nothing, so a list of a whole document's elements touches its memory once (a
// vector doubling up to that size touches about three times as much, and its large buffers come
// straight from the system each time). Chunks are small enough to come from the heap's reuse.

namespace Rml::Detail {

template<typename T, std::size_t kChunk>
class ChunkedVector {
    static_assert(kChunk > 0 && (kChunk & (kChunk - 1)) == 0, "a power of two, so indexing is a shift and a mask");

public:
    ChunkedVector() = default;
    ~ChunkedVector()
    {
        clear();
        for (T* chunk : m_chunks)
            std::allocator<T>().deallocate(chunk, kChunk);
    }
    ChunkedVector(const ChunkedVector&) = delete;
    ChunkedVector& operator=(const ChunkedVector&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& operator[](std::size_t index) { return m_chunks[index / kChunk][index % kChunk]; }
    const T& operator[](std::size_t index) const { return m_chunks[index / kChunk][index % kChunk]; }
    T& back() { return (*this)[m_size - 1]; }

    template<typename... Args>
    T& emplace_back(Args&&... args)
    {
        if (m_size == m_chunks.size() * kChunk)
            m_chunks.push_back(std::allocator<T>().allocate(kChunk));
        T* slot = m_chunks[m_size / kChunk] + m_size % kChunk;
        ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        ++m_size;
        return *slot;
    }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    void push_back(const T& value) { emplace_back(value); }

    /** Destroys the elements; the chunks stay for the elements added next. */
    void clear()
    {
        for (std::size_t i = 0; i < m_size; ++i)
            (*this)[i].~T();
        m_size = 0;
    }

    /** Calls `call(element)` for each element in order. */
    template<typename Call>
    void ForEach(Call&& call)
    {
        for (std::size_t i = 0; i < m_size; ++i)
            call((*this)[i]);
    }

private:
    Vector<T*> m_chunks;
    std::size_t m_size = 0;
};

} // namespace Rml::Detail
