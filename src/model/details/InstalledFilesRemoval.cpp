/*
 * Deletes the recorded files of an install below a rooted location, then the folders that this
 * leaves with nothing but marker entries. The path overload opens the location's parent as the
 * root and hands over to the rooted overload. That one deletes files by recorded size, collects
 * their folder chains, and then tries the folders deepest first, because a folder can go only
 * after its files and subfolders. Folder work runs through one Removal object, which remembers the
 * link it met so that a kLink outcome can become a failure naming it. Cancellation or an error
 * ends the run without undoing earlier deletions.
 */
#include "model/details/InstalledFilesRemoval.h"

#include "debug/Log.h"
#include "model/details/InstallProtocolFile.h"
#include "model/details/ProductVersionFile.h"
#include "platform/DirectoryEntries.h"
#include "platform/FileSystem.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

namespace velk::model::details {

namespace fs = std::filesystem;
namespace files = util::files;
using platform::RootedEntryKind;

namespace {

// A backslash separates only under the Windows path style; elsewhere it is an ordinary character
// of a file name.
bool isNativeSeparator(char c) noexcept
{
    return c == '/' || (c == '\\' && platform::nativePathStyle() == platform::PathStyle::kWindows);
}

/** How an attempt to delete a folder ended. */
enum class FolderRemoval {
    kRemoved,
    /** Something is left in it: the folder stays, and the removal goes on. */
    kKept,
    /** Deleting failed for another reason. */
    kFailed,
    /** A link stands on the way, or in the folder's place. */
    kLink,
};

bool isNotEmptyError(std::error_code error)
{
    // Both codes are needed: POSIX lets rmdir report a folder that is not empty as ENOTEMPTY or as
    // EEXIST.
    return error == std::errc::directory_not_empty || error == std::errc::file_exists;
}

/** One removal's disk work below the location's open root. */
class Removal {
public:
    explicit Removal(const files::RootedLocation& location) : m_location(location), m_root(location.root()) {}

    /** The link the removal met, by its full path. */
    [[nodiscard]] RemoveInstalledFilesFailure linkFailure() const
    {
        // Meaningful only after isLink or isLinkAt returned true; until then m_link is empty.
        return {RemoveInstalledFilesError::kLinkOnTheWay, m_link};
    }

    /** Remembers the link of a failure and logs it; whether the failure was a link. */
    bool isLink(const platform::RootedFailure& failure)
    {
        // Other failures leave m_link untouched, and the caller handles them by its own rule.
        if (!failure.isLink())
            return false;
        m_link = m_location.fullPath(failure.link);
        quarn::debug::logWarn("Removal stops: {} is a link, and nothing is removed through links", m_link);
        return true;
    }

    /** The same for a link found standing at a folder. */
    bool isLinkAt(const fs::path& relative, const platform::RootedEntryStatus& status)
    {
        // A link in the last position arrives as a successful status of kind kLink, not as a
        // failure. The failure is built here so that both cases are recorded and logged by the
        // same code.
        return status.kind == RootedEntryKind::kLink
               && isLink(platform::RootedFailure{std::make_error_code(std::errc::too_many_symbolic_link_levels), relative});
    }

    /** What the folder holds, for deciding whether it may go. */
    std::expected<FolderContents, FolderRemoval> contents(const fs::path& folder)
    {
        bool other = false;
        const auto listed = m_root.list(folder, [&other](const platform::RootedEntry& entry) {
            if (entry.name != kProductVersionFileName && entry.name != kInstallProtocolDirectoryName)
                other = true;
        });
        // Tested before the listing's error: one foreign entry seen before the listing broke off
        // already proves that the folder must stay.
        if (other)
            return FolderContents::kOtherEntries;
        // A link must not pass as kUnreadable, because an unreadable folder is still tried while a
        // link ends the whole removal.
        if (!listed && isLink(listed.error()))
            return std::unexpected(FolderRemoval::kLink);
        return listed ? FolderContents::kOnlyMarkerFiles : FolderContents::kUnreadable;
    }

    /** Deletes the folder's marker file and the files of its protocol folder by name, then the
        protocol folder and the folder itself, each only when empty. For a folder that could not
        be listed every failure keeps the folder; for a listed one only a folder that turned out
        not to be empty is kept. */
    FolderRemoval removeMarkedFolder(const fs::path& folder, bool unreadable)
    {
        // Sorts a failed step into its outcome, links first. A permission error on the marker, for
        // example, gives kFailed in a listed folder but kKept in an unreadable one; a "not empty"
        // error gives kKept in both.
        const auto fail = [&](const fs::path& path, const platform::RootedFailure& cause) {
            if (isLink(cause))
                return FolderRemoval::kLink;
            if (unreadable || isNotEmptyError(cause.error)) {
                quarn::debug::logWarn("Removal keeps the folder \"{}\": \"{}\" cannot be deleted ({})",
                                      m_location.fullPath(folder), m_location.fullPath(path), cause.error.message());
                return FolderRemoval::kKept;
            }
            quarn::debug::logError("Removal failed to delete \"{}\" ({})", m_location.fullPath(path),
                                   cause.error.message());
            return FolderRemoval::kFailed;
        };

        // A folder at a marker's place holds nothing of an install: it goes while empty, and one
        // that holds anything holds the user's files, which keep the folder.
        const auto removeMarkerEntry = [&](const fs::path& path) -> std::optional<FolderRemoval> {
            // The kind decides between removeFolder and removeFile. An empty result means that the
            // entry is gone and the next step may run; a value is the outcome with which
            // removeMarkedFolder ends.
            const auto status = m_root.status(path);
            if (!status)
                return fail(path, status.error());
            if (status->kind == RootedEntryKind::kMissing)
                return std::nullopt;
            const auto removed =
                status->kind == RootedEntryKind::kDirectory ? m_root.removeFolder(path) : m_root.removeFile(path);
            // An entry that vanished between the status check and the delete counts as done.
            if (removed || removed.error().error == std::errc::no_such_file_or_directory)
                return std::nullopt;
            if (status->kind == RootedEntryKind::kDirectory && isNotEmptyError(removed.error().error)) {
                quarn::debug::logWarn("Removal keeps the folder \"{}\": \"{}\" is a folder that holds files, and it "
                                      "is left as it is",
                                      m_location.fullPath(folder), m_location.fullPath(path));
                return FolderRemoval::kKept;
            }
            return fail(path, removed.error());
        };

        // The marker goes first, so a folder that a later step keeps has already lost its marker
        // file.
        const auto marker = folder / files::utf8ToWidePath(kProductVersionFileName);
        if (const auto kept = removeMarkerEntry(marker))
            return *kept;

        const auto protocols = folder / files::utf8ToWidePath(kInstallProtocolDirectoryName);
        const auto protocolsStatus = m_root.status(protocols);
        if (!protocolsStatus)
            return fail(protocols, protocolsStatus.error());
        if (protocolsStatus->kind == RootedEntryKind::kDirectory) {
            // The names are collected first and deleted after the listing has ended, so the folder
            // does not change while it is being enumerated.
            std::vector<std::string> names;
            const auto listed = m_root.list(
                protocols, [&names](const platform::RootedEntry& entry) { names.emplace_back(entry.name); });
            if (!listed) {
                if (isLink(listed.error()))
                    return FolderRemoval::kLink;
                // This does not go through fail: a protocol folder that cannot be listed keeps the
                // folder even when the folder itself was listed, where fail could answer kFailed.
                quarn::debug::logWarn("Removal keeps the folder \"{}\": \"{}\" cannot be listed ({})",
                                      m_location.fullPath(folder), m_location.fullPath(protocols),
                                      listed.error().error.message());
                return FolderRemoval::kKept;
            }
            // Goes one level deep only. A subfolder in here is removed if empty; otherwise it ends
            // the work with kKept.
            for (const auto& name : names) {
                if (const auto kept = removeMarkerEntry(protocols / files::utf8ToWidePath(name)))
                    return *kept;
            }
            // An entry added after the listing makes this fail as not empty, and fail then keeps
            // the folder.
            if (const auto removed = m_root.removeFolder(protocols); !removed)
                return fail(protocols, removed.error());
        } else if (protocolsStatus->kind != RootedEntryKind::kMissing) {
            // A file or a link by that name is removed itself.
            if (const auto removed = m_root.removeFile(protocols); !removed)
                return fail(protocols, removed.error());
        }

        // The last guard for an unreadable folder: whatever unknown entries it holds make this
        // call fail, and the folder stays.
        if (const auto removed = m_root.removeFolder(folder); !removed)
            return fail(folder, removed.error());
        return FolderRemoval::kRemoved;
    }

    /** Removes the folder when it holds only marker entries or cannot be listed. */
    FolderRemoval removeIfOnlyMarked(const fs::path& folder)
    {
        const auto held = contents(folder);
        // The error can only be kLink, the one value that contents() returns as unexpected.
        if (!held)
            return held.error();
        if (*held == FolderContents::kOtherEntries)
            return FolderRemoval::kKept;
        return removeMarkedFolder(folder, *held == FolderContents::kUnreadable);
    }

private:
    // References, not copies: the location must outlive this object.
    const files::RootedLocation& m_location;
    const platform::RootedFolder& m_root;
    std::string m_link;
};

} // namespace

// The counterpart of Removal::contents for a plain path, without an open root and without a
// separate outcome for links. Here too a foreign entry decides even when the listing fails
// afterwards.
FolderContents folderContents(const fs::path& folder)
{
    bool other = false;
    const auto error = platform::forEachDirectoryEntry(folder, platform::EntryDetail::kNamesOnly,
                                                       [&other](const platform::DirectoryEntry& entry) {
                                                           if (entry.name != kProductVersionFileName
                                                               && entry.name != kInstallProtocolDirectoryName)
                                                               other = true;
                                                       });
    if (other)
        return FolderContents::kOtherEntries;
    return error ? FolderContents::kUnreadable : FolderContents::kOnlyMarkerFiles;
}

std::size_t pathDepth(std::string_view path) noexcept
{
    // Counts separators, not components: "a" gives 0 and "a/b/c" gives 2.
    return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), isNativeSeparator));
}

std::expected<RemovedCounts, RemoveInstalledFilesFailure>
removeInstalledFiles(const files::RootedLocation& location, const std::vector<PackageAsset>& entries,
                     const std::optional<std::string>& brandFolderName, const concurrency::CancelFlag& cancel)
{
    using Failure = RemoveInstalledFilesFailure;
    // A single entry without a path rejects the whole list before the disk is touched.
    if (entries.empty()
        || std::any_of(entries.begin(), entries.end(), [](const PackageAsset& entry) { return entry.path.empty(); }))
        return std::unexpected(Failure{RemoveInstalledFilesError::kNothingToRemove, {}});

    const auto& root = location.root();
    Removal removal(location);
    // A link can show up in two ways: as a failure when it stands on the way, or as the status
    // itself when it stands in the folder's place. Both are tested before the kind is compared.
    const auto folderStatus = root.status(location.folder());
    if (!folderStatus)
        return std::unexpected(removal.isLink(folderStatus.error())
                                   ? removal.linkFailure()
                                   : Failure{RemoveInstalledFilesError::kLocationNotFound, {}});
    if (removal.isLinkAt(location.folder(), *folderStatus))
        return std::unexpected(removal.linkFailure());
    if (folderStatus->kind != RootedEntryKind::kDirectory)
        return std::unexpected(Failure{RemoveInstalledFilesError::kLocationNotFound, {}});

    const auto isCancelled = [&cancel] { return cancel.isCancelled(); };
    if (isCancelled())
        return std::unexpected(Failure{RemoveInstalledFilesError::kCancelled, {}});

    RemovedCounts counts;
    // A set, because many files share a folder and each folder needs to be expanded only once.
    std::set<fs::path> fileFolders; // relative to the location
    for (const auto& entry : entries) {
        if (isCancelled())
            return std::unexpected(Failure{RemoveInstalledFilesError::kCancelled, {}});
        const auto components = files::relativePathComponents(entry.path);
        // The test for empty also protects the back() call below, which needs at least one
        // component.
        if (!components || components->empty()) {
            quarn::debug::logWarn("Removal skips \"{}\": it does not name a file inside \"{}\"", entry.path,
                                  location.folderPath());
            continue;
        }
        fs::path relativeFolder;
        // Stops before the last component, the file name: "bin/x64/app" gives "bin/x64", and a
        // file directly in the location gives an empty folder.
        for (std::size_t i = 0; i + 1 < components->size(); ++i)
            relativeFolder /= files::utf8ToWidePath((*components)[i]);
        const auto file = (location.folder() / relativeFolder / files::utf8ToWidePath(components->back())).lexically_normal();

        const auto status = root.status(file);
        if (!status) {
            if (removal.isLink(status.error()))
                return std::unexpected(removal.linkFailure());
            // This also passes over the insert below, so the entry does not put its folder
            // forward.
            continue; // it cannot be looked at: it is not deleted
        }
        // The sign is tested before the cast, which would turn -1 into 18446744073709551615. When
        // a path is listed with sizes 100 and 120 and the file has 120, the first entry leaves it
        // alone and the second deletes it.
        if (status->kind == RootedEntryKind::kFile && entry.size >= 0
            && status->size == static_cast<std::uint64_t>(entry.size)) {
            if (const auto removed = root.removeFile(file); !removed) {
                // Tested again because a link can appear between the status check and the delete.
                if (removal.isLink(removed.error()))
                    return std::unexpected(removal.linkFailure());
                quarn::debug::logError("Removal failed to delete \"{}\" ({})", location.fullPath(file),
                                       removed.error().error.message());
                return std::unexpected(Failure{RemoveInstalledFilesError::kFileNotDeleted, {}});
            }
            ++counts.filesRemoved;
        }
        // Reached for deleted, changed and missing files alike, so a removal repeated after an
        // interruption still considers folders whose files are already gone.
        if (!relativeFolder.empty())
            fileFolders.insert(std::move(relativeFolder));
    }

    std::set<fs::path> candidates;
    for (const auto& relativeFolder : fileFolders) {
        if (isCancelled())
            return std::unexpected(Failure{RemoveInstalledFilesError::kCancelled, {}});
        fs::path prefix;
        // Adds the whole chain: "a/b/c" puts in "a", "a/b" and "a/b/c", so folders without
        // recorded files of their own are considered too. The location itself is not added, since
        // prefix is extended before the first insert.
        for (const auto& component : relativeFolder) {
            prefix /= component;
            candidates.insert(prefix);
        }
    }
    std::vector<fs::path> ordered(candidates.begin(), candidates.end());
    // The set yields a parent before its children, which is the wrong way round for deleting. By
    // depth, "a/b/c" (2) comes before "a/b" (1) and "a" (0); the stable sort keeps the set's order
    // among equal depths.
    std::stable_sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
        return pathDepth(a.native()) > pathDepth(b.native());
    });

    // A folder already gone (a brand folder removed before) or no folder is left alone; a link
    // in a folder's place stops the removal.
    const auto isFolder = [&](const fs::path& folder) -> std::expected<bool, Failure> {
        const auto status = root.status(folder);
        if (!status) {
            if (removal.isLink(status.error()))
                return std::unexpected(removal.linkFailure());
            // A status that cannot be read counts as no folder: it is passed over without an
            // error.
            return false;
        }
        if (removal.isLinkAt(folder, *status))
            return std::unexpected(removal.linkFailure());
        return status->kind == RootedEntryKind::kDirectory;
    };
    for (const auto& relativeFolder : ordered) {
        if (isCancelled())
            return std::unexpected(Failure{RemoveInstalledFilesError::kCancelled, {}});
        const auto folder = (location.folder() / relativeFolder).lexically_normal();
        const auto present = isFolder(folder);
        if (!present)
            return std::unexpected(present.error());
        if (!*present)
            continue;
        const auto removed = removal.removeIfOnlyMarked(folder);
        if (removed == FolderRemoval::kLink)
            return std::unexpected(removal.linkFailure());
        if (removed == FolderRemoval::kFailed)
            return std::unexpected(Failure{RemoveInstalledFilesError::kFolderNotDeleted, {}});
        // The parent still holds this folder, so the brand folder step is skipped as well.
        if (removed == FolderRemoval::kKept)
            continue;
        ++counts.foldersRemoved;

        // The root itself is not removed from within.
        const auto parent = folder.parent_path();
        // With the location at "Brand" and "Brand/Plugin" just removed, the parent is the location
        // itself, which is not among the candidates and can go only through this step.
        if (!brandFolderName || parent.empty() || files::toUtf8Path(parent.filename()) != *brandFolderName)
            continue;
        const auto parentPresent = isFolder(parent);
        if (!parentPresent)
            return std::unexpected(parentPresent.error());
        if (!*parentPresent)
            continue;
        // Not added to the counts. A parent that is also a candidate is found missing when its own
        // turn comes; a kept one needs no branch, as the loop simply goes on.
        const auto parentRemoved = removal.removeIfOnlyMarked(parent);
        if (parentRemoved == FolderRemoval::kLink)
            return std::unexpected(removal.linkFailure());
        if (parentRemoved == FolderRemoval::kFailed)
            return std::unexpected(Failure{RemoveInstalledFilesError::kFolderNotDeleted, {}});
    }
    return counts;
}

std::expected<RemovedCounts, RemoveInstalledFilesFailure>
removeInstalledFiles(std::string_view location, const std::vector<PackageAsset>& entries,
                     const std::optional<std::string>& brandFolderName, const concurrency::CancelFlag& cancel)
{
    // Repeated before opening, so that an unusable list is reported as kNothingToRemove even when
    // the location cannot be opened.
    if (entries.empty()
        || std::any_of(entries.begin(), entries.end(), [](const PackageAsset& entry) { return entry.path.empty(); }))
        return std::unexpected(RemoveInstalledFilesFailure{RemoveInstalledFilesError::kNothingToRemove, {}});
    // The location's parent is the root: the location itself may not be a link.
    const auto folder = files::utf8ToWidePath(location).lexically_normal();
    // After a trailing separator the filename is empty and the first parent_path only strips the
    // separator: "/opt/app/" gives "/opt/app", and the second call gives "/opt".
    const auto parent = folder.has_relative_path() && folder.filename().empty() ? folder.parent_path().parent_path()
                                                                                 : folder.parent_path();
    const auto opened = files::RootedLocation::open(files::toUtf8Path(parent), location);
    if (location.empty() || !opened)
        return std::unexpected(RemoveInstalledFilesFailure{RemoveInstalledFilesError::kLocationNotFound, {}});
    // The opened location lives until this call returns, as the Removal inside it requires.
    return removeInstalledFiles(*opened, entries, brandFolderName, cancel);
}

} // namespace velk::model::details
