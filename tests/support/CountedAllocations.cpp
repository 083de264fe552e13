/*
 * Replaces the global new and delete so that tests can measure how much memory is in use and how
 * high it rose. Each allocation adds its size to a live total and may lift the peak; each delete
 * reads the size back and subtracts it. The counters are atomic, as any thread may allocate.
 */
#include "support/CountedAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_liveBytes{0};
std::atomic<std::size_t> g_peakBytes{0};

// Each block carries its size in front, aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Counts only the size asked for, without the header. The pointer returned lies kHeader bytes into
// the malloc block, so only countedFree can release it.
void* countedAllocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const auto live = g_liveBytes.fetch_add(size) + size;
    // Raises the peak only if this total is higher. When another thread changes it first, the
    // failed exchange loads the new value into `peak` and the loop compares again.
    auto peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

void countedFree(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    // The size must be read before free, since it lies in the block itself.
    g_liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void operator delete(void* pointer) noexcept { countedFree(pointer); }
void operator delete[](void* pointer) noexcept { countedFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { countedFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { countedFree(pointer); }

namespace tovlin::test {

std::size_t liveAllocatedBytes() noexcept { return g_liveBytes.load(); }

std::size_t peakAllocatedBytes() noexcept { return g_peakBytes.load(); }

void resetPeakAllocatedBytes(std::size_t bytes) noexcept { g_peakBytes.store(bytes); }

} // namespace tovlin::test
