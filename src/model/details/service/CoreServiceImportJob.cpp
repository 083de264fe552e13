// The import job: the five callbacks an import brings to the import controller (package details,
// the ownership of paths before the first archive, the archive download with resume, the install
// with its protocol records, the clean-up after an update), the version marker an import's end
// writes, and the message-thread side of an import's start and end.

#include "model/details/service/CoreService.h"

#include "backend/PackageTransferTiming.h"
#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/details/InstallProtocolFile.h"
#include "model/details/InstalledFilesRemoval.h"
#include "util/text/StringHelpers.h"
#include "model/details/Product.h"
#include "model/details/ProductVersionFile.h"
#include "model/events/Events.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"
#include "util/files/RootedLocation.h"
#include "util/files/Unzip.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace velk::model::details::service {
namespace {

using CancelFlag = ImportController::CancelFlag;

/** The start of every package archive's file name ("tvpack_{package}_{size}.zip"). */
constexpr std::string_view kArchivePrefix = "tvpack";

/** What the install and clean-up callbacks of one import share about the install protocol. */
struct InstallProtocolData {
    /** Held from the creation of the file to the writing of an archive's records, and by the
        clean-up while it edits the records: installs of one product may run at once. */
    std::mutex mutex;
    std::unique_ptr<InstallProtocolFile> file;
    bool isNotFlat = true;
    bool isDisabled = false;
    bool hasPreviousVersion = false;
    InstallProtocolRecords recordsBefore;
    InstallProtocolRecords recordsInstalled;
    /** Every file the installs of this import wrote, with the bytes written. */
    util::files::WrittenFiles jobWritten;
    /** The files a download recorded before its first archive was unpacked (the version's list). */
    std::unordered_set<std::string> preRecorded;
    /** The paths the protocol recorded before this job first read it (as installProtocolPathKey
        gives them): an earlier install's, whose files and records a failed download leaves
        alone. Nothing until the job has read the protocol. */
    std::optional<std::unordered_set<std::string>> recordedBefore;

    /** Loads the file, and remembers what it held before this job's first write. mutex held. */
    void load()
    {
        file->load();
        if (recordedBefore)
            return;
        auto& paths = recordedBefore.emplace();
        for (const auto& [path, sizes] : file->records())
            if (auto key = installProtocolPathKey(path))
                paths.insert(std::move(*key));
    }

    /** Recording stops for the rest of the job. mutex held. */
    void reset()
    {
        isDisabled = true;
        file.reset();
        recordsBefore.clear();
        recordsInstalled.clear();
    }
};

/** A path as the joined contents compare it: letters lower-cased. */
std::string pathKey(std::string_view path)
{
    return util::text::toLowerCopy(std::string(path));
}

/** Which package's copy of each path of a version stays installed: the last package of the
    version's list that has it. */
using PathOwners = std::unordered_map<std::string, AssetPackageId>;

/** One file a package's install must leave in place. */
struct ExpectedFile {
    std::string path; ///< as the asset list names it
    std::int64_t size = 0;
};

/** The files each package of a version must leave in place: the paths it owns. */
using PackageFiles = std::unordered_map<AssetPackageId, std::vector<ExpectedFile>>;

/** Where an import installs: the install folder and the folder it was made in, below which
    nothing is reached through a link. */
struct InstallPlace {
    std::string root;
    std::string folder;

    [[nodiscard]] std::expected<util::files::RootedLocation, std::error_code> open() const
    {
        return util::files::RootedLocation::open(root.empty() ? folder : root, folder);
    }
};

/** What the callbacks of one import share besides the protocol. */
struct ImportJobState {
    std::mutex mutex;
    /** The package each downloaded archive holds. guarded by mutex */
    std::unordered_map<std::string, AssetPackageId> archivePackages;
    /** The file each archive was downloaded to, held open for its install: the install reads
        that file, never what stands at its name by then. guarded by mutex */
    std::unordered_map<std::string, platform::InputFile> archiveFiles;
    /** Null while the version's contents are unknown: every archive then installs all its
        entries, and nothing is checked after it. guarded by mutex */
    std::shared_ptr<const PathOwners> owners;
    /** Null exactly when owners is. guarded by mutex */
    std::shared_ptr<const PackageFiles> packageFiles;
};

/** The files of the list that the install did not leave in place: neither written nor on disk,
    or of another size (unless sizes are not compared). Paths are compared as the joined contents
    compare them. */
std::vector<std::string> filesNotInstalled(const std::vector<ExpectedFile>& expected,
                                           const util::files::WrittenFiles& written,
                                           const util::files::RootedLocation& location, bool compareSizes)
{
    std::unordered_map<std::string, std::uint64_t> writtenSizes;
    writtenSizes.reserve(written.size());
    for (const auto& [path, size] : written)
        writtenSizes.insert_or_assign(pathKey(path), size);
    std::vector<std::string> missing;
    for (const auto& file : expected) {
        std::optional<std::uint64_t> size;
        if (const auto found = writtenSizes.find(pathKey(file.path)); found != writtenSizes.end()) {
            size = found->second;
        } else if (const auto entry = location.entry(file.path); entry && *entry != location.folder()) {
            // Kept by the replace policy (a repair leaves files of the right size alone). A path
            // that would leave the install folder is never looked for, nor one behind a link.
            const auto status = location.root().status(*entry);
            if (status && status->kind == platform::RootedEntryKind::kFile)
                size = status->size;
        }
        if (!size || (compareSizes && *size != static_cast<std::uint64_t>(file.size)))
            missing.push_back(file.path);
    }
    return missing;
}

/** A package archive of the download folder, with that folder held open as its root: the
    archive is created, written, sized, read and removed from it by its name, never through a
    link at that name (the folder's own path is the user's, links in it followed). */
struct DownloadedArchive {
    util::files::RootedLocation folder;
    /** The archive's name, relative to the folder. */
    std::filesystem::path name;

    [[nodiscard]] const platform::RootedFolder& root() const noexcept { return folder.root(); }
};

/** The archive of a path that names a file directly in the download folder (as downloadArchive
    makes it), its folder opened; the folder's error when it cannot be. */
std::expected<DownloadedArchive, std::error_code> openDownloadedArchive(std::string_view archivePath)
{
    const auto path = util::files::utf8ToWidePath(util::files::removeLongPathPrefix(archivePath));
    auto folder = util::files::RootedLocation::open(util::files::toUtf8Path(path.parent_path()));
    if (!folder)
        return std::unexpected(folder.error());
    auto name = folder->child(util::files::toUtf8Path(path.filename()));
    return DownloadedArchive{std::move(*folder), std::move(name)};
}

/** Removes what stands at the archive's name: a file, a link itself (never what it leads to) or
    an empty folder; false when something stays. */
bool removeArchive(const DownloadedArchive& archive)
{
    const auto removed = archive.root().removeFile(archive.name);
    if (removed || removed.error().error == std::errc::no_such_file_or_directory)
        return true;
    return removed.error().error == std::errc::is_a_directory && archive.root().removeFolder(archive.name).has_value();
}

/** Why the file of an archive could not be held open. */
struct ArchiveOpenFailure {
    enum class Kind {
        /** A link stands at the archive's name (or on the way): refused, never followed. */
        kLink,
        /** Something that is not the user's archive stands at the name and cannot be removed. */
        kNameTaken,
        /** The folder cannot take the file. */
        kCannotOpen,
    };
    Kind kind = Kind::kCannotOpen;
    /** The full path of the link or of the entry at the name; empty for kCannotOpen. */
    std::string path;
    std::error_code error;
};

/** What an entry at an archive's name that the download does not use is, for the log. */
std::string_view describeForeignEntry(platform::RootedEntryKind kind)
{
    switch (kind) {
    case platform::RootedEntryKind::kFile:
        return "a file that is not the user's alone (another user's, one others may write, or a second name of another "
               "file)";
    case platform::RootedEntryKind::kDirectory: return "a folder";
    case platform::RootedEntryKind::kLink: return "a link";
    case platform::RootedEntryKind::kOther: return "a pipe, socket or device";
    case platform::RootedEntryKind::kMissing: break;
    }
    return "nothing";
}

/** The archive's file, held open to append and read: the user's own file at its name (a regular
    file of theirs with one name that nobody else may write), made when missing. A link at the
    name is refused and stays. Anything else there is not used: it is removed by its name (a
    folder only while empty), what it was stays wherever else it is named, and a new file takes
    its place; one that cannot be removed fails naming it. Import thread. */
std::expected<platform::OutputFile, ArchiveOpenFailure> openOwnArchive(const DownloadedArchive& archive,
                                                                       AssetPackageId packageId)
{
    using Kind = ArchiveOpenFailure::Kind;
    const auto& root = archive.root();
    const auto shown = archive.folder.fullPath(archive.name);
    for (bool removed = false;; removed = true) {
        auto file = root.openOwnFile(archive.name, platform::FileAccess::kReadableByOthers);
        if (file)
            return std::move(*file);
        const auto& failure = file.error();
        if (failure.isLink())
            return std::unexpected(ArchiveOpenFailure{Kind::kLink, archive.folder.fullPath(failure.link), failure.error});
        // Refused for what stands there, not for the folder: another entry than a regular file, a
        // file that is not the user's alone, or one the user may not open.
        const bool isRefusedEntry = failure.error == std::errc::permission_denied
                                    || failure.error == std::errc::operation_not_permitted
                                    || failure.error == std::errc::invalid_argument
                                    || failure.error == std::errc::is_a_directory;
        const auto status = root.status(archive.name);
        if (!isRefusedEntry || !status || status->kind == platform::RootedEntryKind::kMissing)
            return std::unexpected(ArchiveOpenFailure{Kind::kCannotOpen, {}, failure.error});
        const auto what = describeForeignEntry(status->kind);
        if (removed || !removeArchive(archive)) {
            quarn::debug::logError("Package {} is not downloaded: {} stands at its archive's name {} and cannot be "
                                   "removed ({})",
                                   packageId.value, what, shown, failure.error.message());
            return std::unexpected(ArchiveOpenFailure{Kind::kNameTaken, shown, failure.error});
        }
        quarn::debug::logWarn("Package Download - {} stood at the archive's name {} of package {} ({}): removed, the "
                              "archive is downloaded anew",
                              what, shown, packageId.value, failure.error.message());
    }
}

/** A package archive a download left whole, with the file it was written to held open. */
struct FetchedArchive {
    std::string path;
    platform::InputFile file;
};

/** Whether the archive names an entry that cannot be installed: one with a control character
    (which would break the install protocol's line records), or one that cannot be written below
    the install folder. An archive that cannot be read is left to unzip, which reports it. */
bool hasRefusedEntryName(platform::InputFile archive)
{
    const auto names = util::files::readZipEntryNames(std::move(archive));
    return names && std::ranges::any_of(*names, [](const std::string& name) {
               return std::ranges::any_of(name, [](unsigned char c) { return c < 0x20 || c == 0x7f; })
                      || !util::files::isExtractableEntryName(name);
           });
}

/** The first entry of the archive (of those the filter lets through) that would replace a file
    another product's protocol in the install folder records: one not already on disk with the
    size the package's list gives it (without a list, any). Nothing when there is none or the
    archive's entries cannot be read (unzip then says why). */
std::optional<std::string> firstFileOfAnotherProduct(platform::InputFile archive,
                                                     const util::files::UnzipEntryFilter& filter,
                                                     const std::unordered_set<std::string>& otherProductsPaths,
                                                     const std::vector<ExpectedFile>* expected,
                                                     const util::files::RootedLocation& location)
{
    const auto names = util::files::readZipEntryNames(std::move(archive));
    if (!names)
        return std::nullopt;
    std::unordered_map<std::string, std::int64_t> expectedSizes;
    if (expected != nullptr) {
        for (const auto& file : *expected) {
            if (auto key = installProtocolPathKey(file.path))
                expectedSizes.insert_or_assign(std::move(*key), file.size);
        }
    }
    for (auto name : *names) {
        std::ranges::replace(name, '\\', '/');
        if (filter && !filter(name))
            continue;
        const auto key = installProtocolPathKey(name);
        if (!key || !otherProductsPaths.contains(*key))
            continue;
        const auto size = expectedSizes.find(*key);
        const auto entry = location.entry(name);
        if (size != expectedSizes.end() && entry) {
            const auto status = location.root().status(*entry);
            if (status && status->kind == platform::RootedEntryKind::kFile
                && status->size == static_cast<std::uint64_t>(size->second))
                continue;
        }
        return name;
    }
    return std::nullopt;
}

/** The product's protocol in the install folder, reached from its root; nothing when the folder
    is missing or cannot be reached (a link on the way). */
std::unique_ptr<InstallProtocolFile> openProtocol(const InstallPlace& place, ProductId productId, bool isNotFlat)
{
    auto location = place.open();
    if (!location)
        return nullptr;
    return InstallProtocolFile::create(std::move(*location), productId.variantId(), isNotFlat);
}

/** Records an unzip's written files in the product's install protocol; false when recording
    failed (it stops for the rest of the job). */
bool recordInstalledFiles(InstallProtocolData& protocol, const std::optional<util::files::WrittenFiles>& written,
                          const InstallPlace& place, ProductId productId)
{
    const std::lock_guard lock(protocol.mutex);
    if (written)
        for (const auto& [path, size] : *written)
            protocol.jobWritten.insert_or_assign(path, size);
    if (!written || written->empty() || protocol.isDisabled)
        return true;
    if (!protocol.file) {
        protocol.file = openProtocol(place, productId, protocol.isNotFlat);
        if (!protocol.file) {
            protocol.reset();
            return false;
        }
        // Loaded first, so that records already held are not appended twice.
        protocol.load();
        if (protocol.hasPreviousVersion)
            protocol.recordsBefore = protocol.file->records();
    }
    if (protocol.hasPreviousVersion)
        mergeRecords(*written, protocol.recordsInstalled);
    if (!protocol.file->appendRecords(*written)) {
        quarn::debug::logError("Failed to record the installed files in {}", place.folder);
        protocol.reset();
        return false;
    }
    return true;
}

/** Before the first archive of a download is unpacked: the product's protocol records every file
    the version lists, as the unzip will name it. A folder an install killed half-way left holds
    the product's record then, so the product can be removed from it; the unzip's records of the
    files it wrote follow as always. False when recording failed (it stops for the rest of the
    job). */
bool preRecordVersionFiles(InstallProtocolData& protocol, const PackageFiles& files, const InstallPlace& place,
                           ProductId productId)
{
    const std::lock_guard lock(protocol.mutex);
    if (protocol.isDisabled || !protocol.preRecorded.empty())
        return true;
    util::files::WrittenFiles listed;
    for (const auto& [package, expected] : files) {
        for (const auto& file : expected) {
            const auto components = util::files::relativePathComponents(file.path);
            if (!components || components->empty() || file.size < 0)
                continue;
            // A name a line record cannot hold is left to the unzip, which refuses its entry.
            std::string name;
            bool refused = false;
            for (const auto component : *components) {
                refused = refused || std::ranges::any_of(component, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
                if (!name.empty())
                    name += '/';
                name += component;
            }
            if (!refused)
                listed.insert_or_assign(std::move(name), static_cast<std::uint64_t>(file.size));
        }
    }
    if (listed.empty())
        return true;
    if (!protocol.file) {
        // The install folder is made as the unzip would make it: below the root, no link followed.
        const auto location = place.open();
        if (!location || !location->root().createFolders(location->folder())) {
            protocol.reset();
            return false;
        }
        protocol.file = openProtocol(place, productId, protocol.isNotFlat);
        if (!protocol.file) {
            protocol.reset();
            return false;
        }
        protocol.load();
    }
    if (!protocol.file->appendRecords(listed)) {
        quarn::debug::logError("Failed to record the files of the install in {}", place.folder);
        protocol.reset();
        return false;
    }
    for (auto& [name, size] : listed)
        protocol.preRecorded.insert(name);
    return true;
}

/** A link met on the way to the product's protocol file. */
struct ProtocolLink {
    /** Its full path. */
    std::string path;
    /** The link stands at the protocol file's own place, where its record belongs. */
    bool isRecord = false;

    /** The import's failure for it. */
    [[nodiscard]] DownloadFailureCause cause() const
    {
        return isRecord ? DownloadFailureCause::kRecordIsLink : DownloadFailureCause::kLinkOnTheWay;
    }
};

/** The link on the way from the root to the product's protocol file (the file itself included);
    nothing when there is none (or the way cannot be looked at). */
std::optional<ProtocolLink> linkToProtocol(const InstallPlace& place, ProductId productId)
{
    const auto location = place.open();
    if (!location)
        return std::nullopt;
    const auto file = location->child(kInstallProtocolDirectoryName) / std::to_string(productId.variantId());
    const auto link = location->root().firstLink(file);
    if (!link || !*link)
        return std::nullopt;
    return ProtocolLink{location->fullPath(**link), **link == file};
}

void removeJobFiles(InstallProtocolData& protocol, const InstallPlace& place, ProductId productId);
void removeFoldersOnlyTree(const InstallPlace& place);

/** Takes back what the installs of a download wrote once one of them failed: each file while it
    has the size written, its protocol record, the record file when it holds nothing else, and the
    install folder when it is left empty. The product is not installed, so nothing of it stays to
    be removed later. Nothing is removed through a link. Not for updates and repairs: their files
    replace installed ones. */
void removeWrittenFiles(InstallProtocolData& protocol, const InstallPlace& place, ProductId productId)
{
    const std::lock_guard lock(protocol.mutex);
    if (!protocol.jobWritten.empty() || !protocol.preRecorded.empty())
        removeJobFiles(protocol, place, productId);
    removeFoldersOnlyTree(place);
}

/** The files of `protocol.jobWritten` (each while it has the size written) and their protocol
    records, with the records made before the first archive; the record file goes when it holds
    nothing else. What the protocol recorded before the job is an earlier install's: its files
    and records stay. mutex held. */
void removeJobFiles(InstallProtocolData& protocol, const InstallPlace& place, ProductId productId)
{
    if (!protocol.file && !protocol.isDisabled) {
        protocol.file = openProtocol(place, productId, protocol.isNotFlat);
        if (protocol.file)
            protocol.load();
    }
    const auto isEarlierInstalls = [&](const std::string& path) {
        const auto key = installProtocolPathKey(path);
        return protocol.recordedBefore && key && protocol.recordedBefore->contains(*key);
    };
    std::vector<PackageAsset> entries;
    std::unordered_set<std::string> paths;
    for (auto& path : std::exchange(protocol.preRecorded, {}))
        if (!isEarlierInstalls(path))
            paths.insert(std::move(path));
    for (const auto& [path, size] : std::exchange(protocol.jobWritten, {})) {
        if (isEarlierInstalls(path))
            continue;
        entries.push_back({path, static_cast<std::int64_t>(size), true});
        paths.insert(path);
    }
    const concurrency::CancelFlag notCancelled;
    const auto location = place.open();
    if (!location || !removeInstalledFiles(*location, entries, std::nullopt, notCancelled))
        quarn::debug::logWarn("The files a failed install wrote in {} could not all be removed", place.folder);
    if (protocol.file) {
        protocol.file->removeRecords(paths);
        if (protocol.file->records().empty())
            protocol.file->removeProtocolFile();
        else
            protocol.file->close();
        protocol.file.reset();
    }
}

/** Folders an interrupted entry left behind: the install folder goes when it holds nothing but
    empty folders (no file of anyone is lost). A link anywhere in it, or on the way to it, is not
    the install's: nothing is followed or removed then. */
void removeFoldersOnlyTree(const InstallPlace& place)
{
    const auto location = place.open();
    if (!location || location->folder() == ".")
        return;
    const auto& root = location->root();
    const auto status = root.status(location->folder());
    if (!status || status->kind != platform::RootedEntryKind::kDirectory)
        return;
    const std::function<bool(const std::filesystem::path&)> holdsOnlyFolders = [&](const std::filesystem::path& folder) {
        bool onlyFolders = true;
        std::vector<std::filesystem::path> folders;
        const auto listed = root.list(folder, [&](const platform::RootedEntry& entry) {
            if (entry.kind == platform::RootedEntryKind::kDirectory)
                folders.push_back(folder / util::files::utf8ToWidePath(entry.name));
            else
                onlyFolders = false;
        });
        return listed && onlyFolders && std::ranges::all_of(folders, holdsOnlyFolders);
    };
    if (holdsOnlyFolders(location->folder()))
        (void)root.removeTree(location->folder());
}

void closeProtocol(InstallProtocolData& protocol)
{
    const std::lock_guard lock(protocol.mutex);
    if (protocol.file)
        protocol.file->close();
    protocol.file.reset();
}

/** Drops the protocol records of the files the previous version installed and this update did
    not write again; returns them with each recorded size, to be deleted. */
std::vector<PackageAsset> takeStaleProtocolRecords(InstallProtocolData& protocol, const InstallPlace& place,
                                                   ProductId productId)
{
    const std::lock_guard lock(protocol.mutex);
    std::vector<PackageAsset> stale;
    // The clean-up of each earlier archive closed the file: open it again unless recording stopped.
    if (!protocol.file && !protocol.isDisabled && !protocol.recordsInstalled.empty()) {
        protocol.file = openProtocol(place, productId, protocol.isNotFlat);
        if (protocol.file)
            protocol.file->load();
    }
    if (!protocol.file)
        return stale;
    std::unordered_set<std::string> paths;
    for (const auto& [path, sizes] : protocol.recordsBefore) {
        if (protocol.recordsInstalled.contains(path))
            continue;
        paths.insert(path);
        for (const auto size : sizes)
            stale.push_back({path, size, true});
    }
    protocol.file->removeRecords(paths);
    return stale;
}

/** Asks the service for a version's asset list on behalf of the product's download. A service
    that is shut down or gone answers nothing. */
AsyncDataRequest<ProductAssets>::Result requestAssets(ImportServiceLink& link, ProductVersionId versionId,
                                                      ProductId productId)
{
    AsyncDataRequest<ProductAssets> request;
    auto result = request.result();
    if (const auto use = link.use())
        CoreService::makeVersionAssetsDataRequest(use.service(), versionId, {productId, ProductTaskType::kDownloading},
                                                  std::move(request));
    return result;
}

/** Records why the product's import fails (nothing once the service has gone). */
void reportFailure(ImportServiceLink& link, ProductId productId, DownloadFailureCause cause, std::string folder = {})
{
    if (const auto use = link.use())
        CoreService::reportImportFailure(use.service(), productId,
                                         DownloadFailure{.cause = cause, .folder = std::move(folder)});
}

/** Waits that long unless the flag is set first; false when it was. */
bool waitUnlessCancelled(const CancelFlag& cancel, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, cancel.token(), duration, [] { return false; });
    return !cancel.isCancelled();
}

/** The version's asset list for an import, as the service answers it (an empty list for a
    version that has none). A list that could not be had is asked for again when its answer did
    not arrive, as package transfers are retried (up to their number of attempts, after waits of
    2, 6, 10 ... steps); any other failure, or the last attempt's, fails the import with its
    cause. Nothing when it fails or the flag is set. Import thread. */
std::optional<ProductAssets> importAssets(ImportServiceLink& link, ProductVersionId versionId, ProductId productId,
                                          const CancelFlag& cancel, std::chrono::milliseconds waitStep)
{
    for (std::int64_t attempt = 1;; ++attempt) {
        auto assets = requestAssets(link, versionId, productId).wait(&cancel);
        if (assets || cancel.isCancelled())
            return assets;
        std::optional<backend::ErrorStatus> failure;
        {
            const auto use = link.use();
            if (!use)
                return std::nullopt; // the service is shutting down
            failure = use->contentsFailureOf(versionId);
        }
        // An answer without a list and without a failure was abandoned: asked again like a
        // request that got no answer.
        const auto status = failure.value_or(backend::ErrorStatus::kNoResponse);
        if (status != backend::ErrorStatus::kNoResponse || attempt >= backend::kPackageDownloadAttempts) {
            quarn::debug::logError("The contents of version {} could not be had ({}): product {} is not installed",
                                   versionId.value, backend::toString(status), productId.value);
            if (const auto cause = failureCauseOf(status))
                reportFailure(link, productId, *cause);
            return std::nullopt;
        }
        const auto delay = backend::computeRetryDelay(attempt) * waitStep;
        quarn::debug::logWarn("The contents of version {} did not arrive: asking again in {} ms", versionId.value,
                              delay.count());
        if (!waitUnlessCancelled(cancel, delay))
            return std::nullopt;
    }
}

/** Looks at the way from the root to the install folder before anything is fetched or written:
    a link on it fails the import (kLinkOnTheWay naming it), and so does a way that cannot be
    looked at (kCannotWrite naming the install folder); true then, with an error line beginning
    with `what`. Any thread. */
bool refuseWayToInstallFolder(ImportServiceLink& link, ProductId productId, const InstallPlace& place,
                              const std::string& what)
{
    const auto linked = util::files::firstLinkBelow(util::files::utf8ToWidePath(place.root),
                                                    util::files::utf8ToWidePath(place.folder));
    if (linked && !*linked)
        return false;
    if (!linked) {
        quarn::debug::logError("{}: the way from {} to {} cannot be looked at ({})", what, place.root, place.folder,
                               linked.error().message());
        reportFailure(link, productId, DownloadFailureCause::kCannotWrite, place.folder);
        return true;
    }
    const auto folder = util::files::removeLongPathPrefix(util::files::toUtf8Path(**linked));
    quarn::debug::logError("{}: {} is a link", what, folder);
    reportFailure(link, productId, DownloadFailureCause::kLinkOnTheWay, folder);
    return true;
}

/** The first link on the way from the root to a folder the asset list names below the install
    folder, by its full path; nothing when there is none (or the root cannot be reached: the
    install then says why). */
std::optional<std::string> linkInAssetFolders(const InstallPlace& place, const PackageFiles& files)
{
    const auto location = place.open();
    if (!location)
        return std::nullopt;
    std::set<std::filesystem::path> folders;
    for (const auto& [package, expected] : files) {
        for (const auto& file : expected) {
            const auto entry = location->entry(file.path);
            if (entry && *entry != location->folder())
                folders.insert(entry->parent_path());
        }
    }
    for (const auto& folder : folders) {
        const auto link = location->root().firstLink(folder);
        if (link && *link)
            return location->fullPath(**link);
    }
    return std::nullopt;
}

/** One package archive from the backend into the download folder, resuming from the bytes on
    disk. The archive's path with its file held open, or nothing when it is not whole; why not is
    reported to the service. The archive is reached from the download folder held open, and only
    the user's own file at its name is resumed, cut or taken as whole (openOwnArchive): a link at
    its name fails the download naming it, and nothing is written where it leads. */
std::optional<FetchedArchive> downloadArchive(ImportServiceLink& link, const std::shared_ptr<backend::ApiClient>& client,
                                           const backend::TlsTrust& trust, const backend::PackageTransferTiming& timing,
                                           const std::string& downloadFolder,
                                           ProductId productId, AssetPackageId packageId,
                                           const ImportController::DownloadProgress& progress)
{
    using backend::ErrorStatus;
    struct State {
        /** The archive being written; closed between attempts. */
        std::optional<platform::OutputFile> file;
        /** The archive's name in the download folder held open, once the first attempt knows it. */
        std::optional<DownloadedArchive> archive;
        /** A write failed, or the archive could not be opened. */
        bool streamFailed = false;
        /** The full path of a link met at the archive's name. */
        std::optional<std::string> linkMet;
        /** The full path of an entry at the archive's name that is not the user's archive and
            could not be removed. */
        std::optional<std::string> nameTaken;
        std::optional<std::string> path;
        std::optional<std::int64_t> expectedSize;
        /** The archive's bytes when its file was last closed. */
        std::int64_t sizeOnDisk = 0;
        double progressBase = 0.0;
        double progressScale = 1.0;
    } state;

    // The size is taken from the open file as it is closed.
    const auto closeFile = [&state] {
        if (!state.file)
            return;
        if (const auto size = state.file->size())
            state.sizeOnDisk = static_cast<std::int64_t>(*size);
        (void)state.file->close();
        state.file.reset();
    };
    const auto removeArchiveFile = [&state] {
        if (state.archive)
            removeArchive(*state.archive);
        state.sizeOnDisk = 0;
    };

    auto endpointRequest = [&]() -> backend::ApiClient::Result<backend::PackageDownloadEndpointRequest> {
        closeFile();
        backend::ApiClient::Result<backend::PackageDownloadEndpoint> endpoint = std::unexpected(ErrorStatus::kNoResponse);
        bool didAsk = false;
        if (const auto use = link.use())
            didAsk = use->performSyncApiClientTask(kPriorityImportRequest,
                                                   [&] { endpoint = client->getPackageDownloadEndpoint(packageId.value); });
        if (!didAsk)
            // The service is shutting down: nothing more can be asked, and another attempt would
            // not change that.
            return std::unexpected(ErrorStatus::kCanceled);
        if (!endpoint) {
            double fraction = state.progressBase;
            if (state.path && state.expectedSize.value_or(0) > 0)
                fraction = static_cast<double>(state.sizeOnDisk) / static_cast<double>(*state.expectedSize);
            return std::unexpected(progress(fraction, std::nullopt) ? endpoint.error() : ErrorStatus::kCanceled);
        }
        const std::int64_t size = endpoint->size;
        if (state.expectedSize && *state.expectedSize != size)
            quarn::debug::logInfo("Package size changed between a download retry. Package ID: {}",
                                                   packageId.value);
        state.expectedSize = size;
        state.path = util::files::toLongPath(
            fmt::format("{}/{}_{}_{}.zip", downloadFolder, kArchivePrefix, packageId.value, size));

        const auto openFailed = [&] {
            state.streamFailed = true;
            removeArchiveFile();
            return std::unexpected(progress(state.progressBase, std::nullopt) ? ErrorStatus::kBadRequest : ErrorStatus::kCanceled);
        };
        state.archive.reset();
        auto archive = openDownloadedArchive(*state.path);
        if (!archive) {
            quarn::debug::logError("Failed to open file stream at download location for package {}: {} cannot be "
                                   "opened ({})",
                                   packageId.value, downloadFolder, archive.error().message());
            return openFailed();
        }
        state.archive = std::move(*archive);
        // Held open as the user's own and sized by its open handle before anything is resumed,
        // cut or taken as whole.
        auto file = openOwnArchive(*state.archive, packageId);
        if (!file) {
            using Kind = ArchiveOpenFailure::Kind;
            if (file.error().kind == Kind::kCannotOpen) {
                quarn::debug::logError("Failed to open file stream at download location for package {} ({})",
                                       packageId.value, file.error().error.message());
                return openFailed();
            }
            (file.error().kind == Kind::kLink ? state.linkMet : state.nameTaken) = file.error().path;
            return std::unexpected(progress(state.progressBase, std::nullopt) ? ErrorStatus::kBadRequest
                                                                          : ErrorStatus::kCanceled);
        }
        const auto onDisk = file->size();
        if (!onDisk) {
            quarn::debug::logError("Failed to open file stream at download location for package {} ({})",
                                   packageId.value, onDisk.error().message());
            return openFailed();
        }
        auto existing = static_cast<std::int64_t>(*onDisk);
        if (existing > size) {
            // Longer than the package: it cannot be resumed; start again from 0.
            quarn::debug::logWarn("Package Download - partial file of package {} is larger than the package ({} > {}): "
                           "downloading it again",
                           packageId.value, existing, size);
            if (const auto error = file->truncate()) {
                quarn::debug::logError("Failed to open file stream at download location for package {} ({})",
                                       packageId.value, error.message());
                return openFailed();
            }
            existing = 0;
        }
        state.file = std::move(*file);
        if (existing == size)
            return backend::PackageDownloadEndpointRequest{*endpoint, static_cast<std::uint64_t>(size), size, true};

        const bool resuming = existing >= 1;
        if (resuming) {
            state.progressBase = static_cast<double>(existing) / static_cast<double>(size);
            state.progressScale = static_cast<double>(size - existing) / static_cast<double>(size);
        } else {
            state.progressBase = 0.0;
            state.progressScale = 1.0;
        }
        return backend::PackageDownloadEndpointRequest{*endpoint, static_cast<std::uint64_t>(size), resuming ? existing : 0,
                                                       false};
    };

    auto contentReceiver = [&](std::span<const char> chunk, backend::TaskProgress received) {
        if (!chunk.empty()) {
            // Unbuffered: a failed write shows at the chunk that failed. A full disk ends the
            // transfer at once.
            if (!state.file || state.file->write(chunk.data(), chunk.size())) {
                state.streamFailed = true;
                return false;
            }
        }
        // An empty chunk comes while a retry is waited for: no transfer runs.
        return progress(received.value * state.progressScale + state.progressBase,
                        chunk.empty() ? std::nullopt : std::optional(Bytes{static_cast<std::int64_t>(chunk.size())}));
    };

    auto downloadResult = backend::ApiClient::downloadPackage(endpointRequest, contentReceiver, trust,
                                                            timing);
    if (!state.streamFailed && !state.linkMet && !state.nameTaken && !downloadResult
        && downloadResult.error() == ErrorStatus::kRangeRefused) {
        // The server will not continue the bytes on disk (they may be of another archive): kept,
        // every later resume would be refused the same way. They go, and the archive is fetched
        // from its start, once.
        quarn::debug::logWarn("Package Download - the server refused to resume package {}: downloading it whole",
                              packageId.value);
        closeFile();
        removeArchiveFile();
        downloadResult = backend::ApiClient::downloadPackage(endpointRequest, contentReceiver, trust,
                                                             timing);
    }

    if (state.linkMet) {
        // Not written, not removed: the link and what it leads to stay as they are.
        closeFile();
        quarn::debug::logError("Package {} is not downloaded: {} is a link", packageId.value, *state.linkMet);
        reportFailure(link, productId, DownloadFailureCause::kArchiveIsLink, *state.linkMet);
        return std::nullopt;
    }
    if (state.nameTaken) {
        // What stands at the name is named, not the folder, which may well take files.
        closeFile();
        reportFailure(link, productId, DownloadFailureCause::kCannotWrite, *state.nameTaken);
        return std::nullopt;
    }
    if (state.streamFailed) {
        quarn::debug::logError("Failed to write the archive of package {} in {}", packageId.value, downloadFolder);
        closeFile();
        removeArchiveFile();
        reportFailure(link, productId, DownloadFailureCause::kCannotWrite, downloadFolder);
        return std::nullopt;
    }

    if (!downloadResult) {
        closeFile();
        // A partial archive stays for a later resume.
        if (const auto cause = failureCauseOf(downloadResult.error())) {
            quarn::debug::logWarn("Package Download of package {} failed: {}", packageId.value,
                                  backend::toString(downloadResult.error()));
            reportFailure(link, productId, *cause);
        }
        return std::nullopt;
    }
    if (!state.path.has_value() || !state.file.has_value()) {
        QUARN_CHECK(state.path.has_value() && state.file.has_value());
        closeFile();
        return std::nullopt;
    }
    // The size of the file the transfer wrote, asked of its open handle; the install reads that
    // file.
    const auto written = state.file->size();
    auto reader = state.file->reader();
    closeFile();
    const auto realSize = written ? static_cast<std::int64_t>(*written) : 0;
    const auto expectedSize = static_cast<std::int64_t>(downloadResult->totalSize);
    if (realSize != expectedSize) {
        // Not the package: a shorter file stays to be resumed, a longer one goes.
        quarn::debug::logError("Package Download - unexpected file size for package {} (expected size {} != real size {})",
                        packageId.value, expectedSize, realSize);
        if (realSize > expectedSize)
            removeArchiveFile();
        reportFailure(link, productId, DownloadFailureCause::kArchiveDamaged);
        return std::nullopt;
    }
    if (!reader) {
        quarn::debug::logError("The archive of package {} cannot be read back ({})", packageId.value,
                               reader.error().message());
        reportFailure(link, productId, DownloadFailureCause::kCannotWrite, *state.path);
        return std::nullopt;
    }
    return FetchedArchive{*state.path, std::move(*reader)};
}

} // namespace

ImportController::Callbacks CoreService::makeImportCallbacks(const DownloadRequest& request, const ProductData& product,
                                                             bool removePreviousAssets, const std::string& installLocation)
{
    // The callbacks run on the import threads: they reach the service through the link only.
    if (!m_importLink)
        m_importLink = std::make_shared<ImportServiceLink>(weak_from_this());
    const auto link = m_importLink;
    const ProductId productId = product.id;
    const ProductVersionId versionId = request.versionId;
    auto job = std::make_shared<ImportJobState>();
    auto protocol = std::make_shared<InstallProtocolData>();
    protocol->isNotFlat = !product.flat;
    protocol->hasPreviousVersion = request.previousVersionId.has_value();

    ImportController::Callbacks callbacks;

    if (!request.packageIds.empty()) {
        std::vector<ImportController::PackageDetail> ready;
        for (const auto packageId : request.packageIds) {
            const auto info = m_productManager.getPackage(packageId);
            if (!info) {
                ready.clear();
                break;
            }
            ready.push_back({packageId, info->size, info->extractedSize});
        }
        callbacks.packageDetails = [ready] { return ready; };
    } else {
        callbacks.packageDetails = [link, client = m_apiClient, versionId,
                                    productId]() -> std::vector<ImportController::PackageDetail> {
            ApiClient::Result<std::vector<backend::PackageInfo>> packages = std::unexpected(backend::ErrorStatus::kNoResponse);
            {
                const auto use = link->use();
                // Without an answer (the service is shutting down) there is nothing to store.
                if (!use || !use->performSyncApiClientTask(kPriorityImportRequest,
                                                           [&] { packages = client->getPackages(versionId); }))
                    return {};
                // Stored, or its failure reported, on the message thread.
                applyOnMessageThread(use.service(), [versionId, packages](CoreService& service) {
                    service.setupPackageDetails(versionId, packages);
                });
            }
            std::vector<ImportController::PackageDetail> details;
            if (!packages) {
                if (const auto cause = failureCauseOf(packages.error()))
                    reportFailure(*link, productId, *cause);
                return details;
            }
            for (const auto& package : *packages)
                details.push_back({AssetPackageId{package.id}, package.size, package.extractedSize.value_or(package.size)});
            return details;
        };
    }

    // Nothing is fetched for a folder the install would refuse: a link on the way to it fails the
    // import at its start (and at every resume).
    const InstallPlace place{request.installRoot, installLocation};
    callbacks.packageDetails = [link, productId, place,
                                details = std::move(callbacks.packageDetails)]() -> std::vector<ImportController::PackageDetail> {
        if (refuseWayToInstallFolder(*link, productId, place, fmt::format("Product {} is not downloaded", productId.value)))
            return {};
        return details();
    };

    // Before the first archive: which package's copy of each path stays, so that packages
    // installed in any order (or only some of them) leave the copy of the last package of the
    // version's list, and what each package must leave on disk. Without the list nothing could
    // be checked: an import whose list cannot be had fails. Only a version that has no list (an
    // empty one) installs every entry of its archives unchecked.
    callbacks.preCleanup = [link, job, versionId, productId, waitStep = m_importRetryWaitStep](
                               ProductId, gsl::not_null<const CancelFlag*> cancel) {
        const auto assets = importAssets(*link, versionId, productId, *cancel, waitStep);
        if (!assets)
            return false;
        auto owners = std::make_shared<PathOwners>();
        auto packageFiles = std::make_shared<PackageFiles>();
        for (const auto& asset : assets->allAssets) {
            owners->insert_or_assign(pathKey(asset.path), asset.packageId);
            (*packageFiles)[asset.packageId].push_back({asset.path, asset.size});
        }
        const std::lock_guard lock(job->mutex);
        job->owners = std::move(owners);
        job->packageFiles = std::move(packageFiles);
        return true;
    };

    // The transfers' retries wait as the import's other requests do.
    const backend::PackageTransferTiming timing{.networkTimeout = m_networkTimeout, .waitStep = m_importRetryWaitStep};
    callbacks.download = [link, job, place, client = m_apiClient, trust = m_trust, timing,
                          downloadFolder = m_downloadLocation,
                          productId](ProductId, AssetPackageId packageId, const ImportController::DownloadProgress& progress) {
        // Nothing is fetched for folders the install would refuse: a link on the way to any folder
        // the version's files lie in.
        std::shared_ptr<const PackageFiles> files;
        {
            const std::lock_guard lock(job->mutex);
            files = job->packageFiles;
        }
        if (files) {
            if (const auto linked = linkInAssetFolders(place, *files)) {
                quarn::debug::logError("Package {} of product {} is not downloaded: {} is a link", packageId.value,
                                       productId.value, *linked);
                reportFailure(*link, productId, DownloadFailureCause::kLinkOnTheWay, *linked);
                return std::optional<std::string>{};
            }
        }
        auto fetched = downloadArchive(*link, client, trust, timing, downloadFolder, productId, packageId, progress);
        if (!fetched)
            return std::optional<std::string>{};
        const std::lock_guard lock(job->mutex);
        job->archivePackages.insert_or_assign(fetched->path, packageId);
        job->archiveFiles.insert_or_assign(fetched->path, std::move(fetched->file));
        return std::optional(std::move(fetched->path));
    };

    // Sizes are held against the list unless the user chose to ignore size differences.
    const bool isFreshDownload = !request.previousVersionId.has_value() && !request.isRepair;
    callbacks.install = [link, job, protocol, place, isFreshDownload, isRepair = request.isRepair,
                         compareSizes = !m_productManager.getIgnoreFileSizeMismatch(), hook = m_unzipProgressHook](
                            ProductId id, const std::string& archivePath, const ImportController::InstallProgress& progress) {
        // The import fails: the service learns why, and a download takes back what it wrote.
        const auto fail = [&](DownloadFailureCause cause, std::string folder = {}) {
            reportFailure(*link, id, cause, std::move(folder));
            if (isFreshDownload)
                removeWrittenFiles(*protocol, place, id);
            return false;
        };
        // Nothing is written through a link planted at the product's folder or on the way to it
        // (also while the archives were fetched): the files would land wherever it leads. The
        // writes themselves refuse a link planted later.
        if (refuseWayToInstallFolder(*link, id, place, fmt::format("Package archive {} is not installed", archivePath)))
            return false;
        const auto location = place.open();
        if (!location) {
            quarn::debug::logError("Package archive {} is not installed: {} cannot be reached from {} ({})", archivePath,
                                   place.folder, place.root, location.error().message());
            return fail(DownloadFailureCause::kCannotWrite, place.folder);
        }
        // The archive is read from the file its download wrote and held open, never again by its
        // name: its entry names are checked in the very bytes that are unpacked. It is removed
        // from the download folder held open, by its name.
        std::optional<platform::InputFile> heldArchive;
        {
            const std::lock_guard lock(job->mutex);
            if (auto held = job->archiveFiles.extract(archivePath))
                heldArchive = std::move(held.mapped());
        }
        const auto archive = openDownloadedArchive(archivePath);
        const auto openArchive = [&]() -> std::optional<platform::InputFile> {
            if (!heldArchive)
                return std::nullopt;
            auto file = heldArchive->duplicate();
            return file ? std::optional(std::move(*file)) : std::nullopt;
        };
        auto namesFile = openArchive();
        if (namesFile && hasRefusedEntryName(std::move(*namesFile))) {
            quarn::debug::logError("Package archive {} names an entry that cannot be written below the install folder "
                                   "(outside it, or with a control or invalid character): not installed and deleted",
                                   archivePath);
            if (archive)
                removeArchive(*archive);
            return fail(DownloadFailureCause::kArchiveRefused);
        }
        util::files::UnzipEntryFilter filter;
        // What the archive's package must leave on disk; none while the contents are unknown.
        const std::vector<ExpectedFile> noFiles;
        const std::vector<ExpectedFile>* expected = nullptr;
        std::shared_ptr<const PackageFiles> packageFiles;
        AssetPackageId packageId{};
        {
            const std::lock_guard lock(job->mutex);
            const auto package = job->archivePackages.find(archivePath);
            if (job->owners && package != job->archivePackages.end()) {
                packageId = package->second;
                filter = [owners = job->owners, packageId](std::string_view entryName) {
                    const auto owner = owners->find(pathKey(entryName));
                    return owner == owners->end() || owner->second == packageId;
                };
                packageFiles = job->packageFiles;
                const auto files = packageFiles->find(packageId);
                expected = files != packageFiles->end() ? &files->second : &noFiles;
            }
        }
        // A package that lists a file outside the install folder can never be installed whole:
        // the list is refused before anything is unpacked, and that file is never looked at.
        if (expected != nullptr) {
            const auto outside = std::ranges::find_if(*expected, [](const ExpectedFile& file) {
                return !util::files::relativePathComponents(file.path).has_value();
            });
            if (outside != expected->end()) {
                quarn::debug::logError("The asset list of package {} names a path outside the install folder: {}",
                                       packageId.value, outside->path);
                return fail(DownloadFailureCause::kAssetListRefused);
            }
        }
        // A repair or an update never replaces a file that another product's install in the
        // folder recorded: an archive that would is not unpacked, and the entries of such files
        // that are already as the package lists them are left alone.
        std::unordered_set<std::string> otherProductsPaths;
        if (!isFreshDownload)
            otherProductsPaths = readInstallProtocolOwners(*location, id.variantId()).otherProductsPaths;
        if (!otherProductsPaths.empty()) {
            auto entriesFile = openArchive();
            const auto taken = entriesFile ? firstFileOfAnotherProduct(std::move(*entriesFile), filter, otherProductsPaths,
                                                                       expected, *location)
                                           : std::nullopt;
            if (taken) {
                const auto file = location->entry(*taken);
                const auto shown = file ? location->fullPath(*file) : *taken;
                quarn::debug::logError("Package archive {} is not installed: {} belongs to another product's install "
                                       "in {} and is not replaced",
                                       archivePath, shown, place.folder);
                return fail(DownloadFailureCause::kFileOfAnotherProduct, shown);
            }
            filter = [owners = std::move(filter), &otherProductsPaths](std::string_view entryName) {
                if (owners && !owners(entryName))
                    return false;
                const auto key = installProtocolPathKey(entryName);
                return !key || !otherProductsPaths.contains(*key);
            };
        }
        if (isFreshDownload && packageFiles && !preRecordVersionFiles(*protocol, *packageFiles, place, id)) {
            if (const auto linked = linkToProtocol(place, id)) {
                quarn::debug::logError("Package archive {} is not installed: {} is a link", archivePath, linked->path);
                return fail(linked->cause(), linked->path);
            }
        }
        auto archiveFile = std::move(heldArchive);
        bool stopped = false;
        util::files::UnzipResult result;
        if (archiveFile) {
            result = util::files::unzip(
                std::move(*archiveFile), *location,
                [&](double fraction) {
                    if (hook)
                        hook(id, archivePath, fraction);
                    stopped = !progress(fraction);
                    return !stopped;
                },
                isRepair ? util::files::ReplacePolicy::kReplaceIfSizeDiffers : util::files::ReplacePolicy::kReplace,
                filter);
        } else {
            // No file of its download (or no handle left to read it): as unzip answers an archive
            // it cannot read.
            result.error = util::files::UnzipError::kInvalidInput;
        }
        const bool recorded = recordInstalledFiles(*protocol, result.writtenFiles, place, id);
        if (result.error == util::files::UnzipError::kLinkOnTheWay) {
            // Not the archive's fault: it is kept for the next attempt, which finds it whole.
            const auto linked = result.link.value_or(place.folder);
            quarn::debug::logError("Package archive {} is not installed: {} is a link (the archive is kept)",
                                   archivePath, linked);
            return fail(DownloadFailureCause::kLinkOnTheWay, linked);
        }
        if (!recorded) {
            // The protocol is not written through a link planted since the files were.
            if (const auto linked = linkToProtocol(place, id)) {
                quarn::debug::logError("Package archive {} is not recorded: {} is a link", archivePath, linked->path);
                return fail(linked->cause(), linked->path);
            }
        }
        if (!result.error && expected != nullptr && result.writtenFiles) {
            // What the package lists must be on disk: an archive that holds less installs a
            // product that is not whole.
            const auto missing = filesNotInstalled(*expected, *result.writtenFiles, *location, compareSizes);
            if (!missing.empty()) {
                quarn::debug::logError("Package archive {} did not install what its package lists: {} of {} files "
                                       "missing or of another size (first: {}): deleted",
                                       archivePath, missing.size(), expected->size(), missing.front());
                if (archive)
                    removeArchive(*archive);
                return fail(DownloadFailureCause::kArchiveDamaged);
            }
        }
        if (!result.error)
            return true;
        if (stopped)
            return false;
        if (!util::files::canWriteInFolder(location->root(), location->folder())) {
            quarn::debug::logError("Package archive {} could not be unpacked: cannot write to {}", archivePath,
                                   place.folder);
            return fail(DownloadFailureCause::kCannotWrite, place.folder);
        }
        // A damaged archive of the right size would be found whole by the next attempt.
        quarn::debug::logError("Package archive {} could not be unpacked: deleted", archivePath);
        if (archive)
            removeArchive(*archive);
        return fail(DownloadFailureCause::kArchiveDamaged);
    };

    callbacks.cleanup = [link, protocol, previousVersionId = request.previousVersionId, versionId, removePreviousAssets,
                         place, productId](ProductId, std::string_view archivePath, bool isLastArchive,
                                                     gsl::not_null<const CancelFlag*> cancelFlag) {
        // Removed from the download folder held open: a link at its name goes itself, what it
        // leads to stays.
        if (const auto archive = openDownloadedArchive(archivePath)) {
            const auto status = archive->root().status(archive->name);
            if (status && status->kind != platform::RootedEntryKind::kMissing
                && status->kind != platform::RootedEntryKind::kDirectory) {
                const bool didDelete = archive->root().removeFile(archive->name).has_value();
                QUARN_CHECK(didDelete);
            }
        }
        if (!isLastArchive || !previousVersionId) {
            closeProtocol(*protocol);
            return;
        }

        std::optional<AsyncDataRequest<ProductAssets>::Result> previousRequest;
        std::optional<AsyncDataRequest<ProductAssets>::Result> nextRequest;
        if (removePreviousAssets) {
            previousRequest = requestAssets(*link, *previousVersionId, productId);
            nextRequest = requestAssets(*link, versionId, productId);
        }
        auto filesToDelete = takeStaleProtocolRecords(*protocol, place, productId);

        if (removePreviousAssets) {
            const auto previousAssets = previousRequest->wait(cancelFlag.get());
            const auto nextAssets = cancelFlag->isCancelled() ? std::nullopt : nextRequest->wait(cancelFlag.get());
            if (cancelFlag->isCancelled()) {
                closeProtocol(*protocol);
                return;
            }
            if (previousAssets.has_value() && nextAssets.has_value()) {
                for (const auto& asset : subtractContents(*previousAssets, *nextAssets).allAssets)
                    filesToDelete.push_back({asset.path, asset.size, asset.scannable});
            } else {
                QUARN_CHECK(previousAssets.has_value() && nextAssets.has_value());
            }
        }
        if (!filesToDelete.empty() && !cancelFlag->isCancelled()) {
            // The removal deletes only files of unchanged size inside the install location, and
            // nothing through a link.
            const auto location = place.open();
            const auto result = location ? removeInstalledFiles(*location, filesToDelete, std::nullopt, *cancelFlag)
                                         : std::unexpected(RemoveInstalledFilesFailure{
                                               RemoveInstalledFilesError::kLocationNotFound, {}});
            if (!result && result.error().error == RemoveInstalledFilesError::kLinkOnTheWay)
                quarn::debug::logWarn("The files the update left behind in {} are not removed: {} is a link",
                                      place.folder, result.error().link);
            else
                QUARN_CHECK(result.has_value() || result.error().error == RemoveInstalledFilesError::kCancelled);
        }
        closeProtocol(*protocol);
    };
    return callbacks;
}

void CoreService::setupProductVersionFileMarker(ProductId id, InstallVersionTaskType taskType)
{
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr) {
        QUARN_CHECK(product != nullptr);
        return;
    }
    const auto& data = product->data();
    QUARN_CHECK(data.install.exists != ProductExists::kMissing);
    if (!data.install.location.has_value()) {
        QUARN_CHECK(data.install.location.has_value());
        return;
    }
    const auto installedVersion = product->installedVersion();
    if (!installedVersion.has_value()) {
        QUARN_CHECK(installedVersion.has_value());
        return;
    }
    // The disk may be slow: the marker is written beside the message thread, before the products
    // cache write that will say the product is there.
    // Written below the folder the install folder was made in, never through a link.
    // What stands in the marker's place is told to the message thread when it changes.
    m_markerWrites->post(m_productsCacheWriter, [mark = m_markVersionFile, root = installRootOf(*product),
                                                 location = *data.install.location, id, version = *installedVersion,
                                                 taskType, weak = weak_from_this(),
                                                 wasInTheWay = m_installRecordsInTheWay.contains(id)] {
        const auto error = mark(root, location, id, version, taskType);
        // A link planted on the way, or another entry in the marker's place, is named in the log
        // by the marker's write.
        if (error != ProductVersionFileError::kLinkOnTheWay && error != ProductVersionFileError::kNotAMarkerFile)
            QUARN_CHECK(taskType != details::InstallVersionTaskType::kDownload || !error.has_value());
        std::optional<std::string> inTheWay;
        if (error) {
            if (const auto rooted = util::files::RootedLocation::open(root, location))
                inTheWay = markerPlaceTaken(*rooted, *error);
        }
        if (!inTheWay && !wasInTheWay)
            return;
        // The service is taken on the message thread only: its end never runs on this writer.
        juce::MessageManager::callAsync([weak, id, inTheWay = std::move(inTheWay)]() mutable {
            if (const auto service = weak.lock(); service && !service->m_isShutDown)
                service->setInstallRecordInTheWay(id, std::move(inTheWay));
        });
    });
}

void CoreService::reportImportFailure(std::shared_ptr<CoreService> self, ProductId id, DownloadFailure failure)
{
    applyOnMessageThread(std::move(self), [id, failure = std::move(failure)](CoreService& service) mutable {
        service.m_importFailures.try_emplace(id, std::move(failure));
    });
}

void CoreService::applyImportStart(ProductId id)
{
    if (m_productManager.getProduct(id) != nullptr)
        registerCurrentProductTask(id, ProductTaskType::kDownloading);
}

void CoreService::applyImportEnd(ProductId id, const ImportState& state)
{
    auto failure = m_importFailures.extract(id);
    auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return;
    if (state.phase == ImportState::Phase::kPaused) {
        // The product keeps its place in the download queue.
        if (m_currentDownload == id)
            clearCurrentImport(id);
        return;
    }
    bool didFail = state.didFail;
    if (!didFail && state.installLocation.has_value()) {
        const auto versinInfo = m_productManager.getProductVersion(state.versionId);
        QUARN_CHECK(versinInfo.has_value());
        // The install is recorded with the folder its install folder was made in.
        const auto request = m_downloadRequests.find(id);
        std::optional<std::string> root;
        if (request != m_downloadRequests.end() && !request->second.installRoot.empty())
            root = request->second.installRoot;
        // A repair or update of a folder of the user's own keeps its root as one.
        product->setAsComplete(*state.installLocation, state.versionId, versinInfo, root,
                               root && product->isUsersFolder() && product->installRoot() == root);
        m_contentTrees.erase(id);
        m_installLeftovers.erase(id);
        setupProductVersionFileMarker(id, InstallVersionTaskType::kDownload);
        // The install is whole on disk now: the products cache is written at once rather than
        // after the debounce, so a start after a crash shows it installed instead of fetching it
        // again. The write runs beside the message thread.
        saveProductCacheToDisk();
        broadcastEvent<events::ProductDidDownload>(id);
        broadcastEvent<events::ProductExistChanged>(id);
    } else if (!didFail) {
        QUARN_CHECK(state.didFail || state.installLocation.has_value());
        didFail = true;
    }
    if (didFail && !state.isCancelled) {
        m_lastDownloadFailure = failure.empty() ? DownloadFailure{} : std::move(failure.mapped());
        m_lastDownloadFailure->productId = id;
        if (const auto task = m_productTasks.find(id); task != m_productTasks.end() && task->second.subType)
            m_lastDownloadFailure->task = *task->second.subType;
        broadcastEvent<events::DownloadFailedToFinish>();
    }
    // An import whose package list could not be had ends without having started.
    clearProductTask(id, ProductTaskType::kDownloading, m_currentDownload == id ? std::optional(true) : std::nullopt);
}

} // namespace velk::model::details::service
