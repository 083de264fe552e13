/*
 * Takes the kernel's release string from uname and leaves its reading to parseKernelRelease; a
 * failed call gives nothing.
 */
#include "platform/OsVersion.h"

#include "platform/linux/KernelRelease.h"

#include <sys/utsname.h>

namespace velk::platform {

std::optional<OsVersion> queryOsVersion() noexcept
{
    utsname names{};
    if (::uname(&names) != 0)
        return std::nullopt;
    return linux_details::parseKernelRelease(names.release);
}

} // namespace velk::platform
