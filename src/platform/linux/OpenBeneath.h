#pragma once

#include <cstddef>
#include <linux/openat2.h>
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
    handle, or minus the errno: -ELOOP when a link was met. Any thread.

    kAutomatic takes the system to have no openat2 when it answers ENOSYS, or, until one call was
    answered, EPERM (a sandbox's filter refusing the call) or EINVAL (a flag it does not know); the
    walk answers then, and from then on. */
[[nodiscard]] int openBeneath(int folder, const std::string& relative, int flags, mode_t mode,
                              BeneathResolution resolution = BeneathResolution::kAutomatic) noexcept;

/** The openat2 call as openBeneath makes it: the handle, or -1 with errno set. */
using Openat2Call = long (*)(int folder, const char* path, open_how* how, std::size_t size);

/** For tests: openBeneath makes `call` instead of the system's openat2 (nullptr: the system's
    again) and forgets what earlier calls told of the system. Not while an openBeneath runs. */
void replaceOpenat2ForTesting(Openat2Call call) noexcept;

} // namespace velk::platform::linux_details
