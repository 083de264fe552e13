#include "util/files/Unzip.h"

#include "debug/Log.h"
#include "platform/OutputFile.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"
#include "util/files/detail/ZipArchive.h"

#include <juce_core/juce_core.h>

#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velk::util::files {

namespace {

namespace fs = std::filesystem;

/** Entries from this size on are held against the destination's free space before anything of
    them is written. */
constexpr std::uint64_t kSpaceCheckSize = 524288;

/** Within an entry, the progress is reported (and may stop the unzip) after each this many bytes:
    a stop reaches a large entry within a few milliseconds of writing. */
constexpr std::uint64_t kProgressStep = 4 * 1024 * 1024;

/** The entry's name as the system writes it: the stored bytes read as UTF-8 the way the framework
    reads them. */
std::string decodedName(const std::string& stored)
{
    return juce::String::fromUTF8(stored.data(), static_cast<int>(stored.size())).toStdString();
}

/** The entry's stored time (MS-DOS date and time, local time), in milliseconds since 1970. */
std::int64_t entryTimeMilliseconds(const detail::ZipEntry& entry)
{
    const int date = entry.dosDate;
    const int time = entry.dosTime;
    return juce::Time(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31, time >> 11, (time >> 5) & 63,
                      (time & 31) << 1)
        .toMilliseconds();
}

/** An entry name resolved below the destination. */
struct ResolvedName {
    /** The components, empty and "." components dropped. */
    std::vector<std::string> components;
    bool isDirectory = false;

    [[nodiscard]] std::string relativePath(std::size_t count) const
    {
        std::string path;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                path.push_back('/');
            path += components[i];
        }
        return path;
    }
};

/** Reads the name below the destination by the rule every path below a folder follows ("/" and
    "\" separate; splitRelativePath). Nothing for a name that would leave the destination, a
    component the system cannot create, or a file entry that names the destination itself. */
std::optional<ResolvedName> resolveEntryName(const std::string& name)
{
    const auto components = relativePathComponents(name);
    if (!components)
        return std::nullopt;
    ResolvedName resolved;
    resolved.isDirectory = name.ends_with('/') || name.ends_with('\\');
    for (const auto component : *components) {
        if (!hasOnlyValidFileNameCharacters(component) || component.back() == ' ' || component.back() == '.')
            return std::nullopt;
        resolved.components.emplace_back(component);
    }
    if (resolved.components.empty() && !resolved.isDirectory)
        return std::nullopt;
    return resolved;
}

std::string slashedName(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

/** One unzip run: the open archive and the destination below its open root. Every folder and
    file of an entry is reached from the root anew, without following links. */
class Extraction {
public:
    using Record = std::function<void(std::string, std::uint64_t)>;
    /** Told the bytes of the entry written so far, every kProgressStep bytes while more follow;
        false stops the entry. */
    using EntryProgress = std::function<bool(std::uint64_t written)>;

    Extraction(detail::ZipArchive& archive, const RootedLocation& destination, ReplacePolicy policy)
        : m_archive(archive), m_destination(destination), m_root(destination.root()), m_policy(policy)
    {
    }

    /** Writes the entry under its decoded name; nothing on success. Files written are handed to
        `record`. A stop asked by `progress` ends the entry with kInterrupted and its partial file
        removed. */
    std::optional<UnzipError> extract(const detail::ZipEntry& entry, const std::string& name, const Record& record,
                                      const EntryProgress& progress);

    /** The link the last kLinkOnTheWay met, by its full path. */
    [[nodiscard]] const std::optional<std::string>& link() const noexcept { return m_link; }

    /** The failure of a step: a link met is remembered and named in the log. */
    UnzipError refuse(const platform::RootedFailure& failure, const std::string& relative, UnzipError otherwise)
    {
        if (!failure.isLink())
            return otherwise;
        m_link = m_destination.fullPath(failure.link);
        quarn::debug::logWarn("Unzip: entry {} is not written: {} is a link", relative, *m_link);
        return UnzipError::kLinkOnTheWay;
    }

private:
    std::optional<UnzipError> writeFile(const detail::ZipEntry& entry, const fs::path& target,
                                        const std::string& relative, const Record& record,
                                        const EntryProgress& progress);

    detail::ZipArchive& m_archive;
    const RootedLocation& m_destination;
    const platform::RootedFolder& m_root;
    ReplacePolicy m_policy;
    std::optional<std::string> m_link;
};

/** The root-relative path of the first `count` components of a name below the destination. */
fs::path pathBelow(const RootedLocation& destination, const ResolvedName& name, std::size_t count)
{
    auto path = destination.folder();
    for (std::size_t i = 0; i < count; ++i)
        path /= utf8ToWidePath(name.components[i]);
    return path.lexically_normal();
}

std::optional<UnzipError> Extraction::extract(const detail::ZipEntry& entry, const std::string& name,
                                              const Record& record, const EntryProgress& progress)
{
    // A stored name holding a NUL byte reads shorter than it is: it is not written under the cut
    // name.
    if (entry.name.find('\0') != std::string::npos)
        return UnzipError::kInvalidPath;
    const auto resolved = resolveEntryName(name);
    if (!resolved)
        return UnzipError::kInvalidPath;
    const auto relative = resolved->relativePath(resolved->components.size());
    const auto count = resolved->components.size();
    if (resolved->isDirectory) {
        const auto made = m_root.createFolders(pathBelow(m_destination, *resolved, count));
        return made ? std::nullopt : std::optional(refuse(made.error(), relative, UnzipError::kFailed));
    }
    if (const auto made = m_root.createFolders(pathBelow(m_destination, *resolved, count - 1)); !made)
        return refuse(made.error(), relative, UnzipError::kInvalidPath);
    return writeFile(entry, pathBelow(m_destination, *resolved, count), relative, record, progress);
}

std::optional<UnzipError> Extraction::writeFile(const detail::ZipEntry& entry, const fs::path& target,
                                                const std::string& relative, const Record& record,
                                                const EntryProgress& progress)
{
    // Encrypted entries, and methods other than stored and deflated, cannot be read.
    if ((entry.flags & 1u) != 0 || (entry.method != 0 && entry.method != 8)) {
        quarn::debug::logWarn("Unzip: entry {} is encrypted or of an unknown method", relative);
        return UnzipError::kFailed;
    }

    auto file = m_root.createFile(target, platform::FileAccess::kReadableByOthers);
    if (!file && file.error().error == std::errc::file_exists) {
        const auto status = m_root.status(target);
        if (!status)
            return refuse(status.error(), relative, UnzipError::kFailed);
        using platform::RootedEntryKind;
        if (status->kind == RootedEntryKind::kDirectory)
            return UnzipError::kFailed;
        const bool isRegular = status->kind == RootedEntryKind::kFile;
        // Anything but a regular file counts as one holding bytes.
        if (!isRegular || status->size > 0) {
            if (m_policy == ReplacePolicy::kFailIfExists)
                return UnzipError::kFileExists;
            if (m_policy == ReplacePolicy::kKeepExisting)
                return std::nullopt;
            if (m_policy == ReplacePolicy::kReplaceIfSizeDiffers && isRegular && status->size == entry.uncompressedSize)
                return std::nullopt;
        }
        // The existing entry, a link included, goes; the new file never reuses it.
        if (const auto removed = m_root.removeFile(target); !removed)
            return refuse(removed.error(), relative, UnzipError::kFailed);
        file = m_root.createFile(target, platform::FileAccess::kReadableByOthers);
    }
    // A file that could not be created is not listed: the list names only files on disk.
    if (!file)
        return refuse(file.error(), relative, UnzipError::kFailed);

    const auto discard = [&] {
        (void)file->close();
        (void)m_root.removeFile(target);
        return UnzipError::kFailed;
    };
    // An entry that cannot fit is refused before a byte of it is written; smaller ones meet a
    // full disk at their first block.
    const auto expectedSize = entry.uncompressedSize;
    if (expectedSize >= kSpaceCheckSize) {
        std::error_code error;
        const auto space = fs::space(utf8ToWidePath(m_destination.fullPath(target.parent_path())), error);
        if (!error && space.available < expectedSize) {
            quarn::debug::logError("Unzip: entry {} needs {} bytes, but only {} bytes are free at the destination",
                                   relative, expectedSize, space.available);
            return discard();
        }
    }

    std::error_code writeError;
    bool stopped = false;
    std::uint64_t written = 0;
    std::uint64_t reported = 0;
    const auto extracted = m_archive.extract(entry, [&](std::span<const char> block) {
        writeError = file->write(block.data(), block.size());
        if (writeError)
            return false;
        written += block.size();
        if (written - reported >= kProgressStep && written < expectedSize) {
            reported = written;
            stopped = !progress(written);
        }
        return !stopped;
    });
    if (extracted) {
        // A stopped entry is not on disk: its partial file goes, and it is not listed.
        if (stopped) {
            (void)discard();
            return UnzipError::kInterrupted;
        }
        if (writeError)
            quarn::debug::logError("Unzip: writing entry {} failed: {}", relative, writeError.message());
        else
            quarn::debug::logWarn("Unzip: entry {} is damaged: its data is not the {} bytes the archive declares",
                                  relative, expectedSize);
        return discard();
    }
    const auto time = entryTimeMilliseconds(entry);
    if (time > 0)
        (void)file->setLastWriteTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(time)));
    if (const auto closeError = file->close()) {
        quarn::debug::logError("Unzip: writing entry {} failed: {}", relative, closeError.message());
        (void)m_root.removeFile(target);
        return UnzipError::kFailed;
    }
    record(relative, expectedSize);
    return std::nullopt;
}

/** Whether the target of an entry exists with a size above 0 (links are not followed); a link on
    the way is the failure. */
std::expected<bool, platform::RootedFailure> existsNonEmpty(const RootedLocation& destination, const std::string& name)
{
    const auto resolved = resolveEntryName(name);
    if (!resolved || resolved->isDirectory)
        return false;
    const auto status = destination.root().status(pathBelow(destination, *resolved, resolved->components.size()));
    if (!status)
        return std::unexpected(status.error());
    using platform::RootedEntryKind;
    if (status->kind == RootedEntryKind::kMissing || status->kind == RootedEntryKind::kDirectory)
        return false;
    return status->kind != RootedEntryKind::kFile || status->size > 0;
}

} // namespace

UnzipResult unzip(std::string_view archivePath, const RootedLocation& destination, const UnzipProgress& progress,
                  ReplacePolicy replacePolicy, const UnzipEntryFilter& entryFilter)
{
    std::error_code error;
    const auto path = archivePath.empty() ? fs::path() : fs::absolute(utf8ToWidePath(archivePath), error);
    auto archive = platform::InputFile::open(path);
    if (path.empty() || error || !archive) {
        UnzipResult result;
        result.error = UnzipError::kInvalidInput;
        return result;
    }
    return unzip(std::move(*archive), destination, progress, replacePolicy, entryFilter);
}

UnzipResult unzip(platform::InputFile archive, const RootedLocation& destination, const UnzipProgress& progress,
                  ReplacePolicy replacePolicy, const UnzipEntryFilter& entryFilter)
{
    UnzipResult result;
    if (!isValidPath(destination.folderPath())) {
        result.error = UnzipError::kInvalidPath;
        return result;
    }
    const auto& root = destination.root();
    if (const auto made = root.createFolders(destination.folder()); !made) {
        if (made.error().isLink()) {
            result.link = destination.fullPath(made.error().link);
            quarn::debug::logWarn("Unzip: nothing is written: {} is a link", *result.link);
            result.error = UnzipError::kLinkOnTheWay;
        } else {
            result.error = made.error().error == std::errc::not_a_directory ? UnzipError::kInvalidInput
                                                                             : UnzipError::kFailed;
        }
        return result;
    }

    // The archive's list of entries is read once, and the entries are read from the same open
    // file.
    auto zip = detail::ZipArchive::open(std::move(archive));
    if (!zip) {
        result.error = zip.error() == detail::ZipDirectoryError::kBroken ? UnzipError::kFailed : UnzipError::kInvalidInput;
        return result;
    }
    const auto& entries = zip->entries();
    const auto count = entries.size();
    if (count == 0) {
        result.error = UnzipError::kInvalidInput;
        return result;
    }

    std::vector<std::string> names;
    names.reserve(count);
    for (const auto& entry : entries) {
        names.push_back(decodedName(entry.name));
        if (replacePolicy != ReplacePolicy::kFailIfExists || (entryFilter && !entryFilter(slashedName(names.back()))))
            continue;
        const auto exists = existsNonEmpty(destination, names.back());
        if (!exists && exists.error().isLink()) {
            result.link = destination.fullPath(exists.error().link);
            result.error = UnzipError::kLinkOnTheWay;
            return result;
        }
        if (exists && *exists) {
            result.error = UnzipError::kFileExists;
            return result;
        }
    }

    auto& written = result.writtenFiles.emplace();
    written.reserve(count);
    const auto recordFile = [&written](std::string name, std::uint64_t size) { written[std::move(name)] = size; };
    Extraction extraction(*zip, destination, replacePolicy);
    for (std::size_t index = 0; index < count; ++index) {
        if (progress && !progress(static_cast<double>(index) / static_cast<double>(count))) {
            result.error = UnzipError::kInterrupted;
            return result;
        }
        const auto& name = names[index];
        if (entryFilter && !entryFilter(slashedName(name)))
            continue;
        const auto entrySize = static_cast<double>(entries[index].uncompressedSize);
        const auto entryProgress = [&](std::uint64_t bytesWritten) {
            return !progress
                   || progress((static_cast<double>(index) + static_cast<double>(bytesWritten) / entrySize)
                               / static_cast<double>(count));
        };
        if (const auto failed = extraction.extract(entries[index], name, recordFile, entryProgress)) {
            if (*failed == UnzipError::kLinkOnTheWay) {
                result.error = UnzipError::kLinkOnTheWay;
                result.link = extraction.link();
            } else {
                result.error = UnzipError::kInterrupted;
            }
            return result;
        }
    }
    return result;
}

UnzipResult unzip(std::string_view archivePath, std::string_view destination, const UnzipProgress& progress,
                  ReplacePolicy replacePolicy, const UnzipEntryFilter& entryFilter)
{
    UnzipResult result;
    std::error_code error;
    if (archivePath.empty() || !fs::is_regular_file(utf8ToWidePath(archivePath), error)) {
        result.error = UnzipError::kInvalidInput;
        return result;
    }
    if (!isValidPath(destination)) {
        result.error = UnzipError::kInvalidPath;
        return result;
    }
    const auto target = fs::absolute(utf8ToWidePath(toLongPath(destination)), error);
    if (error) {
        result.error = UnzipError::kInvalidPath;
        return result;
    }
    if (!fs::exists(fs::status(target, error))) {
        if (!createDirectories(target)) {
            result.error = UnzipError::kFailed;
            return result;
        }
    } else if (!fs::is_directory(target, error)) {
        result.error = UnzipError::kInvalidInput;
        return result;
    }
    const auto location = RootedLocation::open(destination);
    if (!location) {
        result.error = UnzipError::kFailed;
        return result;
    }
    return unzip(archivePath, *location, progress, replacePolicy, entryFilter);
}

bool isExtractableEntryName(std::string_view name)
{
    return resolveEntryName(std::string(name)).has_value();
}

std::optional<std::vector<std::string>> readZipEntryNames(std::string_view archivePath)
{
    auto archive = platform::InputFile::open(utf8ToWidePath(archivePath));
    if (!archive)
        return std::nullopt;
    return readZipEntryNames(std::move(*archive));
}

std::optional<std::vector<std::string>> readZipEntryNames(platform::InputFile archive)
{
    const auto zip = detail::ZipArchive::open(std::move(archive));
    if (!zip)
        return std::nullopt;
    std::vector<std::string> names;
    names.reserve(zip->entries().size());
    for (const auto& entry : zip->entries())
        names.push_back(decodedName(entry.name));
    return names;
}

} // namespace velk::util::files
