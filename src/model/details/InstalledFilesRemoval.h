#pragma once

#include "concurrency/CancelFlag.h"
#include "model/details/ProductAssets.h"
#include "util/files/RootedLocation.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::model::details {

/** What a removal deleted. */
struct RemovedCounts {
    std::uint64_t filesRemoved = 0;
    /** Folders below the install folder; a removed brand folder is not counted. */
    std::uint64_t foldersRemoved = 0;

    friend constexpr bool operator==(const RemovedCounts&, const RemovedCounts&) = default;
};

/** Why a removal stopped, and what the caller should do. Files deleted before the error stay
    deleted; the caller leaves the version marker and the install protocol as they are. */
enum class RemoveInstalledFilesError : std::int64_t {
    /** The install folder is not an existing folder: the product is no longer there. */
    kLocationNotFound = 0,
    /** The list is empty or holds an entry without a path: nothing is known to remove. */
    kNothingToRemove = 1,
    /** A recorded, unchanged file could not be deleted (in use, no permission): report it. */
    kFileNotDeleted = 2,
    /** A folder left with only marker files could not be deleted: report it. */
    kFolderNotDeleted = 3,
    /** The removal was cancelled: what was deleted stays deleted. */
    kCancelled = 4,
    /** A symbolic link stands on the way from the root to a folder of the install (or at the
        install folder itself): nothing is deleted through it; the failure names it. What was
        deleted before it was met stays deleted. The user must replace it. */
    kLinkOnTheWay = 5,
};

/** Why a removal stopped, with the link met for kLinkOnTheWay. */
struct RemoveInstalledFilesFailure {
    RemoveInstalledFilesError error = RemoveInstalledFilesError::kFileNotDeleted;
    /** The full path of the link (below the root as it was given); empty for other errors. */
    std::string link;

    friend bool operator==(const RemoveInstalledFilesFailure&, const RemoveInstalledFilesFailure&) = default;
};

/** What a folder holds, for deciding whether a removal may delete it. */
enum class FolderContents {
    /** Nothing, or only the marker entries ".product_version" and ".product_install_protocols". */
    kOnlyMarkerFiles,
    /** Anything else. */
    kOtherEntries,
    /** The folder cannot be listed: its contents are unknown. */
    kUnreadable,
};

/** Lists the folder's direct entries (hidden ones included; names compared exactly). Any
    thread. */
[[nodiscard]] FolderContents folderContents(const std::filesystem::path& folder);

/** The number of separators in the path: how deep a folder lies. */
[[nodiscard]] std::size_t pathDepth(std::string_view path) noexcept;

/** Deletes the files an install recorded below location (entries: relative path and recorded
    size; the same path may come with several sizes) and then the folders this leaves empty. Every
    entry is reached from the location's open root without following links: a link on the way to
    a file or folder, or at the install folder itself, planted at whatever moment, fails the
    removal with kLinkOnTheWay naming it, and nothing where it leads is looked at or deleted.

    A file is deleted only when it is a regular file whose size equals the entry's size: files the
    user changed or added, links (removed never, followed never), and everything outside the
    location survive. An entry that is absolute, has a ".." component or names the location
    itself is skipped with a log line. Then every folder between the location and a recorded
    file's folder is considered, deepest first: one holding nothing but the marker entries, or one
    that cannot be listed, loses its marker file and the files of its protocol folder by name and
    is removed if it is then empty (never recursively); a folder standing at a marker's or a
    protocol's place goes only while empty, and one that holds anything keeps it. A folder that
    cannot be emptied that way is kept with a log line naming what keeps it and the removal goes
    on. The location itself is never considered,
    except as the brand folder: when brandFolderName is given and a removed folder's parent has
    exactly that name, the parent is removed in the same way.

    Returns the counts, or the first failure. The caller's thread (a worker queue of the product
    service, never the message thread); reads cancel before the first file, before each file,
    before each folder of the collection and before each folder removal. */
[[nodiscard]] std::expected<RemovedCounts, RemoveInstalledFilesFailure>
removeInstalledFiles(const util::files::RootedLocation& location, const std::vector<PackageAsset>& entries,
                     const std::optional<std::string>& brandFolderName, const concurrency::CancelFlag& cancel);

/** removeInstalledFiles in a location given by its path, whose parent is the root: links on the
    parent's path are the caller's, a link at the location itself is refused. kLocationNotFound
    when the parent cannot be opened. */
[[nodiscard]] std::expected<RemovedCounts, RemoveInstalledFilesFailure>
removeInstalledFiles(std::string_view location, const std::vector<PackageAsset>& entries,
                     const std::optional<std::string>& brandFolderName, const concurrency::CancelFlag& cancel);

} // namespace velk::model::details
