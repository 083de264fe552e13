/*
 * Carries out the operations below an open root folder with Linux calls that work relative to
 * folder handles. A relative path is first split into checked components, then openBeneath reaches
 * the entry itself or the folder holding it, and the last step names just the final component in
 * that folder. RootedFolderSteps holds what the operations share: opening, turning an errno into a
 * failure that names a link, and walking a tree to remove it. It borrows the root's handle, so the
 * RootedFolder must outlive it, while handles opened on the way belong to Handle objects that
 * close them on every return.
 */
#include "platform/RootedFolder.h"

#include "platform/linux/OpenBeneath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velk::platform {

namespace {

namespace fs = std::filesystem;
using linux_details::openBeneath;

// An errno value in the generic category compares equal to the matching std::errc, which status(),
// firstLink() and removeTree() rely on when they sort failures.
std::error_code errorOf(int error) noexcept
{
    return {error, std::generic_category()};
}

/** A handle closed when it goes. */
class Handle {
public:
    explicit Handle(int handle = -1) noexcept : m_handle(handle) {}
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}
    // Swapping hands the old handle to the source. In `current = Handle(next)` the source is a
    // temporary, so the folder left behind is closed at the end of that statement.
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ~Handle()
    {
        if (m_handle >= 0)
            ::close(m_handle);
    }
    [[nodiscard]] int get() const noexcept { return m_handle; }
    [[nodiscard]] int release() noexcept { return std::exchange(m_handle, -1); }

private:
    int m_handle;
};

/** A relative path below the root: its components, none of them empty, "." or "..". */
struct Components {
    std::vector<std::string> names;

    [[nodiscard]] bool isRoot() const noexcept { return names.empty(); }
    /** "a/b/c" of the first `count` components; "." for none. */
    [[nodiscard]] std::string joined(std::size_t count) const
    {
        // An empty string would not open anything, so the root is spelled "." and can take the
        // same open() call as any other path.
        if (count == 0)
            return ".";
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                text.push_back('/');
            text += names[i];
        }
        return text;
    }
    [[nodiscard]] std::string joined() const { return joined(names.size()); }
    // The same prefix as joined(), in the form RootedFailure::link takes: for a/b/c, path(2) is
    // a/b.
    [[nodiscard]] fs::path path(std::size_t count) const
    {
        fs::path path;
        for (std::size_t i = 0; i < count; ++i)
            path /= names[i];
        return path;
    }
};

// Splits the text without looking at the disk. "a//b/./c/" gives a, b, c, because the empty last
// part and the "." are dropped; "" and "." give no components, which means the root. A ".." is
// refused even where it would stay below the root, as in "a/../b", so later steps can join and
// count components freely.
std::expected<Components, RootedFailure> componentsOf(const fs::path& relative)
{
    if (relative.is_absolute() || relative.has_root_path())
        return std::unexpected(RootedFailure{std::make_error_code(std::errc::invalid_argument), {}});
    Components components;
    for (const auto& component : relative) {
        const auto& name = component.native();
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
            return std::unexpected(RootedFailure{std::make_error_code(std::errc::invalid_argument), {}});
        components.names.push_back(name);
    }
    return components;
}

RootedEntryKind kindOf(mode_t mode) noexcept
{
    if (S_ISREG(mode))
        return RootedEntryKind::kFile;
    if (S_ISDIR(mode))
        return RootedEntryKind::kDirectory;
    if (S_ISLNK(mode))
        return RootedEntryKind::kLink;
    return RootedEntryKind::kOther;
}

// The size is kept for regular files alone: a folder whose st_size is 4096 is reported with 0.
// kMissing does not come from here but from a default RootedEntryStatus where the lookup found
// nothing.
RootedEntryStatus statusOf(const struct stat& status) noexcept
{
    const auto kind = kindOf(status.st_mode);
    return {kind, kind == RootedEntryKind::kFile ? static_cast<std::uint64_t>(status.st_size) : 0u,
            static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

/** The operations' common steps, on the root's handle. */
class RootedFolderSteps {
public:
    explicit RootedFolderSteps(int root) noexcept : m_root(root) {}

    /** The first link on the way to the first `count` components (a link at the last of them
        included), looked at one component at a time; nothing when none is found (it may have gone
        again). */
    [[nodiscard]] std::optional<fs::path> findLink(const Components& path, std::size_t count) const
    {
        // Starts on a duplicate, since `current` closes what it holds when it moves on and the
        // root's own handle must stay open. If the duplication fails, the loop does not run and no
        // link is reported.
        Handle current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; i < count && current.get() >= 0; ++i) {
            struct stat status {};
            if (::fstatat(current.get(), path.names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                return std::nullopt;
            // The component index is turned into a count: a link at b in a/b/c is met with i = 1
            // and reported as path(2), a/b.
            if (S_ISLNK(status.st_mode))
                return path.path(i + 1);
            if (!S_ISDIR(status.st_mode))
                return std::nullopt;
            // The new folder is opened from the old one before the assignment swaps them. Should
            // the open fail, `current` becomes -1 and the loop condition ends the walk without a
            // link.
            current = Handle(::openat(current.get(), path.names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return std::nullopt;
    }

    /** The failure of a step on the first `count` components that ended with the errno. */
    [[nodiscard]] RootedFailure failure(int error, const Components& path, std::size_t count) const
    {
        // ELOOP alone starts the search for a link; other errors are passed on with an empty link,
        // so isLink() stays false for them. The errno arrives as a parameter because the calls
        // made by findLink() may overwrite the global one.
        if (error != ELOOP)
            return {errorOf(error), {}};
        // The link is named where it is found; one gone again is named as the path asked for.
        auto link = findLink(path, count);
        return {errorOf(ELOOP), link ? std::move(*link) : path.path(count)};
    }

    /** Opens the first `count` components. */
    [[nodiscard]] std::expected<Handle, RootedFailure> open(const Components& path, std::size_t count, int flags,
                                                            mode_t mode = 0) const
    {
        // openBeneath returns the negated errno on failure instead of setting a handle, hence the
        // sign change before failure() gets it.
        const int handle = openBeneath(m_root, path.joined(count), flags, mode);
        if (handle < 0)
            return std::unexpected(failure(-handle, path, count));
        return Handle(handle);
    }

    /** The folder holding the entry (the path's last component), opened to work in. */
    [[nodiscard]] std::expected<Handle, RootedFailure> parent(const Components& path) const
    {
        // The path must have at least one component, or the subtraction would wrap around; callers
        // turn the root away first. For a/b/c this opens a/b, and for a single name it opens "."
        // and so the root.
        return open(path, path.names.size() - 1, O_PATH | O_DIRECTORY);
    }

    /** The entry's status in its open folder, not followed. */
    [[nodiscard]] std::expected<RootedEntryStatus, RootedFailure> statusIn(int folder, const Components& path) const
    {
        struct stat status {};
        if (::fstatat(folder, path.names.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing entry is an answer here and not an error: the default status has kind
            // kMissing. Like parent(), this needs a path that is not the root, since it takes the
            // last name.
            if (errno == ENOENT)
                return RootedEntryStatus{};
            return std::unexpected(failure(errno, path, path.names.size()));
        }
        return statusOf(status);
    }

    /** Opens a regular file of the path (a pipe never blocks the open, a terminal never becomes
        the process's), or fails; `size` gets its size. */
    [[nodiscard]] std::expected<Handle, RootedFailure> openRegular(const Components& path, int flags, mode_t mode,
                                                                   std::uint64_t* size = nullptr) const
    {
        auto file = open(path, path.names.size(), flags | O_NONBLOCK | O_NOCTTY, mode);
        if (!file) {
            // A pipe without a reader opened to write, a socket: no regular file either.
            if (file.error().error == std::errc::no_such_device_or_address)
                return std::unexpected(RootedFailure{std::make_error_code(std::errc::invalid_argument), {}});
            return file;
        }
        // The type is checked on the opened file and not on its path, so the entry cannot be
        // swapped between the check and the use. A pipe opened for reading gets this far, because
        // O_NONBLOCK lets its open return at once, and is refused below.
        struct stat status {};
        if (::fstat(file->get(), &status) != 0)
            return std::unexpected(failure(errno, path, path.names.size()));
        if (!S_ISREG(status.st_mode))
            return std::unexpected(RootedFailure{std::make_error_code(std::errc::invalid_argument), {}});
        if (size != nullptr)
            *size = static_cast<std::uint64_t>(status.st_size);
        // O_NONBLOCK was wanted for the open alone. The flags are read first and just that bit is
        // cleared, because F_SETFL replaces the whole set: writing 0 would also drop O_APPEND from
        // a file opened for appending.
        const int current = ::fcntl(file->get(), F_GETFL);
        if (current < 0 || ::fcntl(file->get(), F_SETFL, current & ~O_NONBLOCK) != 0)
            return std::unexpected(failure(errno, path, path.names.size()));
        return file;
    }

    /** Removes the entry `name` of the open folder and everything in it, never following a link;
        counts what it removed. */
    [[nodiscard]] std::expected<std::uint64_t, int> removeTreeIn(int folder, const char* name, int depth) const
    {
        struct stat status {};
        // An entry that has vanished counts as 0 and as success, here and at the unlink below:
        // someone else removed it, and the result is the one asked for.
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? std::expected<std::uint64_t, int>(0u) : std::unexpected(errno);
        // A link is no directory by this status, so it is unlinked itself and what it points to is
        // left alone.
        if (!S_ISDIR(status.st_mode)) {
            if (::unlinkat(folder, name, 0) != 0)
                return errno == ENOENT ? std::expected<std::uint64_t, int>(0u) : std::unexpected(errno);
            return 1u;
        }
        // As deep as a path can be: a deeper tree is not ours to walk.
        if (depth > 2048)
            return std::unexpected(ELOOP);
        std::uint64_t removed = 0;
        {
            // O_NOFOLLOW covers the moment between the status and this open: a folder replaced by
            // a link meanwhile makes the open fail instead of leading the walk elsewhere.
            const int handle = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (handle < 0)
                return std::unexpected(errno);
            DIR* listing = ::fdopendir(handle);
            if (listing == nullptr) {
                // Saved before close(), which may change errno. A failed fdopendir() leaves the
                // handle with the caller, so it is closed here; after success it belongs to
                // `listing`, and closedir() closes it.
                const int error = errno;
                ::close(handle);
                return std::unexpected(error);
            }
            // The names are collected before anything is removed, since removing entries while
            // readdir() runs leaves it open which ones are still returned. If reading stops with
            // an error, the list is incomplete and nothing of this folder is removed.
            std::vector<std::string> names;
            int error = 0;
            while (true) {
                // readdir() returns null both at the end and on an error; just errno tells them
                // apart, so it has to be 0 before each call.
                errno = 0;
                const dirent* record = ::readdir(listing);
                if (record == nullptr) {
                    error = errno;
                    break;
                }
                const std::string_view entry = record->d_name;
                if (entry != "." && entry != "..")
                    names.emplace_back(entry);
            }
            if (error == 0) {
                for (const auto& entry : names) {
                    // `handle` is still open through `listing`, so the child is removed relative
                    // to the very folder that was listed. Each level of depth keeps one handle
                    // open until its children are done.
                    const auto count = removeTreeIn(handle, entry.c_str(), depth + 1);
                    if (!count) {
                        error = count.error();
                        break;
                    }
                    removed += *count;
                }
            }
            ::closedir(listing);
            if (error != 0)
                return std::unexpected(error);
        }
        // The folder goes last, since the system removes just empty ones. An entry added after the
        // listing makes this fail, and the removal ends with that error.
        if (::unlinkat(folder, name, AT_REMOVEDIR) != 0)
            return std::unexpected(errno);
        // The folder counts itself: one holding two files gives 1 + 1 + 1 = 3, and an empty one
        // gives 1.
        return removed + 1;
    }

private:
    int m_root;
};

/** The folder below the root opened for reading its entries, no link followed on the way or at it. */
std::expected<Handle, RootedFailure> openFolderBelow(int root, const fs::path& relative)
{
    const auto path = componentsOf(relative);
    if (!path)
        return std::unexpected(path.error());
    return RootedFolderSteps(root).open(*path, path->names.size(), O_RDONLY | O_DIRECTORY);
}

/** A failure without a link. */
RootedFailure plain(std::errc error)
{
    return {std::make_error_code(error), {}};
}

/** The components of an entry below the root; `atRoot` is the failure when `relative` names the
    root itself. */
std::expected<Components, RootedFailure> entryBelowRoot(const fs::path& relative, std::errc atRoot)
{
    // Turns the root away for operations that need a last component, which also meets the
    // precondition of parent(). The error differs by caller: createFile() says file_exists,
    // removeFile() is_a_directory.
    auto path = componentsOf(relative);
    if (path && path->isRoot())
        return std::unexpected(plain(atRoot));
    return path;
}

/** A regular file below the root opened to write with the flags, made with the access's mode when
    they create it. */
std::expected<Handle, RootedFailure> openRegularToWrite(int root, const fs::path& relative, FileAccess access, int flags)
{
    const auto path = entryBelowRoot(relative, std::errc::invalid_argument);
    if (!path)
        return std::unexpected(path.error());
    // The mode matters just when the open creates the file; an existing file keeps its own
    // permissions.
    const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
    return RootedFolderSteps(root).openRegular(*path, flags, mode);
}

} // namespace

std::expected<RootedFolder, std::error_code> RootedFolder::open(const std::filesystem::path& root)
{
    if (root.empty())
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    int handle = -1;
    do {
        // O_PATH gives a handle that serves as a starting point for other calls but cannot read
        // entries or be synced; list() and syncFolder() therefore open the folder anew.
        // O_DIRECTORY makes anything but a folder fail.
        handle = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return std::unexpected(errorOf(errno));
    return RootedFolder(handle, root);
}

RootedFolder::RootedFolder(RootedFolder&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_path(std::move(other.m_path))
{
}

// Swaps, so the handle this object held passes to `other` and is closed when that one is
// destroyed.
RootedFolder& RootedFolder::operator=(RootedFolder&& other) noexcept
{
    std::swap(m_handle, other.m_handle);
    std::swap(m_path, other.m_path);
    return *this;
}

RootedFolder::~RootedFolder()
{
    if (m_handle >= 0)
        ::close(m_handle);
}

RootedResult<RootedEntryStatus> RootedFolder::status(const std::filesystem::path& relative) const
{
    const auto path = componentsOf(relative);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    // The root has no parent below itself to look it up in, so its status is taken from the handle
    // directly.
    if (path->isRoot()) {
        struct stat status {};
        if (::fstat(m_handle, &status) != 0)
            return std::unexpected(RootedFailure{errorOf(errno), {}});
        return statusOf(status);
    }
    auto folder = steps.parent(*path);
    if (!folder) {
        // With no folder on the way there can be no entry either, so this too is kMissing. A file
        // standing where a folder is needed gives not_a_directory and remains a failure.
        if (folder.error().error == std::errc::no_such_file_or_directory)
            return RootedEntryStatus{};
        return std::unexpected(folder.error());
    }
    return steps.statusIn(folder->get(), *path);
}

RootedResult<std::optional<std::filesystem::path>> RootedFolder::firstLink(const std::filesystem::path& relative) const
{
    const auto path = componentsOf(relative);
    if (!path)
        return std::unexpected(path.error());
    if (path->isRoot())
        return std::optional<std::filesystem::path>{};
    const RootedFolderSteps steps(m_handle);
    // The part of the path that exists is resolved as far as it goes: a link before a missing
    // component is met first.
    const auto opened = steps.open(*path, path->names.size(), O_PATH);
    if (opened)
        return std::optional<std::filesystem::path>{};
    const auto& error = opened.error();
    if (error.isLink())
        return std::optional(error.link);
    // The path ended early, at a missing component or at a file used as a folder, and no link was
    // met before that point. That is a "none", not a failure.
    if (error.error == std::errc::no_such_file_or_directory || error.error == std::errc::not_a_directory)
        return std::optional<std::filesystem::path>{};
    return std::unexpected(error);
}

RootedResult<void> RootedFolder::createFolders(const std::filesystem::path& relative) const
{
    const auto path = componentsOf(relative);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    // Most folders exist already: one lookup.
    if (steps.open(*path, path->names.size(), O_PATH | O_DIRECTORY))
        return {};
    // Reached when the quick lookup failed for whatever reason; the walk then either makes what is
    // missing or finds the component at fault. It works on a duplicate so that the root's handle
    // stays open as `current` moves down.
    Handle current(::fcntl(m_handle, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return std::unexpected(RootedFailure{errorOf(errno), {}});
    for (std::size_t i = 0; i < path->names.size(); ++i) {
        const auto& name = path->names[i];
        // EEXIST says just that the name is taken, perhaps by a file or a link. The open that
        // follows accepts a folder and refuses the others, and it also copes with another process
        // making the same folder at the same time.
        if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(steps.failure(errno, *path, i + 1));
        const int next = openBeneath(current.get(), name, O_PATH | O_DIRECTORY, 0);
        if (next < 0) {
            // A single name was opened from `current`, so the link can only be this component and
            // needs no search: for a/b/c with a link at b, i is 1 and the failure names a/b.
            if (-next == ELOOP)
                return std::unexpected(RootedFailure{errorOf(ELOOP), path->path(i + 1)});
            return std::unexpected(steps.failure(-next, *path, i + 1));
        }
        current = Handle(next);
    }
    return {};
}

RootedResult<OutputFile> RootedFolder::createFile(const std::filesystem::path& relative, FileAccess access) const
{
    const auto path = entryBelowRoot(relative, std::errc::file_exists);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
    // O_EXCL makes the check and the creation one step, so a success means the file is new and
    // regular. That is why openRegular() and its type check are not needed here.
    auto file = steps.open(*path, path->names.size(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!file)
        return std::unexpected(file.error());
    return OutputFile(file->release());
}

RootedResult<OutputFile> RootedFolder::openForAppend(const std::filesystem::path& relative, FileAccess access) const
{
    auto file = openRegularToWrite(m_handle, relative, access, O_WRONLY | O_APPEND | O_CREAT);
    if (!file)
        return std::unexpected(file.error());
    return OutputFile(file->release());
}

RootedResult<OutputFile> RootedFolder::openOwnFile(const std::filesystem::path& relative, FileAccess access) const
{
    // O_RDWR lets the same handle be read as well as appended to; openForAppend() asks for writing
    // alone.
    auto file = openRegularToWrite(m_handle, relative, access, O_RDWR | O_APPEND | O_CREAT);
    if (!file)
        return std::unexpected(file.error());
    struct stat status {};
    // Asks the opened file, not its path, so the owner, link count and mode tested below belong to
    // the file that is returned.
    if (::fstat(file->get(), &status) != 0)
        return std::unexpected(RootedFailure{errorOf(errno), {}});
    // Another user's file, or one that others may change or reach by another name, is not the
    // user's alone: what is written or read there is not only theirs.
    if (status.st_uid != ::geteuid() || status.st_nlink != 1 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(plain(std::errc::permission_denied));
    return OutputFile(file->release());
}

RootedResult<InputFile> RootedFolder::openForReading(const std::filesystem::path& relative) const
{
    const auto path = entryBelowRoot(relative, std::errc::invalid_argument);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    auto file = steps.openRegular(*path, O_RDONLY, 0);
    if (!file)
        return std::unexpected(file.error());
    return InputFile(file->release());
}

RootedResult<std::string> RootedFolder::readFile(const std::filesystem::path& relative, std::uint64_t maxBytes) const
{
    const auto path = entryBelowRoot(relative, std::errc::invalid_argument);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    std::uint64_t size = 0;
    auto file = steps.openRegular(*path, O_RDONLY, 0, &size);
    if (!file)
        return std::unexpected(file.error());
    // Refusing here also bounds the reservation below by `maxBytes`. The size is just a first
    // estimate, since the file may change before it is read.
    if (size > maxBytes)
        return std::unexpected(plain(std::errc::file_too_large));
    std::string content;
    content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    while (true) {
        // One byte more than allowed is asked for: a file that grew meanwhile is found so.
        const auto left = maxBytes - content.size();
        // With maxBytes = 10, the first read asks for 11 bytes. A file of 10 gives 10, then the
        // next read asks for 1 and gets 0, the end; a file that has grown to 12 gives 11, which is
        // over the limit. At left = 65535 the extra byte just fills the buffer, and above that a
        // full buffer cannot hide an excess.
        const auto wanted = left < sizeof buffer ? static_cast<std::size_t>(left) + 1 : sizeof buffer;
        const auto count = ::read(file->get(), buffer, wanted);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(RootedFailure{errorOf(errno), {}});
        }
        if (count == 0)
            return content;
        // Tested before appending, so `content` never exceeds `maxBytes` and the subtractions
        // cannot wrap below zero.
        if (static_cast<std::uint64_t>(count) > maxBytes - content.size())
            return std::unexpected(plain(std::errc::file_too_large));
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

RootedResult<void> RootedFolder::syncFolder(const std::filesystem::path& relative) const
{
    // Opens the folder for reading, because fsync() does not accept an O_PATH handle such as the
    // root's own.
    auto folder = openFolderBelow(m_handle, relative);
    if (!folder)
        return std::unexpected(folder.error());
    if (::fsync(folder->get()) != 0)
        return std::unexpected(RootedFailure{errorOf(errno), {}});
    return {};
}

RootedResult<void> RootedFolder::rename(const std::filesystem::path& from, const std::filesystem::path& to) const
{
    const auto source = componentsOf(from);
    if (!source)
        return std::unexpected(source.error());
    const auto target = componentsOf(to);
    if (!target)
        return std::unexpected(target.error());
    if (source->isRoot() || target->isRoot())
        return std::unexpected(plain(std::errc::invalid_argument));
    const RootedFolderSteps steps(m_handle);
    // Both parent folders are opened before anything changes, so a link or a missing folder on
    // either way fails with both entries untouched. The handles then hold those folders even if
    // their paths change before the rename.
    const auto sourceFolder = steps.parent(*source);
    if (!sourceFolder)
        return std::unexpected(sourceFolder.error());
    const auto targetFolder = steps.parent(*target);
    if (!targetFolder)
        return std::unexpected(targetFolder.error());
    if (::renameat(sourceFolder->get(), source->names.back().c_str(), targetFolder->get(),
                   target->names.back().c_str()) != 0)
        return std::unexpected(RootedFailure{errorOf(errno), {}});
    return {};
}

RootedResult<void> RootedFolder::removeFile(const std::filesystem::path& relative) const
{
    const auto path = entryBelowRoot(relative, std::errc::is_a_directory);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    const auto folder = steps.parent(*path);
    if (!folder)
        return std::unexpected(folder.error());
    // unlinkat() acts on the name itself, so a link is removed and not its target; without
    // AT_REMOVEDIR it refuses a folder.
    if (::unlinkat(folder->get(), path->names.back().c_str(), 0) != 0)
        return std::unexpected(RootedFailure{errorOf(errno), {}});
    return {};
}

RootedResult<void> RootedFolder::removeFolder(const std::filesystem::path& relative) const
{
    const auto path = entryBelowRoot(relative, std::errc::invalid_argument);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    const auto folder = steps.parent(*path);
    if (!folder)
        return std::unexpected(folder.error());
    if (::unlinkat(folder->get(), path->names.back().c_str(), AT_REMOVEDIR) != 0) {
        // Kept because statusIn() below makes another system call that may overwrite errno.
        const int error = errno;
        // The system answers ENOTDIR for a file and for a link alike. A second look at the entry
        // tells them apart, so that a link is reported with its path and a file keeps ENOTDIR.
        if (error == ENOTDIR) {
            const auto status = steps.statusIn(folder->get(), *path);
            if (status && status->kind == RootedEntryKind::kLink)
                return std::unexpected(RootedFailure{errorOf(ELOOP), path->path(path->names.size())});
        }
        // POSIX allows either code for a folder that still holds entries; callers get just
        // directory_not_empty.
        return std::unexpected(RootedFailure{errorOf(error == EEXIST ? ENOTEMPTY : error), {}});
    }
    return {};
}

RootedResult<std::uint64_t> RootedFolder::removeTree(const std::filesystem::path& relative) const
{
    const auto path = entryBelowRoot(relative, std::errc::invalid_argument);
    if (!path)
        return std::unexpected(path.error());
    const RootedFolderSteps steps(m_handle);
    const auto folder = steps.parent(*path);
    if (!folder) {
        if (folder.error().error == std::errc::no_such_file_or_directory)
            return 0u;
        return std::unexpected(folder.error());
    }
    const auto status = steps.statusIn(folder->get(), *path);
    if (!status)
        return std::unexpected(status.error());
    // Checked here because removeTreeIn() would simply unlink a link, which is right inside the
    // tree but not for the entry asked for. A missing entry passes on and yields a count of 0.
    if (status->kind == RootedEntryKind::kLink)
        return std::unexpected(RootedFailure{errorOf(ELOOP), path->path(path->names.size())});
    const auto removed = steps.removeTreeIn(folder->get(), path->names.back().c_str(), 0);
    if (!removed)
        return std::unexpected(steps.failure(removed.error(), *path, path->names.size()));
    return *removed;
}

RootedResult<void> RootedFolder::list(const std::filesystem::path& relative,
                                      const std::function<void(const RootedEntry&)>& visitor) const
{
    auto folder = openFolderBelow(m_handle, relative);
    if (!folder)
        return std::unexpected(folder.error());
    const int handle = folder->get();
    // On success the stream takes over the handle, so it is released from `folder` to avoid
    // closing it twice; on failure `folder` still owns it and closes it. `handle` remains usable
    // for fstatat() until closedir().
    DIR* listing = ::fdopendir(handle);
    if (listing == nullptr)
        return std::unexpected(RootedFailure{errorOf(errno), {}});
    (void)folder->release(); // closedir closes it
    int error = 0;
    while (true) {
        errno = 0;
        const dirent* record = ::readdir(listing);
        if (record == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name = record->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        // The status supplies both kind and size, neither of which the directory record gives
        // reliably: its type may be unknown and it has no size.
        if (::fstatat(handle, record->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // removed while listing
            error = errno;
            break;
        }
        const auto entry = statusOf(status);
        // `name` points into the record that readdir() may overwrite on its next call, so a
        // visitor that wants to keep it must copy it. Entries already handed over are not taken
        // back if the listing fails later.
        visitor(RootedEntry{name, entry.kind, entry.size});
    }
    ::closedir(listing);
    if (error != 0)
        return std::unexpected(RootedFailure{errorOf(error), {}});
    return {};
}

} // namespace velk::platform
