#pragma once

namespace velk::platform {

/** Gives the memory the allocator holds free back to the system, so that the resident size drops
    once a large structure (a whole catalogue) has been destroyed; what is still allocated stays
    where it is.

    Linux: glibc keeps freed pages inside its arenas, every thread's included, until they border
    the end of one: malloc_trim(0) hands back the free whole pages of every arena. Windows: the
    process heap decommits its free pages by itself: nothing to do. Any thread; takes the
    allocator's locks while it walks the free lists (milliseconds for hundreds of megabytes), so
    not for the message thread. */
void giveBackFreeMemory() noexcept;

} // namespace velk::platform
