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

/** What the calls of openat2 told of the system. */
enum class Openat2 : int {
    kUnknown,   ///< not answered yet
    kAvailable, ///< a call was answered by the system's openat2
    kMissing,   ///< the system has none, or refuses it: the walk answers
};

std::atomic<Openat2> g_openat2{Openat2::kUnknown};

long systemOpenat2(int folder, const char* path, open_how* how, std::size_t size)
{
    return ::syscall(SYS_openat2, folder, path, how, size);
}

std::atomic<Openat2Call> g_openat2Call{&systemOpenat2};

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
    if (resolution == BeneathResolution::kAutomatic && g_openat2.load(std::memory_order_relaxed) != Openat2::kMissing) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) != 0 ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const auto call = g_openat2Call.load(std::memory_order_relaxed);
        // EAGAIN: a rename elsewhere raced the lookup; it is asked again a few times.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const auto handle = call(folder, relative.c_str(), &how, sizeof how);
            const int error = handle >= 0 ? 0 : errno;
            // Some sandboxes' filters refuse the call with EPERM, and a kernel that does not know
            // one of its flags says EINVAL: before any call was answered, neither is an answer
            // about the path. Once one was, they are.
            const bool isMissing = error == ENOSYS
                                   || ((error == EPERM || error == EINVAL)
                                       && g_openat2.load(std::memory_order_relaxed) == Openat2::kUnknown);
            if (isMissing) {
                g_openat2.store(Openat2::kMissing, std::memory_order_relaxed);
                break;
            }
            if (error == EINTR || error == EAGAIN)
                continue;
            Openat2 unknown = Openat2::kUnknown;
            g_openat2.compare_exchange_strong(unknown, Openat2::kAvailable, std::memory_order_relaxed);
            if (handle >= 0)
                return static_cast<int>(handle);
            return -error;
        }
    }
    return walk(folder, relative, flags, mode);
}

void replaceOpenat2ForTesting(Openat2Call call) noexcept
{
    g_openat2Call.store(call != nullptr ? call : &systemOpenat2, std::memory_order_relaxed);
    g_openat2.store(Openat2::kUnknown, std::memory_order_relaxed);
}

} // namespace velk::platform::linux_details
