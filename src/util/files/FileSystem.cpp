/*
 * Reaches the disk for the rest of the program, mostly through the standard library calls that
 * report into an error code, and turns failures into plain answers. Text overloads convert their
 * UTF-8 path and pass it to the overload that does the work. Whole-file replacement writes a
 * randomly named temporary next to the target, forces it to the disk and renames it over the
 * target; the rooted variants take the same steps through an open root folder. The leftover
 * cleaners recognise those temporaries by the same prefix and digit count the writers use, so both
 * sides must change together. The one thing kept between calls is a random generator for each
 * thread.
 */
#include "util/files/FileSystem.h"

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/Volume.h"
#include "util/files/PathRules.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

namespace velk::util::files {

namespace {

/** A path that already has the local prefix is used as it is; any other goes through toLongPath. */
std::filesystem::path longAware(const std::filesystem::path& path)
{
    if (hasLongPathPrefix(path))
        return path;
    return utf8ToWidePath(toLongPath(std::string_view(toUtf8Path(path))));
}

// Part of every temporary name and of the pattern the cleaners look for. Leftovers written under
// another suffix would no longer be recognised.
constexpr std::string_view kTemporarySuffix = ".tmp-";
/** Hexadecimal digits of the random part of a temporary name (as temporaryNameFor writes it). */
constexpr std::size_t kTemporaryDigits = 16;

/** The start of every temporary name of the target: its hidden name and ".tmp-". */
std::string temporaryPrefixFor(const std::filesystem::path& target)
{
    // "notes.txt" gives ".notes.txt.tmp-", and so does ".notes.txt", because the dot is added only
    // when it is missing.
    auto name = toUtf8Path(target.filename());
    if (!name.starts_with('.'))
        name.insert(name.begin(), '.');
    return name + std::string(kTemporarySuffix);
}

/** The text as a hidden text file holds it: cut at its first null character, every line feed
    written as "\r\n" (a "\r\n" stays one). */
std::string hiddenFileText(std::string_view text)
{
    // Without a null character find returns npos, and substr then keeps the whole text.
    text = text.substr(0, text.find('\0'));
    std::string converted;
    // Room for one added '\r' per 32 characters. This is only a guess: a text with more line feeds
    // makes the string grow.
    converted.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character before is looked up in the source, not in the converted text, so
        // "a\nb\r\nc" becomes "a\r\nb\r\nc". A line feed at the very start has nothing before it
        // and gets its '\r' too.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            converted.push_back('\r');
        converted.push_back(text[i]);
    }
    return converted;
}

std::string temporaryNameFor(const std::filesystem::path& target)
{
    // Each thread seeds its own engine once, so names can be made on several threads without a
    // lock. The 64-bit value is padded to 16 lower-case digits (255 ends the name with
    // "00000000000000ff"), which is the length and alphabet isTemporaryNameOf insists on.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{}{:016x}", temporaryPrefixFor(target), generator());
}

} // namespace

bool pathExists(std::string_view path)
{
    return pathExistsWide(utf8ToWidePath(path));
}

bool pathExistsWide(const std::filesystem::path& path)
{
    std::error_code error;
    // The error code is there so that status does not throw. A lookup that fails with the type
    // none or not_found counts as absent here, so the code itself need not be tested.
    return std::filesystem::exists(std::filesystem::status(longAware(path), error));
}

bool isDirectory(std::string_view path)
{
    return isDirectoryWide(utf8ToWidePath(path));
}

bool isDirectoryWide(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(longAware(path), error);
    return !error && std::filesystem::is_directory(status);
}

std::uint64_t getFileSize(const std::filesystem::path& path)
{
    std::error_code error;
    // On failure file_size returns the largest value of its type, so the error has to be tested
    // before the size is used. An empty file also answers 0.
    const auto size = std::filesystem::file_size(longAware(path), error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

std::optional<std::filesystem::file_time_type> getLastWriteTime(const std::filesystem::path& path)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(longAware(path), error);
    if (error)
        return std::nullopt;
    return time;
}

bool createDirectories(const std::filesystem::path& path)
{
    std::error_code error;
    // The creation error is overwritten by the status query, so the answer rests on what is there
    // now: a folder someone else made in the meantime counts as success. The path is used as
    // given, and a caller that needs the long form converts it first, as createHiddenDirectory
    // does.
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(std::filesystem::status(path, error));
}

bool createDirectories(std::string_view path)
{
    return createDirectories(utf8ToWidePath(path));
}

bool canWriteInFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    auto existing = folder;
    // Climbs to the nearest entry that exists: for "/data/a/b" with only "/data" present it looks
    // at all three. The link itself is asked for, so a dangling link stops the climb and then
    // fails the folder test below, instead of its parent being probed.
    while (!std::filesystem::exists(std::filesystem::symlink_status(existing, error))) {
        // The parent of a root is the root itself, so without this stop a missing root would loop
        // forever. An empty path ends here as well.
        if (!existing.has_relative_path())
            return false;
        existing = existing.parent_path();
    }
    if (!std::filesystem::is_directory(std::filesystem::status(existing, error)))
        return false;
    const auto probe = existing / temporaryNameFor(existing / "write-check");
    // The stream is a temporary that closes at the end of this statement, before the probe is
    // removed; some systems refuse to remove a file that is still open.
    const bool created = std::ofstream(probe, std::ios::binary | std::ios::trunc).is_open();
    if (created)
        std::filesystem::remove(probe, error);
    return created;
}

bool canWriteInFolder(std::string_view folder)
{
    return canWriteInFolder(utf8ToWidePath(toLongPath(folder)));
}

std::expected<std::optional<std::filesystem::path>, std::error_code> firstLinkBelow(const std::filesystem::path& root,
                                                                                    const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    using Answer = std::expected<std::optional<fs::path>, std::error_code>;
    if (root.empty() || folder.empty())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::error_code error;
    // Both paths are brought to one form whether or not the caller's had the long prefix, so they
    // can be compared. The lambda reports through the shared error code, which must be tested
    // after each use.
    const auto absolute = [&error](const fs::path& path) {
        return fs::absolute(utf8ToWidePath(toLongPath(removeLongPathPrefix(toUtf8Path(path)))), error);
    };
    // Where the root leads: links in its own path are the user's.
    const auto rootPath = absolute(root);
    if (error)
        return std::unexpected(error);
    // Resolves the links in the part of the root that exists and appends the rest, so a root not
    // yet created is accepted.
    const auto resolvedRoot = fs::weakly_canonical(rootPath, error).lexically_normal();
    if (error)
        return std::unexpected(error);
    // With the root "/data/app", the root itself gives "." and "/data/app/sub" gives "sub", both
    // inside; "/data/other" gives "../other" and is outside. An empty result means the two have no
    // common base. The comparison is by spelling alone, which works because the walk passes in a
    // folder whose links are already resolved.
    const auto isInsideRoot = [&resolvedRoot](const fs::path& path) {
        const auto relative = path.lexically_relative(resolvedRoot);
        return !relative.empty() && *relative.begin() != "..";
    };
    const auto start = absolute(folder);
    if (error)
        return std::unexpected(error);

    // The folder's path is walked as the system resolves it: each entry looked at without
    // following it, ".." leaving the folder actually reached. A link whose folder lies in the
    // root (or below), or at the folder itself, is the answer; other links are followed.
    std::vector<fs::path> remaining; // the components still to walk, the next one last
    // Stores the components in reverse so the next one is popped from the back: "a/b/c" is kept as
    // c, b, a. Pushing a link's target puts its components ahead of those still waiting.
    const auto pushComponents = [&remaining](const fs::path& path) {
        std::vector<fs::path> components;
        for (const auto& component : path)
            if (!component.empty() && component != ".")
                components.push_back(component);
        remaining.insert(remaining.end(), components.rbegin(), components.rend());
    };
    // As many links as the system follows in one path.
    constexpr int kMaxLinks = 40;
    int linksFollowed = 0;
    // Invariant of the walk: current is a folder actually reached, with no unfollowed link in it.
    // Example: "/u/app" links to "/mnt/app" and is the root, and the folder is "/u/app/cache",
    // followed by more. At "app" current is "/u", outside "/mnt/app", so the link is followed; at
    // "cache" current is "/mnt/app", so a link there is returned as "/mnt/app/cache".
    fs::path current = start.root_path();
    pushComponents(start.relative_path());
    while (!remaining.empty()) {
        const auto component = std::move(remaining.back());
        remaining.pop_back();
        if (component == "..") {
            // Correct only because current holds no links, so its spelled parent is its real one.
            // At the root the parent is the root again, so extra ".." components do nothing.
            current = current.parent_path();
            continue;
        }
        const auto entry = current / component;
        const auto status = fs::symlink_status(entry, error);
        // The type is judged before the error code, because a missing entry can set an error too
        // and still is a valid answer.
        if (!fs::exists(status)) {
            // What is missing is made as plain folders; anything else cannot be told.
            if (status.type() == fs::file_type::not_found)
                return Answer{};
            return std::unexpected(error ? error : std::make_error_code(std::errc::io_error));
        }
        if (!fs::is_symlink(status)) {
            current = entry;
            continue;
        }
        // A link is followed only while components are waiting, and its target goes on top of
        // them. The list can therefore be empty here only at the folder's own last component.
        if (remaining.empty() || isInsideRoot(current))
            return Answer(entry);
        auto target = fs::read_symlink(entry, error);
        if (error)
            return std::unexpected(error);
        // Two links pointing at each other would keep refilling the list, so the count is what
        // ends the walk. The fortieth link is still followed, the next one fails.
        if (++linksFollowed > kMaxLinks)
            return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        // A relative target is resolved from the folder holding the link, which current still is;
        // an absolute one starts again from its own root.
        if (target.is_absolute())
            current = target.root_path();
        pushComponents(target.relative_path());
    }
    return Answer{};
}

std::uint64_t removeAll(const std::filesystem::path& path)
{
    std::error_code error;
    // An error answers 0 even when some entries are already gone, so 0 does not mean that the tree
    // is intact.
    const auto removed = std::filesystem::remove_all(path, error);
    return error || removed == static_cast<std::uintmax_t>(-1) ? 0 : static_cast<std::uint64_t>(removed);
}

std::filesystem::path joinPath(const std::filesystem::path& directory, std::string_view name)
{
    return directory / utf8ToWidePath(name);
}

std::filesystem::path joinPath(std::string_view directory, std::string_view name)
{
    return joinPath(utf8ToWidePath(directory), name);
}

std::expected<std::string, ReadFileError> readFile(const std::filesystem::path& path)
{
    std::error_code error;
    // On some systems a folder can be opened as a stream and fails only when read. Testing first
    // reports it as kOpenFailed.
    if (std::filesystem::is_directory(path, error))
        return std::unexpected(ReadFileError::kOpenFailed);
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open())
        return std::unexpected(ReadFileError::kOpenFailed);
    std::string content;
    stream.seekg(0, std::ios::end);
    const auto size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    // The size only saves reallocations. The content is whatever is read up to the end, even if
    // the file changed size in between.
    if (size > 0)
        content.reserve(static_cast<std::size_t>(size));
    content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (stream.bad())
        return std::unexpected(ReadFileError::kReadFailed);
    stream.close();
    // The fail state also remains from an earlier seek, so a file that cannot be positioned ends
    // here as kReadFailed.
    if (stream.fail())
        return std::unexpected(ReadFileError::kReadFailed);
    return content;
}

namespace {

std::optional<WriteFileError> writeBytes(const std::filesystem::path& path, std::string_view bytes,
                                         std::ios::openmode mode)
{
    // Must come before the open: opening with trunc would already have emptied the file. As a
    // result writeFile cannot be used to make a file empty.
    if (bytes.empty())
        return WriteFileError::kEmptyData;
    std::ofstream stream(path, std::ios::binary | mode);
    if (!stream.is_open() || !stream.good())
        return WriteFileError::kOpenFailed;
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.flush();
    // The flush pushes buffered bytes out, so a full disk can show up here. The close can still
    // fail on its own, which is why the stream is tested again after it.
    const bool failed = !stream.good();
    stream.close();
    if (failed || stream.fail())
        return WriteFileError::kWriteFailed;
    return std::nullopt;
}

} // namespace

std::optional<WriteFileError> writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    return writeBytes(path, bytes, std::ios::trunc);
}

std::optional<WriteFileError> appendFile(const std::filesystem::path& path, std::string_view bytes)
{
    return writeBytes(path, bytes, std::ios::app);
}

bool replaceFileContent(const std::filesystem::path& path, std::string_view bytes, platform::FileAccess access,
                        const std::function<void(ReplaceStep)>& afterStep)
{
    // Calling an empty std::function throws, so callers without a hook are filtered out here.
    const auto done = [&afterStep](ReplaceStep step) {
        if (afterStep)
            afterStep(step);
    };
    const auto folder = path.parent_path();
    // Another round is taken only when the random name is already in use. Any other creation error
    // ends the call at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The temporary sits in the target's own folder, so the rename stays within one folder
        // rather than crossing to another volume, where it could not swap the file in one step.
        const auto temporary = folder / utf8ToWidePath(temporaryNameFor(path));
        auto file = platform::OutputFile::createNew(temporary, access);
        if (!file) {
            if (file.error() == std::errc::file_exists)
                continue;
            return false;
        }
        done(ReplaceStep::kCreated);
        bool written = !file->write(bytes);
        if (written)
            done(ReplaceStep::kWritten);
        // These calls return an error code, so "!" reads as success. The bytes must be on the disk
        // before the rename, or a power loss could leave the target's name on incomplete content.
        written = written && !file->sync() && !file->close();
        std::error_code error;
        if (written) {
            done(ReplaceStep::kSynced);
            std::filesystem::rename(temporary, path, error);
            if (!error) {
                done(ReplaceStep::kRenamed);
                // The rename itself is an entry of the folder: without this a power loss can
                // still bring back the old file, or none.
                (void)platform::syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
                done(ReplaceStep::kFolderSynced);
                return true;
            }
        }
        // Reached after a failed write, sync, close or rename; the target has not been replaced at
        // this point.
        std::filesystem::remove(temporary, error);
        return false;
    }
    return false;
}

platform::RootedResult<void> replaceFileContent(const platform::RootedFolder& root, const std::filesystem::path& relative,
                                                std::string_view bytes, platform::FileAccess access,
                                                const std::function<void(ReplaceStep)>& afterStep)
{
    const auto done = [&afterStep](ReplaceStep step) {
        if (afterStep)
            afterStep(step);
    };
    // The same steps as the plain version, but temporary and target are both named relative to the
    // root, and each operation on a name goes through it.
    const auto folder = relative.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto temporary = folder / utf8ToWidePath(temporaryNameFor(relative));
        auto file = root.createFile(temporary, access);
        if (!file) {
            if (file.error().error == std::errc::file_exists)
                continue;
            return std::unexpected(file.error());
        }
        done(ReplaceStep::kCreated);
        std::error_code writeError = file->write(bytes);
        if (!writeError)
            done(ReplaceStep::kWritten);
        if (!writeError)
            writeError = file->sync();
        // The file is closed even after a failed write or sync, and a close error is kept only
        // when there was none before, so the caller gets the first cause.
        if (const auto closeError = file->close(); !writeError)
            writeError = closeError;
        if (!writeError) {
            done(ReplaceStep::kSynced);
            const auto renamed = root.rename(temporary, relative);
            if (renamed) {
                done(ReplaceStep::kRenamed);
                // The rename is an entry of the folder: without this a power loss can still bring
                // back the old file, or none.
                (void)root.syncFolder(folder);
                done(ReplaceStep::kFolderSynced);
                return {};
            }
            (void)root.removeFile(temporary);
            return std::unexpected(renamed.error());
        }
        (void)root.removeFile(temporary);
        return std::unexpected(platform::RootedFailure{writeError, {}});
    }
    // All sixteen names were taken. The plain version answers the same case with false.
    return std::unexpected(platform::RootedFailure{std::make_error_code(std::errc::file_exists), {}});
}

platform::RootedResult<void> writeHiddenTextFile(const platform::RootedFolder& root, const std::filesystem::path& relative,
                                                 std::string_view text)
{
    auto target = relative;
    auto name = toUtf8Path(relative.filename());
    // Only the last component changes: "cfg/state.txt" becomes "cfg/.state.txt".
    if (!name.starts_with('.'))
        target.replace_filename(utf8ToWidePath("." + name));
    const auto converted = hiddenFileText(text);
    return replaceFileContent(root, target, converted);
}

bool canWriteInFolder(const platform::RootedFolder& root, const std::filesystem::path& relative)
{
    // The probe is named like a temporary of a target called "write-check". Cleaning up after any
    // other target leaves a stray probe alone.
    const auto probe = relative / utf8ToWidePath(temporaryNameFor(relative / "write-check"));
    auto file = root.createFile(probe, platform::FileAccess::kOwnerOnly);
    if (!file)
        return false;
    (void)file->close();
    (void)root.removeFile(probe);
    return true;
}

namespace {

/** Whether the name is one replaceFileContent gives a temporary file of the target. */
bool isTemporaryNameOf(const std::string& prefix, std::string_view name)
{
    // For the 15-character prefix ".notes.txt.tmp-" a name must have exactly 31 characters. The
    // length is tested first, so the iterator offset stays within the name. Upper-case digits are
    // refused, since temporaryNameFor writes none.
    return name.size() == prefix.size() + kTemporaryDigits && name.starts_with(prefix)
           && std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

std::size_t removeLeftoverTemporaryFiles(const std::filesystem::path& target)
{
    const auto prefix = temporaryPrefixFor(target);
    const auto isTemporaryName = [&prefix](const std::string& name) { return isTemporaryNameOf(prefix, name); };
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(target.parent_path(), error);
    // A failed step ends the loop, and what was removed up to then is still counted.
    for (const auto end = std::filesystem::directory_iterator(); !error && entries != end; entries.increment(error)) {
        if (!isTemporaryName(toUtf8Path(entries->path().filename())))
            continue;
        std::error_code entryError;
        // The entry's own kind: a link is not followed.
        const auto type = entries->symlink_status(entryError).type();
        if (entryError || type == std::filesystem::file_type::directory)
            continue;
        // remove answers false without an error when the entry is already gone, so only entries
        // removed by this call are counted.
        if (std::filesystem::remove(entries->path(), entryError) && !entryError)
            ++removed;
    }
    return removed;
}

std::size_t removeLeftoverTemporaryFiles(const platform::RootedFolder& root, const std::filesystem::path& relative)
{
    const auto prefix = temporaryPrefixFor(relative);
    const auto folder = relative.parent_path();
    // Names are gathered first and removed after the listing has finished, so the folder is not
    // changed by this call while it is being listed.
    std::vector<std::string> names;
    const auto listed = root.list(folder, [&](const platform::RootedEntry& entry) {
        // The entry's own kind: a link is removed itself, a folder stays.
        if (entry.kind != platform::RootedEntryKind::kDirectory && isTemporaryNameOf(prefix, entry.name))
            names.emplace_back(entry.name);
    });
    if (!listed)
        return 0;
    std::size_t removed = 0;
    for (const auto& name : names) {
        if (root.removeFile(folder / utf8ToWidePath(name)))
            ++removed;
    }
    return removed;
}

void setHiddenAttribute(const juce::File& file)
{
    platform::setHidden(utf8ToWidePath(file.getFullPathName().toStdString()));
}

HiddenFileResult writeHiddenTextFile(const juce::File& file, std::string_view text)
{
    const auto target = toLongPath(makeHiddenFileName(file));
    const auto converted = hiddenFileText(text);
    const bool ok = replaceFileContent(utf8ToWidePath(target.getFullPathName().toStdString()), converted);
    // The rename puts a new file in the target's place, and a mark set on the old one would not
    // carry over, so it is set last.
    setHiddenAttribute(target);
    return {target, ok};
}

HiddenFileResult createHiddenDirectory(const juce::File& file)
{
    // The hidden name is formed first and then brought to long form, because createDirectories
    // uses its path as given.
    const auto target = toLongPath(makeHiddenFileName(file));
    const bool ok = createDirectories(utf8ToWidePath(target.getFullPathName().toStdString()));
    setHiddenAttribute(target);
    return {target, ok};
}

juce::File getShortPath(const juce::File& file)
{
    const auto shortened = removeLongPathPrefix(std::string_view(file.getFullPathName().toStdString()));
    // Only a network path that is also too long goes on; both tests look at the path without its
    // prefix. Local paths come back unchanged whatever their length.
    if (!isUncPath(shortened) || !needsLongPath(shortened))
        return file;
    const auto shortForm = platform::shortPath(utf8ToWidePath(toLongPath(file).getFullPathName().toStdString()));
    if (!shortForm)
        return file;
    // The long prefix is taken off again, so the caller gets a plain path.
    return removeLongPathPrefix(juce::File(juce::String::fromUTF8(toUtf8Path(*shortForm).c_str())));
}

model::VolumeOperationDetail getVolumeDetail(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    const auto volume = platform::queryVolume(utf8ToWidePath(path));
    using platform::DriveKind;
    const auto kind = volume.driveKind;
    model::VolumeOperationDetail detail;
    detail.label = volume.label;
    detail.serialNumber = volume.serialNumber;
    // The two flags overlap but are not the same. A remote or removable drive sets both, a CD-ROM
    // or RAM disk only this one, and a drive without a root directory only the next. An empty path
    // clears this flag whatever the drive kind.
    detail.isOnRemovableDrive = !path.empty()
                                && (kind == DriveKind::kRemovable || kind == DriveKind::kRemote
                                    || kind == DriveKind::kCdRom || kind == DriveKind::kRamDisk);
    // An empty path counts as non-fixed unless the queried drive is a CD-ROM.
    detail.isOnNonFixedDrive = kind == DriveKind::kNoRootDirectory || kind == DriveKind::kRemovable
                               || kind == DriveKind::kRemote || (path.empty() && kind != DriveKind::kCdRom);
    detail.totalBytes = volume.totalBytes;
    detail.freeBytes = volume.freeBytes;
    return detail;
}

bool isSameVolume(const juce::File& a, const juce::File& b)
{
    const auto first = platform::queryVolume(utf8ToWidePath(a.getFullPathName().toStdString()));
    const auto second = platform::queryVolume(utf8ToWidePath(b.getFullPathName().toStdString()));
    // Both values must match: equal serial numbers with different labels count as two volumes.
    return first.serialNumber == second.serialNumber && first.label == second.label;
}

bool hasFreeSpace(const juce::File& file, std::int64_t bytes)
{
    // The comparison is strict: with 100 bytes free, asking for 99 succeeds and asking for 100
    // does not.
    return platform::queryVolume(utf8ToWidePath(file.getFullPathName().toStdString())).freeBytes > bytes;
}

} // namespace velk::util::files
