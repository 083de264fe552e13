/*
 * Lists a folder through one descriptor, which readdir walks and fstatat resolves names against,
 * so a folder renamed meanwhile is still the one examined. Once fdopendir succeeds the stream owns
 * that descriptor, and DirectoryCloser ends both. Entries go to the visitor one by one as they are
 * read, on the calling thread.
 */
#include "platform/DirectoryEntries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::platform {

namespace {

/** Closes the listing however the loop ends. */
struct DirectoryCloser {
    DIR* directory = nullptr;
    ~DirectoryCloser()
    {
        if (directory != nullptr)
            closedir(directory);
    }
};

bool isDotOrDotDot(const char* name) noexcept
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

std::error_code forEachDirectoryEntry(const std::filesystem::path& folder, EntryDetail detail,
                                      const std::function<void(const DirectoryEntry&)>& visitor)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return {errno, std::generic_category()};
    DirectoryCloser closer{::fdopendir(descriptor)};
    if (closer.directory == nullptr) {
        // After a failed fdopendir the descriptor still belongs to this function; errno is saved
        // because close may overwrite it.
        const int error = errno;
        ::close(descriptor);
        return {error, std::generic_category()};
    }

    while (true) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end,
        // so only clearing it first tells the two apart.
        errno = 0;
        const dirent* record = ::readdir(closer.directory);
        if (record == nullptr) {
            if (errno != 0)
                return {errno, std::generic_category()};
            return {};
        }
        if (isDotOrDotDot(record->d_name))
            continue;

        DirectoryEntry entry{.name = record->d_name};
        if (detail == EntryDetail::kKindsAndSizes) {
            if (record->d_type == DT_DIR) {
                entry.kind = EntryKind::kDirectory;
            } else if (record->d_type == DT_REG || record->d_type == DT_LNK || record->d_type == DT_UNKNOWN) {
                // A link counts as what it points to; a regular file needs its size anyway.
                struct stat status {};
                // A link without a target, or a failure other than ENOENT, still reaches the
                // visitor, as kOther with size 0.
                if (::fstatat(descriptor, record->d_name, &status, 0) != 0) {
                    if (errno == ENOENT && record->d_type != DT_LNK)
                        continue; // removed while listing
                } else if (S_ISDIR(status.st_mode)) {
                    entry.kind = EntryKind::kDirectory;
                } else if (S_ISREG(status.st_mode)) {
                    entry.kind = EntryKind::kFile;
                    entry.size = static_cast<std::uint64_t>(status.st_size);
                }
            }
        }
        visitor(entry);
    }
}

} // namespace velk::platform
