/*
 * Reads a file through an owned descriptor, naming the offset with each read. Opening or
 * duplicating yields the owner, a move hands the descriptor on, and the destructor closes it; -1
 * marks an object that owns nothing. System errors keep their errno value in the generic category,
 * so they compare with std::errc.
 */
#include "platform/InputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velk::platform {

namespace {

std::error_code lastError() noexcept
{
    return {errno, std::generic_category()};
}

} // namespace

std::expected<InputFile, std::error_code> InputFile::open(const std::filesystem::path& path)
{
    int handle = -1;
    do {
        handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return std::unexpected(lastError());
    // Owned from here on, so the failing returns below close it; their error is built before that
    // close can change errno.
    InputFile file(handle);
    struct stat status {};
    if (::fstat(handle, &status) != 0)
        return std::unexpected(lastError());
    if (!S_ISREG(status.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    // The old handle moves into the other object and is closed when that one is destroyed; moving
    // onto itself changes nothing.
    std::swap(m_handle, other.m_handle);
    return *this;
}

InputFile::~InputFile()
{
    if (m_handle >= 0)
        ::close(m_handle);
}

std::expected<std::uint64_t, std::error_code> InputFile::size() const noexcept
{
    struct stat status {};
    if (::fstat(m_handle, &status) != 0)
        return std::unexpected(lastError());
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<InputFile, std::error_code> InputFile::duplicate() const noexcept
{
    if (m_handle < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    // The new descriptor shares the file position with this one, which does no harm because readAt
    // uses pread, which neither uses nor moves it.
    const int handle = ::fcntl(m_handle, F_DUPFD_CLOEXEC, 0);
    if (handle < 0)
        return std::unexpected(lastError());
    return InputFile(handle);
}

std::error_code InputFile::readAt(std::uint64_t offset, void* data, std::size_t size) const noexcept
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        // A read may return less than asked: of 100 bytes at offset 1000, a first 60 leave 40 to
        // read at 1060.
        const auto count = ::pread(m_handle, bytes, size, static_cast<off_t>(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (count == 0)
            return std::make_error_code(std::errc::io_error);
        bytes += count;
        size -= static_cast<std::size_t>(count);
        offset += static_cast<std::uint64_t>(count);
    }
    return {};
}

} // namespace velk::platform
