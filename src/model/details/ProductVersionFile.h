#pragma once

#include "model/Identities.h"
#include "model/details/ProductVersionParser.h"
#include "model/SemanticVersion.h"
#include "util/files/RootedLocation.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/** The version marker file ".product_version" of an install folder: a hidden, compact JSON record
    of the product versions that live in the folder and how they got there. The functions hold no
    state and take no locks; two writers of one folder are not coordinated (the last complete
    write wins, and no write ever leaves a partial file), so a program runs every marking and
    unmarking of its folders on one thread. Reads: any thread. */
namespace velk::model::details {

/** The marker file's name inside an install folder. */
inline constexpr std::string_view kProductVersionFileName = ".product_version";

/** The largest marker file read: far above any the program writes (its history is kept to 100
    entries, and a folder holds the few products whose folders share a name). */
inline constexpr std::uint64_t kMaxVersionMarkerBytes = 1024 * 1024;

/** Why a marker file operation failed, and what the caller should do. */
enum class ProductVersionFileError : std::int64_t {
    /** An existing marker could not be read (or holds no usable products, for unmarking): it was
        left untouched; report it and keep the folder's state as it was. */
    kFailedToRead = 0,
    /** Writing or deleting the marker (or a folder standing in its place) failed: the old file,
        if any, is still whole. */
    kFailedToWrite = 1,
    /** A symbolic link stands on the way from the root to the marker, or at its place: nothing
        was read, written or deleted through it (a warning names it). The user must replace it. */
    kLinkOnTheWay = 2,
    /** What stands at the marker's place is no file the program wrote: not a regular file (a
        folder that holds anything, a pipe, a device, a socket) or larger than
        kMaxVersionMarkerBytes. Nothing was read (or waited for), written or deleted; a warning
        names it. The user must remove it (a folder's files are theirs to move first). */
    kNotAMarkerFile = 3,
};

/** The path of the marker file in the folder (a separator is inserted unless the folder ends in
    one). */
[[nodiscard]] std::filesystem::path getProductVersionFilePath(std::string_view location);

/** Removes the temporary files that writes of the location's marker did not live to rename or
    remove (see util::files::removeLeftoverTemporaryFiles), listed and removed from the location's
    root without following links. Call only where nothing else writes this marker. */
void removeLeftoverMarkerTemporaries(const util::files::RootedLocation& location);

/** Reads the marker of the location: nothing (no error) when there is no file, the text is not
    JSON, or it lists no usable product. An empty folder standing at the marker's place is deleted
    (never following a link) and reads as no file, kFailedToWrite when it cannot be deleted; a
    folder that holds anything is left as it is with a warning naming it, kNotAMarkerFile;
    kFailedToRead when the file cannot be read, kLinkOnTheWay for a link on the way or at the
    marker's place, kNotAMarkerFile for another entry or a file too large (refused before it is
    read: the read never waits). Reached from the location's root without following links. */
[[nodiscard]] std::expected<std::optional<SerializeProductVersions>, ProductVersionFileError>
readProductVersionFile(const util::files::RootedLocation& location);

/** readProductVersionFile of the marker at the path, its folder its own root. */
[[nodiscard]] std::expected<std::optional<SerializeProductVersions>, ProductVersionFileError>
readProductVersionFile(const std::filesystem::path& path);

/** After a read, marking or unmarking of the location's marker failed with `error`: the full path
    of what stands at the marker's place and is no marker (kNotAMarkerFile: a folder that holds
    anything, a pipe, a device, a file too large), or of a link standing there itself; nothing for
    another failure (a link on the way, a failed read or write). Looks without following links.
    Any thread. */
[[nodiscard]] std::optional<std::string> markerPlaceTaken(const util::files::RootedLocation& location,
                                                          ProductVersionFileError error);

/** The version the marker of the location records for the product; nothing when the location has
    no marker file, it cannot be read (a link on the way, another entry than a file, a file too
    large: readProductVersionFile), holds no usable products or does not name the product. Reads
    only: a folder in the marker's place stays, and a link met is not logged (an entry that is no
    marker is). Reached from the location's root without following links; never waits for a pipe
    or reads more than kMaxVersionMarkerBytes. Any thread. */
[[nodiscard]] std::optional<SemanticVersion> readMarkedVersion(const util::files::RootedLocation& location,
                                                               ProductId productId);

/** readMarkedVersion of the folder `folder` below `root` (text paths); nothing when the root
    cannot be opened or the folder is not below it. */
[[nodiscard]] std::optional<SemanticVersion> readMarkedVersion(std::string_view root, std::string_view folder,
                                                               ProductId productId);

/** readMarkedVersion of a folder that is its own root. */
[[nodiscard]] std::optional<SemanticVersion> readMarkedVersion(std::string_view folder, ProductId productId);

/** Replaces the location's marker with the record (the newest 100 history entries; the record
    itself is not shortened) and gives it the hidden mark; the temporary file and the rename are
    made from the location's root without following links. kFailedToWrite on failure, when the
    old file is still whole; kLinkOnTheWay for a link on the way. */
[[nodiscard]] std::optional<ProductVersionFileError> writeProductVersionFile(const util::files::RootedLocation& location,
                                                                             const SerializeProductVersions& record);

/** writeProductVersionFile of the marker at the path, its folder its own root. */
[[nodiscard]] std::optional<ProductVersionFileError> writeProductVersionFile(const std::filesystem::path& path,
                                                                             const SerializeProductVersions& record);

/** Records that the product lives in the location at the version: when its recorded version
    differs (or it has none) the version is stored and a history entry with the task and the
    current time is appended and the marker is written; a marker that already records the
    version is left as it is. First removes the marker's leftover temporary files
    (removeLeftoverMarkerTemporaries): call only where nothing else writes this marker. A read
    error is returned before anything is written. Every access is made from the location's root
    without following links. */
[[nodiscard]] std::optional<ProductVersionFileError> markProductVersionFile(const util::files::RootedLocation& location,
                                                                            ProductId productId, SemanticVersion version,
                                                                            InstallVersionTaskType task);

/** markProductVersionFile in the folder `location` below `root` (kLinkOnTheWay, or
    kFailedToWrite when the root cannot be opened or the location is not below it). */
[[nodiscard]] std::optional<ProductVersionFileError> markProductVersionFile(std::string_view root,
                                                                            std::string_view location,
                                                                            ProductId productId, SemanticVersion version,
                                                                            InstallVersionTaskType task);

/** markProductVersionFile in a folder that is its own root. */
[[nodiscard]] std::optional<ProductVersionFileError> markProductVersionFile(std::string_view location, ProductId productId,
                                                                            SemanticVersion version,
                                                                            InstallVersionTaskType task);

/** Removes the product's entry (the history stays). The last product's removal deletes the file;
    a product that is not recorded leaves the file untouched; no file is success. A marker without
    usable products gives kFailedToRead and is left untouched. Removes leftover temporary files of
    the marker first, as markProductVersionFile does. Every access is made from the location's
    root without following links. */
[[nodiscard]] std::optional<ProductVersionFileError> unmarkProductVersionFile(const util::files::RootedLocation& location,
                                                                              ProductId productId);

/** unmarkProductVersionFile in a folder that is its own root. */
[[nodiscard]] std::optional<ProductVersionFileError> unmarkProductVersionFile(std::string_view location,
                                                                              ProductId productId);

} // namespace velk::model::details
