#pragma once

#include "platform/InputFile.h"
#include "platform/OutputFile.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velk::platform {

/** Why an operation below a RootedFolder failed. */
struct RootedFailure {
    /** The system's reason; std::errc::too_many_symbolic_link_levels when a link was met. */
    std::error_code error;
    /** The symbolic link met, relative to the root: one on the way to the entry, or the entry
        itself where it may not be a link. Empty when no link was met. */
    std::filesystem::path link;

    [[nodiscard]] bool isLink() const noexcept { return !link.empty(); }
};

template<typename T>
using RootedResult = std::expected<T, RootedFailure>;

/** What an entry below a root is, by itself: a link is a link, never what it leads to. */
enum class RootedEntryKind {
    kMissing,
    kFile,
    kDirectory,
    kLink,
    /** A device, a socket, a pipe. */
    kOther,
};

/** An entry's kind, size and identity. */
struct RootedEntryStatus {
    RootedEntryKind kind = RootedEntryKind::kMissing;
    std::uint64_t size = 0; ///< bytes of a file; 0 for anything else
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

/** One direct entry of a listed folder. The name is valid only during the visitor's call. */
struct RootedEntry {
    std::string_view name;
    RootedEntryKind kind = RootedEntryKind::kOther;
    std::uint64_t size = 0; ///< bytes of a file; 0 for anything else
};

/** A folder held open, below which every entry is reached from that open folder one component
    at a time without following any symbolic link: a link met on the way, or standing where an
    entry is made, read or removed, fails the operation (naming it) instead of being followed, at
    whatever moment it was planted. The root's own path is resolved once, when it is opened, links
    included: those are the caller's. Each operation resolves its path anew, so a folder below the
    root replaced by a link between two operations fails the second.

    Relative paths name entries below the root ("" or "." the root itself); an absolute path or a
    ".." component fails with std::errc::invalid_argument.

    Linux: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS (an openat walk with O_NOFOLLOW where
    the system has no openat2), and mkdirat, renameat, unlinkat and fstatat relative to the
    folders so reached. Move-only; the object owns the handle. Its operations may run on any
    thread, also at the same time. Never throws. */
class RootedFolder {
public:
    /** Opens the folder (links in its path followed). Any thread. */
    [[nodiscard]] static std::expected<RootedFolder, std::error_code> open(const std::filesystem::path& root);

    RootedFolder(RootedFolder&& other) noexcept;
    RootedFolder& operator=(RootedFolder&& other) noexcept;
    RootedFolder(const RootedFolder&) = delete;
    RootedFolder& operator=(const RootedFolder&) = delete;
    ~RootedFolder();

    /** The root's path as it was opened. */
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

    /** What the entry is. A missing entry (or a missing folder on the way) is kMissing, not a
        failure; a link at the entry itself is kLink; a link on the way fails. */
    [[nodiscard]] RootedResult<RootedEntryStatus> status(const std::filesystem::path& relative) const;

    /** The first link on the way to the entry, the entry itself included, as far as the path
        exists; nothing when there is none. Fails only when the path cannot be looked at. */
    [[nodiscard]] RootedResult<std::optional<std::filesystem::path>> firstLink(const std::filesystem::path& relative) const;

    /** Makes the folder and every missing folder on the way (the system's default access); an
        existing folder is success. A link in the way fails; a file in the way fails with
        std::errc::not_a_directory. */
    [[nodiscard]] RootedResult<void> createFolders(const std::filesystem::path& relative) const;

    /** Creates a new file for writing; anything already at the path (a link included) fails with
        std::errc::file_exists, a missing folder with std::errc::no_such_file_or_directory. */
    [[nodiscard]] RootedResult<OutputFile> createFile(const std::filesystem::path& relative, FileAccess access) const;

    /** Opens a regular file for appending, created when missing; a link at the path fails, any
        other entry than a regular file fails with std::errc::invalid_argument. */
    [[nodiscard]] RootedResult<OutputFile> openForAppend(const std::filesystem::path& relative, FileAccess access) const;

    /** Opens the user's own file for appending and reading, created when missing: only a regular
        file of the process's user, with one name, that neither group nor others may write. A link
        at the path fails with its link; any other entry stays as it is and fails: such a regular
        file with std::errc::permission_denied, a folder, a pipe or a device with another error (a
        pipe never blocks the open). OutputFile::reader() reads the file so opened. */
    [[nodiscard]] RootedResult<OutputFile> openOwnFile(const std::filesystem::path& relative, FileAccess access) const;

    /** Opens a regular file for reading; a link at the path fails, any other entry than a regular
        file fails with std::errc::invalid_argument (a pipe never blocks the open). */
    [[nodiscard]] RootedResult<InputFile> openForReading(const std::filesystem::path& relative) const;

    /** The bytes of a regular file of at most `maxBytes`: a link fails, a folder or another entry
        (a pipe, a device: opened without waiting for a writer, never read) fails with
        std::errc::invalid_argument, a larger file with std::errc::file_too_large before anything
        is read (one that grows past it while read fails so too). */
    [[nodiscard]] RootedResult<std::string> readFile(const std::filesystem::path& relative,
                                                     std::uint64_t maxBytes) const;

    /** Forces the folder's entries to the disk: a file made or renamed in it is then found after a
        crash or a power loss. A link on the way, or at the folder itself, fails. */
    [[nodiscard]] RootedResult<void> syncFolder(const std::filesystem::path& relative) const;

    /** Renames an entry (a link itself, never what it leads to), replacing what the destination
        holds as the system does. */
    [[nodiscard]] RootedResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const;

    /** Removes a file, or a link itself; a folder fails (std::errc::is_a_directory). */
    [[nodiscard]] RootedResult<void> removeFile(const std::filesystem::path& relative) const;

    /** Removes an empty folder; one that holds anything fails with
        std::errc::directory_not_empty, a link with its link. */
    [[nodiscard]] RootedResult<void> removeFolder(const std::filesystem::path& relative) const;

    /** Removes the entry; a folder with everything in it, each entry removed as it is (links
        inside are removed, never followed). The number of entries removed (0 when nothing was
        there); a failure stops the removal, what was removed stays removed. A link at the entry
        itself fails with its link. */
    [[nodiscard]] RootedResult<std::uint64_t> removeTree(const std::filesystem::path& relative) const;

    /** Hands each direct entry of the folder to the visitor ("." and ".." left out), each by its
        own kind. */
    [[nodiscard]] RootedResult<void> list(const std::filesystem::path& relative,
                                          const std::function<void(const RootedEntry&)>& visitor) const;

private:
    RootedFolder(int handle, std::filesystem::path path) noexcept : m_handle(handle), m_path(std::move(path)) {}

    int m_handle = -1;
    std::filesystem::path m_path;
};

} // namespace velk::platform
