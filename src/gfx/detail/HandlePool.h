#pragma once

#include <array>
#include <cstdint>
#include <numeric>

namespace quarn::gfx::detail {

/** Allocates the slots 0 to N - 1 in constant time. The slots in use are the first `count()`
    entries of an order; releasing a slot moves it just behind them, so the most recently
    released slot is the next one allocated. Not thread-safe. */
template<std::uint32_t N>
class HandlePool {
public:
    HandlePool()
    {
        std::iota(m_slotAt.begin(), m_slotAt.end(), 0u);
        std::iota(m_positionOf.begin(), m_positionOf.end(), 0u);
    }

    [[nodiscard]] bool isFull() const noexcept { return m_count == N; }
    [[nodiscard]] std::uint32_t count() const noexcept { return m_count; }

    /** A free slot; the pool must not be full. */
    [[nodiscard]] std::uint32_t allocate() noexcept { return m_slotAt[m_count++]; }

    /** Frees a slot in use; a slot that is not in use is left alone. */
    void release(std::uint32_t slot) noexcept
    {
        if (slot >= N || m_positionOf[slot] >= m_count)
            return;
        const std::uint32_t last = m_count - 1;
        const std::uint32_t position = m_positionOf[slot];
        const std::uint32_t moved = m_slotAt[last];
        m_slotAt[position] = moved;
        m_positionOf[moved] = position;
        m_slotAt[last] = slot;
        m_positionOf[slot] = last;
        --m_count;
    }

private:
    std::array<std::uint32_t, N> m_slotAt;     // slot at each position
    std::array<std::uint32_t, N> m_positionOf; // position of each slot
    std::uint32_t m_count = 0;
};

} // namespace quarn::gfx::detail
