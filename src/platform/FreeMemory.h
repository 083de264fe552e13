#pragma once

namespace velk::platform {

/** Gives the memory the allocator holds free back to the system, so that the resident size drops
    once a large structure (a whole catalogue) has been destroyed; what is still allocated stays
    where it is.

    Linux: glibc keeps freed pages inside its arenas, every thread's included, until they border
    the end of one: malloc_trim(0) hands back the free whole pages of every arena. Windows: the
    process heap decommits its free pages by itself: nothing to do. Any thread; takes the
    allocator's locks while it walks the free lists (tens of milliseconds after a whole catalogue),
    and every allocation of another thread in the same arena waits meanwhile: not for the message
    thread, and not where the memory is taken again at once. */
void giveBackFreeMemory() noexcept;

/** Has the allocator merge each freed chunk with its free neighbours as it is freed, instead of
    keeping small ones apart and merging all of them at some later allocation. Once, at the start.

    Linux: glibc keeps small freed chunks in fast bins and merges them all at once at the next
    request of a large block in their arena, or at the free of a large block of that arena, by
    whichever thread comes first. After a large structure is destroyed a slice at a time (a dropped
    catalogue, a list's cards: tens of thousands of small chunks), that merge walks chunks that
    have left the cache, several times the cost of the frees, in a single step of the message
    thread. Without fast bins (M_MXFAST 0) each free does its own share, inside the time of the
    step that destroyed it; the thread caches still serve the frequent small sizes. Windows: the
    heap merges freed blocks as they are freed: nothing to do. */
void mergeFreedChunksAtOnce() noexcept;

} // namespace velk::platform
