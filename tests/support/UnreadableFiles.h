#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tovlin::test {

/** What can stand where a small file (a marker, a protocol) is read, and must be neither waited
    for nor read whole. */
enum class UnreadableFile {
    /** A named pipe nobody writes to: opening it to read waits for a writer. */
    kPipe,
    /** A link to /dev/zero: bytes without end. */
    kLinkToZeros,
    /** A sparse file of 8 GiB: no room on the disk, more memory than a reader may take. */
    kSparseFile,
};

inline constexpr UnreadableFile kUnreadableFiles[] = {UnreadableFile::kPipe, UnreadableFile::kLinkToZeros,
                                                      UnreadableFile::kSparseFile};

inline constexpr std::uint64_t kSparseFileBytes = 8ull << 30;

inline const char* nameOf(UnreadableFile file)
{
    switch (file) {
    case UnreadableFile::kPipe: return "a pipe";
    case UnreadableFile::kLinkToZeros: return "a link to /dev/zero";
    case UnreadableFile::kSparseFile: return "a sparse 8 GiB file";
    }
    return "?";
}

/** Puts the file at the path (its folder must exist, the path be free); whether it could. */
inline bool plantUnreadable(UnreadableFile file, const std::filesystem::path& path)
{
    switch (file) {
    case UnreadableFile::kPipe:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case UnreadableFile::kLinkToZeros: {
        std::error_code error;
        std::filesystem::create_symlink("/dev/zero", path, error);
        return !error;
    }
    case UnreadableFile::kSparseFile: {
        const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (handle < 0)
            return false;
        const bool sized = ::ftruncate(handle, static_cast<off_t>(kSparseFileBytes)) == 0;
        ::close(handle);
        return sized;
    }
    }
    return false;
}

/** Whether the file at the path is still the one planted: not replaced, written to or removed. */
inline bool isStillAsPlanted(UnreadableFile file, const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    switch (file) {
    case UnreadableFile::kPipe:
        return S_ISFIFO(status.st_mode);
    case UnreadableFile::kLinkToZeros:
        return S_ISLNK(status.st_mode) && std::filesystem::read_symlink(path) == "/dev/zero";
    case UnreadableFile::kSparseFile:
        return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == kSparseFileBytes;
    }
    return false;
}

/** A deadlock guard for a test whose wait for a read failed: a reader waiting for a writer of the
    pipe at the path goes on (and reads nothing), as the pipe is opened for writing without
    waiting and closed again. Nothing for any other entry. */
inline void releasePipeReader(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    const int handle = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (handle >= 0)
        ::close(handle);
}

/** How long a read of a small file may take before a test takes it for one that waits: a
    deadlock guard, not a measure. */
inline constexpr std::chrono::seconds kSmallReadBound{20};

/** Runs the read on a thread of its own: its result, or nothing when it has not ended within
    kSmallReadBound (every reader of the pipe at `planted` is then released until it has, so
    that the test ends). */
template <typename Read>
std::optional<std::invoke_result_t<Read>> readWithinBound(const std::filesystem::path& planted, Read&& read)
{
    auto result = std::async(std::launch::async, std::forward<Read>(read));
    if (result.wait_for(kSmallReadBound) == std::future_status::ready)
        return result.get();
    do {
        releasePipeReader(planted);
    } while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    return std::nullopt;
}

} // namespace tovlin::test
