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

} // namespace velk::platform
