/*
 * Passes both requests straight to glibc's allocator and ignores its answers.
 */
#include "platform/FreeMemory.h"

#include <malloc.h>

namespace velk::platform {

void giveBackFreeMemory() noexcept
{
    ::malloc_trim(0);
}

void mergeFreedChunksAtOnce() noexcept
{
    ::mallopt(M_MXFAST, 0);
}

} // namespace velk::platform
