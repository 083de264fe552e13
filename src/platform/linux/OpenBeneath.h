#pragma once

#include <string>
#include <sys/types.h>

namespace velk::platform::linux_details {

/** How openBeneath resolves a path. */
enum class BeneathResolution {
    /** openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; the walk where the system has none. */
    kAutomatic,
    /** One openat with O_NOFOLLOW per component. */
    kWalk,
};

/** Opens `relative` ("a/b/c": no empty, ".", ".." or absolute component; "." alone names the
    folder itself) below the open folder `folder` without following any symbolic link, the last
    component included. `flags` are open's (O_CLOEXEC is added); `mode` applies with O_CREAT. The
    handle, or minus the errno: -ELOOP when a link was met. Any thread. */
[[nodiscard]] int openBeneath(int folder, const std::string& relative, int flags, mode_t mode,
                              BeneathResolution resolution = BeneathResolution::kAutomatic) noexcept;

} // namespace velk::platform::linux_details
