/*
 * Restricts a folder or a file to its owner, whether it is new or was there before. Creation asks
 * for the narrow mode at once, and a second step corrects whatever mode the entry then has.
 */
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velk::platform {

namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

} // namespace

bool makePrivateDirectory(const std::filesystem::path& folder) noexcept
{
    std::error_code error;
    // An error here is not looked at: with a parent missing, the mkdir below fails.
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    // EEXIST is also the answer for a plain file at the path, so the kind is checked here.
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // The process's umask may have taken bits off a new folder; an old one may be wider.
    return (status.st_mode & 07777) == kPrivateDirectoryMode || ::chmod(folder.c_str(), kPrivateDirectoryMode) == 0;
}

bool makePrivateFile(const std::filesystem::path& file) noexcept
{
    // There is no O_TRUNC, so existing content stays; the mode given here applies only to a file
    // this call creates.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
    if (descriptor < 0)
        return false;
    const bool restricted = ::fchmod(descriptor, kPrivateFileMode) == 0;
    ::close(descriptor);
    return restricted;
}

} // namespace velk::platform
