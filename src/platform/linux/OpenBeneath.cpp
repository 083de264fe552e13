#include "platform/linux/OpenBeneath.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velk::platform::linux_details {

namespace {

/** Cleared the first time the system answers that it has no openat2. */
std::atomic<bool> g_hasOpenat2{true};

/** Whether the entry `name` of the folder is a symbolic link (not followed). */
bool isLink(int folder, const char* name) noexcept
{
    struct stat status {};
    return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

/** Opens one component below the folder without following it. O_PATH with O_NOFOLLOW opens a
    link itself; such a handle, and the ENOTDIR a link gives with O_DIRECTORY, are turned into
    ELOOP. */
int openComponent(int folder, const std::string& name, int flags, mode_t mode) noexcept
{
    int handle = -1;
    do {
        handle = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        const int error = errno;
        return -(error == ENOTDIR && isLink(folder, name.c_str()) ? ELOOP : error);
    }
    if ((flags & O_PATH) != 0) {
        struct stat status {};
        if (::fstat(handle, &status) != 0 || S_ISLNK(status.st_mode)) {
            ::close(handle);
            return -ELOOP;
        }
    }
    return handle;
}

int walk(int folder, const std::string& relative, int flags, mode_t mode) noexcept
{
    if (relative == ".")
        return openComponent(folder, ".", flags, mode);
    int current = folder;
    std::size_t start = 0;
    while (true) {
        const auto slash = relative.find('/', start);
        const auto name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool isLast = slash == std::string::npos;
        const int next = isLast ? openComponent(current, name, flags, mode)
                                : openComponent(current, name, O_PATH | O_DIRECTORY, 0);
        if (current != folder)
            ::close(current);
        if (next < 0 || isLast)
            return next;
        current = next;
        start = slash + 1;
    }
}

} // namespace

int openBeneath(int folder, const std::string& relative, int flags, mode_t mode, BeneathResolution resolution) noexcept
{
    if (resolution == BeneathResolution::kAutomatic && g_hasOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) != 0 ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename elsewhere raced the lookup; it is asked again a few times.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const auto handle = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
            if (handle >= 0)
                return static_cast<int>(handle);
            if (errno == ENOSYS) {
                g_hasOpenat2.store(false, std::memory_order_relaxed);
                break;
            }
            if (errno != EINTR && errno != EAGAIN)
                return -errno;
        }
    }
    return walk(folder, relative, flags, mode);
}

} // namespace velk::platform::linux_details
