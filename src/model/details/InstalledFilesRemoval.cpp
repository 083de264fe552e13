#include "model/details/InstalledFilesRemoval.h"

#include "debug/Log.h"
#include "model/details/InstallProtocolFile.h"
#include "model/details/ProductVersionFile.h"
#include "platform/DirectoryEntries.h"
#include "platform/FileSystem.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace velk::model::details {

namespace fs = std::filesystem;
namespace files = util::files;

namespace {

bool isNativeSeparator(char c) noexcept
{
    return c == '/' || (c == '\\' && platform::nativePathStyle() == platform::PathStyle::kWindows);
}

/** Whether the folder's entry is a real folder (not a link) that resolves inside the root. */
bool isRealFolderInside(const fs::path& folder, const fs::path& canonicalRoot)
{
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return false;
    const auto resolved = fs::canonical(folder, error);
    return !error && files::isSameOrInsideFolder(resolved, canonicalRoot);
}

/** How an attempt to delete a folder ended. */
enum class FolderRemoval {
    kRemoved,
    /** Something is left in it: the folder stays, and the removal goes on. */
    kKept,
    /** Deleting failed for another reason. */
    kFailed,
};

bool isNotEmptyError(std::error_code error)
{
    return error == std::errc::directory_not_empty || error == std::errc::file_exists;
}

/** Deletes the folder's marker file and the files of its protocol folder by name, then the
    protocol folder and the folder itself, each only when empty. For a folder that could not be
    listed every failure keeps the folder; for a listed one only a folder that turned out not to be
    empty is kept. */
FolderRemoval removeMarkedFolder(const fs::path& folder, bool unreadable)
{
    std::error_code error;
    const auto fail = [&](const fs::path& path, std::error_code cause) {
        if (unreadable || isNotEmptyError(cause)) {
            quarn::debug::logWarn("Removal keeps the folder \"{}\": \"{}\" cannot be deleted ({})",
                                  files::toUtf8Path(folder), files::toUtf8Path(path), cause.message());
            return FolderRemoval::kKept;
        }
        quarn::debug::logError("Removal failed to delete \"{}\" ({})", files::toUtf8Path(path), cause.message());
        return FolderRemoval::kFailed;
    };

    const auto marker = folder / files::utf8ToWidePath(kProductVersionFileName);
    fs::remove(marker, error);
    if (error)
        return fail(marker, error);

    const auto protocols = folder / files::utf8ToWidePath(kInstallProtocolDirectoryName);
    const auto protocolsStatus = fs::symlink_status(protocols, error);
    if (fs::is_directory(protocolsStatus)) {
        std::vector<std::string> names;
        const auto listError = platform::forEachDirectoryEntry(
            protocols, platform::EntryDetail::kNamesOnly,
            [&names](const platform::DirectoryEntry& entry) { names.emplace_back(entry.name); });
        if (listError) {
            quarn::debug::logWarn("Removal keeps the folder \"{}\": \"{}\" cannot be listed ({})",
                                  files::toUtf8Path(folder), files::toUtf8Path(protocols), listError.message());
            return FolderRemoval::kKept;
        }
        for (const auto& name : names) {
            const auto file = protocols / files::utf8ToWidePath(name);
            fs::remove(file, error);
            if (error)
                return fail(file, error);
        }
    }
    if (fs::exists(protocolsStatus) || fs::is_symlink(protocolsStatus)) {
        fs::remove(protocols, error);
        if (error)
            return fail(protocols, error);
    }

    fs::remove(folder, error);
    if (error)
        return fail(folder, error);
    return FolderRemoval::kRemoved;
}

/** Removes the folder when it holds only marker entries or cannot be listed. */
FolderRemoval removeIfOnlyMarked(const fs::path& folder)
{
    const auto contents = folderContents(folder);
    if (contents == FolderContents::kOtherEntries)
        return FolderRemoval::kKept;
    return removeMarkedFolder(folder, contents == FolderContents::kUnreadable);
}

} // namespace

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
    return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), isNativeSeparator));
}

std::expected<RemovedCounts, RemoveInstalledFilesError>
removeInstalledFiles(std::string_view location, const std::vector<PackageAsset>& entries,
                     const std::optional<std::string>& brandFolderName, const concurrency::CancelFlag& cancel)
{
    if (entries.empty()
        || std::any_of(entries.begin(), entries.end(), [](const PackageAsset& entry) { return entry.path.empty(); }))
        return std::unexpected(RemoveInstalledFilesError::kNothingToRemove);

    const auto longLocation = files::toLongPath(location);
    if (location.empty() || !files::isDirectory(longLocation))
        return std::unexpected(RemoveInstalledFilesError::kLocationNotFound);
    const auto root = files::utf8ToWidePath(longLocation);
    std::error_code error;
    const auto canonicalRoot = fs::canonical(root, error);
    if (error)
        return std::unexpected(RemoveInstalledFilesError::kLocationNotFound);

    const auto isCancelled = [&cancel] { return cancel.isCancelled(); };
    if (isCancelled())
        return std::unexpected(RemoveInstalledFilesError::kCancelled);

    RemovedCounts counts;
    std::set<fs::path> fileFolders; // relative to the location
    for (const auto& entry : entries) {
        if (isCancelled())
            return std::unexpected(RemoveInstalledFilesError::kCancelled);
        const auto components = files::relativePathComponents(entry.path);
        if (!components || components->empty()) {
            quarn::debug::logWarn("Removal skips \"{}\": it does not name a file inside \"{}\"", entry.path,
                                  location);
            continue;
        }
        fs::path relativeFolder;
        for (std::size_t i = 0; i + 1 < components->size(); ++i)
            relativeFolder /= files::utf8ToWidePath((*components)[i]);
        const auto folder = relativeFolder.empty() ? root : root / relativeFolder;
        const auto resolvedFolder = fs::canonical(folder, error);
        if (error)
            continue; // its folder is gone: nothing to delete
        if (!files::isSameOrInsideFolder(resolvedFolder, canonicalRoot)) {
            quarn::debug::logWarn("Removal skips \"{}\": its folder leads outside \"{}\"", entry.path, location);
            continue;
        }

        const auto file = folder / files::utf8ToWidePath(components->back());
        const auto status = fs::symlink_status(file, error);
        if (fs::is_regular_file(status)) {
            const auto size = fs::file_size(file, error);
            if (!error && entry.size >= 0 && size == static_cast<std::uintmax_t>(entry.size)) {
                fs::remove(file, error);
                if (error) {
                    quarn::debug::logError("Removal failed to delete \"{}\" ({})", files::toUtf8Path(file),
                                           error.message());
                    return std::unexpected(RemoveInstalledFilesError::kFileNotDeleted);
                }
                ++counts.filesRemoved;
            }
        }
        if (!relativeFolder.empty())
            fileFolders.insert(std::move(relativeFolder));
    }

    std::set<fs::path> candidates;
    for (const auto& relativeFolder : fileFolders) {
        if (isCancelled())
            return std::unexpected(RemoveInstalledFilesError::kCancelled);
        fs::path prefix;
        for (const auto& component : relativeFolder) {
            prefix /= component;
            candidates.insert(root / prefix);
        }
    }
    std::vector<fs::path> ordered(candidates.begin(), candidates.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
        return pathDepth(a.native()) > pathDepth(b.native());
    });

    for (const auto& folder : ordered) {
        if (isCancelled())
            return std::unexpected(RemoveInstalledFilesError::kCancelled);
        // A folder already gone (a brand folder removed before) or a link is left alone.
        if (!isRealFolderInside(folder, canonicalRoot))
            continue;
        const auto removal = removeIfOnlyMarked(folder);
        if (removal == FolderRemoval::kFailed)
            return std::unexpected(RemoveInstalledFilesError::kFolderNotDeleted);
        if (removal == FolderRemoval::kKept)
            continue;
        ++counts.foldersRemoved;

        const auto parent = folder.parent_path();
        if (brandFolderName && files::toUtf8Path(parent.filename()) == *brandFolderName
            && isRealFolderInside(parent, canonicalRoot)) {
            if (removeIfOnlyMarked(parent) == FolderRemoval::kFailed)
                return std::unexpected(RemoveInstalledFilesError::kFolderNotDeleted);
        }
    }
    return counts;
}

} // namespace velk::model::details
