/*
 * Writes a file through an owned descriptor and can force files and folders to the disk. The
 * handle is the only state: createNew opens it, the other methods answer bad_file_descriptor once
 * it is -1, and close() or a move sets it to -1. Calls that take bytes in parts or can be
 * interrupted are repeated here, so callers see one result for the whole request.
 */
#include "platform/OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velk::platform {

namespace {

// Call it directly after the failing system call, before another one can replace errno.
std::error_code lastError() noexcept
{
    return {errno, std::generic_category()};
}

} // namespace

std::expected<OutputFile, std::error_code> OutputFile::createNew(const std::filesystem::path& path, FileAccess access)
{
    // The process's umask can only narrow this: 0644 under a umask of 077 creates a file with
    // 0600.
    const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
    // O_EXCL refuses any existing entry, a symbolic link included, so nothing is written through
    // a link and no file of someone else is reused.
    int handle = -1;
    do {
        handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return std::unexpected(lastError());
    return OutputFile(handle);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    // Without this check a move onto itself would close the file it is meant to keep. Otherwise
    // the handle held so far is closed first and any error of that is dropped.
    if (this != &other) {
        (void)close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

OutputFile::~OutputFile()
{
    (void)close();
}

std::error_code OutputFile::write(const void* data, std::size_t size) noexcept
{
    if (m_handle < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = ::write(m_handle, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        // No progress without an error would repeat this loop forever, so it ends as an I/O error.
        if (written == 0)
            return std::make_error_code(std::errc::io_error);
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<std::uint64_t, std::error_code> OutputFile::size() const noexcept
{
    if (m_handle < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    struct stat status {};
    if (::fstat(m_handle, &status) != 0)
        return std::unexpected(lastError());
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<InputFile, std::error_code> OutputFile::reader() const noexcept
{
    if (m_handle < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    const int flags = ::fcntl(m_handle, F_GETFL);
    if (flags < 0)
        return std::unexpected(lastError());
    // The access mode is a value under a mask, not a set of separate bits, so it is compared
    // whole. A file from createNew is open for writing only and ends here.
    if ((flags & O_ACCMODE) != O_RDWR)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    // A descriptor of its own keeps the reader open after this object closes. The file position is
    // shared, but InputFile reads with pread and so does not move the place of the next write.
    const int handle = ::fcntl(m_handle, F_DUPFD_CLOEXEC, 0);
    if (handle < 0)
        return std::unexpected(lastError());
    return InputFile(handle);
}

std::error_code OutputFile::truncate() noexcept
{
    if (m_handle < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    int result = 0;
    do {
        result = ::ftruncate(m_handle, 0);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? std::error_code{} : lastError();
}

std::error_code OutputFile::sync() noexcept
{
    if (m_handle < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    return ::fsync(m_handle) == 0 ? std::error_code{} : lastError();
}

std::error_code OutputFile::setLastWriteTime(std::chrono::system_clock::time_point time) noexcept
{
    if (m_handle < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    const auto sinceEpoch = time.time_since_epoch();
    // Rounding down, not towards zero, keeps the nanoseconds from 0 to 999,999,999 as futimens
    // requires, also before 1970: -0.25 s becomes -1 s and 750,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())},
    };
    return ::futimens(m_handle, times) == 0 ? std::error_code{} : lastError();
}

std::error_code OutputFile::close() noexcept
{
    if (m_handle < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    // The member is cleared before the close, so the destructor cannot close the same number again
    // after the system has given it to another file.
    const int handle = std::exchange(m_handle, -1);
    // A close interrupted by a signal has still released the handle on Linux: do not retry.
    return ::close(handle) == 0 || errno == EINTR ? std::error_code{} : lastError();
}

std::error_code syncFolder(const std::filesystem::path& folder) noexcept
{
    int handle = -1;
    do {
        handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return lastError();
    // The result is kept before the handle is closed, since that close may change errno.
    const std::error_code synced = ::fsync(handle) == 0 ? std::error_code{} : lastError();
    ::close(handle);
    return synced;
}

} // namespace velk::platform
