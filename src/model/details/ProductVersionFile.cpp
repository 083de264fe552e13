/*
 * Reads, writes and updates the JSON marker that records which product versions live in an install
 * folder. The work is done on a RootedLocation; the overloads that take text or paths open one and
 * forward to it. A read first looks at what kind of entry stands at the marker's place and only
 * then opens it, and file system failures are turned into ProductVersionFileError on the way out.
 * Marking and unmarking both clear leftover temporaries, read the whole record, change it in
 * memory and write it back. No lock spans those steps, so two of them running at once on one
 * folder can lose a change.
 */
#include "model/details/ProductVersionFile.h"

#include "debug/Log.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <chrono>
#include <system_error>

namespace velk::model::details {

namespace fs = std::filesystem;
namespace files = util::files;
using platform::RootedEntryKind;

namespace {

// The wall clock in units of 100 nanoseconds: 1.5 seconds after the epoch gives 15,000,000. The
// clock can be set back, so the times of successive history entries need not increase.
std::int64_t ticksSince1970()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/** The marker's path relative to the location's root. */
fs::path markerOf(const files::RootedLocation& location)
{
    return location.child(kProductVersionFileName);
}

/** The error of a failed step: a link met is named in the log. */
ProductVersionFileError errorOf(const files::RootedLocation& location, const platform::RootedFailure& failure,
                                ProductVersionFileError otherwise)
{
    // Only a link has an error of its own; for any other failure the caller passes the error that
    // fits the step it was doing.
    if (!failure.isLink())
        return otherwise;
    quarn::debug::logWarn("The version marker of {} is left alone: {} is a link, and nothing is written through links",
                          location.folderPath(), location.fullPath(failure.link));
    return ProductVersionFileError::kLinkOnTheWay;
}

/** Whether a failed read names a link it met in the log; an entry that is no marker it always
    names. */
enum class LinkNaming { kNamed, kQuiet };

/** The error of a failed read. */
ProductVersionFileError readErrorOf(const files::RootedLocation& location, const platform::RootedFailure& failure,
                                    LinkNaming naming)
{
    // The fallback handed to errorOf is not used here, since the failure is already known to be a
    // link; errorOf is called for its warning.
    if (failure.isLink())
        return naming == LinkNaming::kNamed ? errorOf(location, failure, ProductVersionFileError::kFailedToRead)
                                            : ProductVersionFileError::kLinkOnTheWay;
    if (failure.error == std::errc::file_too_large) {
        quarn::debug::logWarn("The version marker of {} is left alone: it is larger than {} bytes, more than any marker",
                              location.folderPath(), kMaxVersionMarkerBytes);
        return ProductVersionFileError::kNotAMarkerFile;
    }
    // Two ways lead here: markerEntryOf reports this error for an entry of another kind, and the
    // read itself does when such an entry took the file's place after that look.
    if (failure.error == std::errc::invalid_argument) {
        quarn::debug::logWarn("The version marker of {} is left alone: it is not a regular file",
                              location.folderPath());
        return ProductVersionFileError::kNotAMarkerFile;
    }
    return ProductVersionFileError::kFailedToRead;
}

/** Whether a folder's removal failed because it holds anything. */
bool isNotEmpty(std::error_code error)
{
    // POSIX lets the removal of a folder that is not empty fail with either of these codes, so
    // both must count.
    return error == std::errc::directory_not_empty || error == std::errc::file_exists;
}

/** What stands at the marker's place. */
enum class MarkerEntry { kMissing, kFolder, kFile };

/** Looks at the marker's place without following a link; another entry than a file or a folder is
    refused without being opened. */
std::expected<MarkerEntry, ProductVersionFileError> markerEntryOf(const files::RootedLocation& location,
                                                                  LinkNaming naming)
{
    const auto marker = markerOf(location);
    // A link higher up makes the status call itself fail, while a link at the marker's place comes
    // back as a kind. The kLink case below builds a failure naming the marker, so both end in
    // readErrorOf with the same result.
    const auto status = location.root().status(marker);
    if (!status)
        return std::unexpected(readErrorOf(location, status.error(), naming));
    switch (status->kind) {
    case RootedEntryKind::kMissing:
        return MarkerEntry::kMissing;
    case RootedEntryKind::kDirectory:
        return MarkerEntry::kFolder;
    case RootedEntryKind::kLink:
        return std::unexpected(
            readErrorOf(location, {std::make_error_code(std::errc::too_many_symbolic_link_levels), marker}, naming));
    case RootedEntryKind::kOther:
        // The empty path says that no link was met; the error code alone makes readErrorOf answer
        // kNotAMarkerFile.
        return std::unexpected(readErrorOf(location, {std::make_error_code(std::errc::invalid_argument), {}}, naming));
    case RootedEntryKind::kFile:
        break;
    }
    return MarkerEntry::kFile;
}

/** The marker's text; the read opens only a regular file (never waiting on a pipe that took its
    place meanwhile) and refuses one larger than kMaxVersionMarkerBytes before reading it. */
std::expected<std::string, ProductVersionFileError> readMarkerText(const files::RootedLocation& location,
                                                                   LinkNaming naming)
{
    // A marker deleted between the look of markerEntryOf and this read comes out as kFailedToRead,
    // not as missing.
    auto text = location.root().readFile(markerOf(location), kMaxVersionMarkerBytes);
    if (!text)
        return std::unexpected(readErrorOf(location, text.error(), naming));
    return std::move(*text);
}

/** The location of a marker path: its folder, its own root. */
std::expected<files::RootedLocation, std::error_code> folderOf(const fs::path& path)
{
    std::error_code error;
    // A bare file name has an empty parent path; made absolute first, its parent is the current
    // folder.
    const auto absolute = fs::absolute(path, error);
    if (error)
        return std::unexpected(error);
    // Only the folder part of the path is used. The file name is dropped, and markerOf supplies
    // the marker's name again.
    return files::RootedLocation::open(files::toUtf8Path(absolute.parent_path()));
}

} // namespace

fs::path getProductVersionFilePath(std::string_view location)
{
    return files::joinPath(location, kProductVersionFileName);
}

void removeLeftoverMarkerTemporaries(const files::RootedLocation& location)
{
    files::removeLeftoverTemporaryFiles(location.root(), markerOf(location));
}

std::expected<std::optional<SerializeProductVersions>, ProductVersionFileError>
readProductVersionFile(const files::RootedLocation& location)
{
    const auto entry = markerEntryOf(location, LinkNaming::kNamed);
    if (!entry)
        return std::unexpected(entry.error());
    switch (*entry) {
    case MarkerEntry::kMissing:
        return std::optional<SerializeProductVersions>{};
    case MarkerEntry::kFolder: {
        // Nothing but the marker belongs here: an empty folder goes, and then there simply is no
        // file. One that holds anything holds the user's files, and stays as it is.
        const auto marker = markerOf(location);
        // The removal is itself the test for emptiness, so no file can slip in between a check and
        // the deletion.
        const auto removed = location.root().removeFolder(marker);
        if (removed)
            return std::optional<SerializeProductVersions>{};
        // This must be sorted out before errorOf, which would report a folder holding files as a
        // plain kFailedToWrite.
        if (isNotEmpty(removed.error().error)) {
            quarn::debug::logWarn("The version marker of {} is not written: {} is a folder that holds files, and it "
                                  "is left as it is",
                                  location.folderPath(), location.fullPath(marker));
            return std::unexpected(ProductVersionFileError::kNotAMarkerFile);
        }
        return std::unexpected(errorOf(location, removed.error(), ProductVersionFileError::kFailedToWrite));
    }
    case MarkerEntry::kFile:
        break;
    }
    const auto text = readMarkerText(location, LinkNaming::kNamed);
    if (!text)
        return std::unexpected(text.error());
    // Text that yields no usable record gives an empty optional, the same value as a missing file.
    // A caller that must tell the two apart has to look at the entry itself, as
    // unmarkProductVersionFile does.
    return parseProductVersionFileText(*text);
}

std::expected<std::optional<SerializeProductVersions>, ProductVersionFileError> readProductVersionFile(const fs::path& path)
{
    const auto location = folderOf(path);
    if (!location)
        return std::unexpected(ProductVersionFileError::kFailedToRead);
    return readProductVersionFile(*location);
}

std::optional<std::string> markerPlaceTaken(const files::RootedLocation& location, ProductVersionFileError error)
{
    const auto marker = markerOf(location);
    if (error == ProductVersionFileError::kLinkOnTheWay) {
        // The error does not say where the link stands, so the place is looked at again. With a
        // link higher up the status fails or shows something else, and the marker's own path must
        // not be blamed.
        const auto status = location.root().status(marker);
        if (!status || status->kind != RootedEntryKind::kLink)
            return std::nullopt;
    } else if (error != ProductVersionFileError::kNotAMarkerFile) {
        // Failed reads and writes say nothing about a foreign entry standing in the marker's
        // place.
        return std::nullopt;
    }
    return location.fullPath(marker);
}

std::optional<SemanticVersion> readMarkedVersion(const files::RootedLocation& location, ProductId productId)
{
    // Only a look: a link on the way is named by what would write or remove through it (a scan
    // that walks through the user's links reads nothing behind them).
    const auto entry = markerEntryOf(location, LinkNaming::kQuiet);
    // A folder ends the look here. Going through readProductVersionFile instead would delete an
    // empty one, which a function that only reads must not do.
    if (!entry || *entry != MarkerEntry::kFile)
        return std::nullopt;
    const auto text = readMarkerText(location, LinkNaming::kQuiet);
    if (!text)
        return std::nullopt;
    const auto products = parseVersionMarkerProducts(*text);
    // Text without usable products gives the same answer as a product that is not listed: no
    // version is known.
    if (!products)
        return std::nullopt;
    const auto found = products->find(productId);
    if (found == products->end())
        return std::nullopt;
    return found->second;
}

std::optional<SemanticVersion> readMarkedVersion(std::string_view root, std::string_view folder, ProductId productId)
{
    const auto location = files::RootedLocation::open(root, folder);
    if (!location)
        return std::nullopt;
    return readMarkedVersion(*location, productId);
}

std::optional<SemanticVersion> readMarkedVersion(std::string_view folder, ProductId productId)
{
    // The folder serves as root and as target, so no step between the two has to be checked for
    // links.
    return readMarkedVersion(folder, folder, productId);
}

std::optional<ProductVersionFileError> writeProductVersionFile(const files::RootedLocation& location,
                                                               const SerializeProductVersions& record)
{
    const auto written = files::writeHiddenTextFile(location.root(), markerOf(location), productVersionFileText(record));
    // The old marker may still be there after a failure, so a caller must not take the new record
    // as stored.
    if (!written)
        return errorOf(location, written.error(), ProductVersionFileError::kFailedToWrite);
    return std::nullopt;
}

std::optional<ProductVersionFileError> writeProductVersionFile(const fs::path& path, const SerializeProductVersions& record)
{
    const auto location = folderOf(path);
    // Whatever keeps the folder from being opened is reported as a failed write, while the reading
    // overload reports kFailedToRead for it.
    if (!location)
        return ProductVersionFileError::kFailedToWrite;
    return writeProductVersionFile(*location, record);
}

std::optional<ProductVersionFileError> markProductVersionFile(const files::RootedLocation& location, ProductId productId,
                                                              SemanticVersion version, InstallVersionTaskType task)
{
    // The clean-up returns no result, so a leftover that cannot be removed does not stop the
    // marking.
    removeLeftoverMarkerTemporaries(location);
    // This read also clears an empty folder out of the marker's place, which makes room for the
    // write below. Returning on its error keeps a marker that could not be read from being
    // overwritten with a record that lacks its products.
    auto read = readProductVersionFile(location);
    if (!read)
        return read.error();
    const bool hadRecord = read->has_value();
    // A missing marker and one without usable products both start from an empty record, so the
    // write below replaces the latter altogether.
    auto record = std::move(*read).value_or(SerializeProductVersions{});
    const auto found = record.products.find(productId);
    // A marker that already says so stays as it is: rewriting it would only cost a flush.
    if (hadRecord && found != record.products.end() && found->second == version)
        return std::nullopt;
    // Versions are compared for equality only, so a downgrade is recorded like an upgrade: with
    // 1.3 recorded, marking 1.2 stores 1.2 and adds one history entry.
    record.products[productId] = version;
    // New entries go to the end, so the history runs from oldest to newest.
    record.history.push_back({productId, version, task, ticksSince1970()});
    return writeProductVersionFile(location, record);
}

std::optional<ProductVersionFileError> markProductVersionFile(std::string_view root, std::string_view location,
                                                              ProductId productId, SemanticVersion version,
                                                              InstallVersionTaskType task)
{
    const auto opened = files::RootedLocation::open(root, location);
    if (!opened) {
        quarn::debug::logWarn("The version marker of {} is not written: its folder cannot be reached from {} ({})",
                              location, root, opened.error().message());
        return ProductVersionFileError::kFailedToWrite;
    }
    return markProductVersionFile(*opened, productId, version, task);
}

std::optional<ProductVersionFileError> markProductVersionFile(std::string_view location, ProductId productId,
                                                              SemanticVersion version, InstallVersionTaskType task)
{
    // The location is passed twice because it is its own root.
    return markProductVersionFile(location, location, productId, version, task);
}

std::optional<ProductVersionFileError> unmarkProductVersionFile(const files::RootedLocation& location, ProductId productId)
{
    removeLeftoverMarkerTemporaries(location);
    // This look comes before the read because the read gives the same empty result for a missing
    // file and for an unusable one; here a missing file is settled as success.
    const auto status = location.root().status(markerOf(location));
    if (!status)
        return errorOf(location, status.error(), ProductVersionFileError::kFailedToRead);
    if (status->kind == RootedEntryKind::kMissing)
        return std::nullopt;
    auto read = readProductVersionFile(location);
    if (!read)
        return read.error();
    if (!read->has_value()) {
        // Something stood here a moment ago, yet the read found no record. If the place is empty
        // now, for instance because the read removed an empty folder, there is nothing left to
        // unmark. If an entry is still there, it is a marker without usable products, and it is
        // kept and reported.
        const auto after = location.root().status(markerOf(location));
        return after && after->kind == RootedEntryKind::kMissing ? std::nullopt
                                                                 : std::optional(ProductVersionFileError::kFailedToRead);
    }
    // The first star opens the expected and the second the optional; the reference lets the record
    // be changed in place.
    auto& record = **read;
    // Nothing was erased, so the file needs no rewrite.
    if (record.products.erase(productId) == 0)
        return std::nullopt;
    // With products A and B recorded, unmarking A rewrites the file with B alone, and unmarking B
    // then deletes it together with its history.
    if (record.products.empty()) {
        const auto removed = location.root().removeFile(markerOf(location));
        if (!removed)
            return errorOf(location, removed.error(), ProductVersionFileError::kFailedToWrite);
        return std::nullopt;
    }
    // The history is written back as it was read: a removal adds no entry of its own.
    return writeProductVersionFile(location, record);
}

std::optional<ProductVersionFileError> unmarkProductVersionFile(std::string_view location, ProductId productId)
{
    const auto opened = files::RootedLocation::open(location);
    if (!opened)
        return std::nullopt; // no folder: no marker
    return unmarkProductVersionFile(*opened, productId);
}

} // namespace velk::model::details
