#pragma once

#include "model/VolumeOperationDetail.h"
#include "platform/OutputFile.h"
#include "platform/RootedFolder.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

/** How every part of the program reaches the disk: status queries, whole-file reads and writes,
    recursive removal, hidden files and volume facts. Text paths are UTF-8; "wide" paths are
    std::filesystem paths. Queries marked long-path aware pass the path through toLongPath first.
    No helper throws; each failure is an answer (false, 0, nothing or an error value). Stateless:
    any thread; two threads on the same file see the system's behaviour. */
namespace velk::util::files {

/** Why readFile failed. */
enum class ReadFileError {
    /** The file cannot be opened for reading (missing, a folder, no permission). */
    kOpenFailed = 0,
    /** Reading stopped with an error; the content is unknown. */
    kReadFailed = 1,
};

/** Why writeFile or appendFile failed. */
enum class WriteFileError {
    /** The file cannot be opened for writing (its folder is missing, or no permission). */
    kOpenFailed = 0,
    /** Writing or flushing failed; the file may hold part of the bytes. */
    kWriteFailed = 1,
    /** There were no bytes to write; the file was not touched. */
    kEmptyData = 2,
};

/** Long-path aware: whether an entry of any type exists at the path (links followed). */
[[nodiscard]] bool pathExists(std::string_view path);
[[nodiscard]] bool pathExistsWide(const std::filesystem::path& path);

/** Long-path aware: whether the path names a folder (links followed). */
[[nodiscard]] bool isDirectory(std::string_view path);
[[nodiscard]] bool isDirectoryWide(const std::filesystem::path& path);

/** Long-path aware: the file's size in bytes; 0 when it cannot be queried (missing or a folder). */
[[nodiscard]] std::uint64_t getFileSize(const std::filesystem::path& path);

/** Long-path aware: the last-write time; nothing when it cannot be queried. */
[[nodiscard]] std::optional<std::filesystem::file_time_type> getLastWriteTime(const std::filesystem::path& path);

/** Creates the folder and its missing parents (creation errors are ignored) and answers whether
    the path now is a folder. */
bool createDirectories(const std::filesystem::path& path);
bool createDirectories(std::string_view path);
inline bool createDirectories(const std::string& path) { return createDirectories(std::string_view(path)); }
inline bool createDirectories(const char* path) { return createDirectories(std::string_view(path)); }

/** Long-path aware: whether a new file can be made in the folder, or, while it does not exist,
    in the nearest existing folder above it (a file is made and removed again). False when that
    entry is not a folder. */
[[nodiscard]] bool canWriteInFolder(const std::filesystem::path& folder);
[[nodiscard]] bool canWriteInFolder(std::string_view folder);
[[nodiscard]] inline bool canWriteInFolder(const std::string& folder) { return canWriteInFolder(std::string_view(folder)); }

/** The first symbolic link on the way from `root` down to `folder`, found where the paths lead
    rather than by how they are spelled. `folder`'s path is walked as the system resolves it:
    each entry looked at without following it, ".." leaving the folder actually reached. A link
    in the folder `root` leads to (or in one below it) is the answer, and so is `folder` itself
    when it is a link; links elsewhere on the way are followed (`root` or `folder` may be reached
    through a link of the user's, and `root` itself is never looked at). The walk ends at the
    first entry that does not exist. The link is named by the path of the folder holding it as
    reached. Nothing when no link is on the way; an error when that cannot be told (an empty
    root, an entry that cannot be looked at, a link that cannot be read, too many links): the
    caller refuses then, as it would a link. */
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::error_code>
firstLinkBelow(const std::filesystem::path& root, const std::filesystem::path& folder);

/** Removes a file, a link, or a folder with everything in it. Returns the number of removed
    entries; 0 on any error, and also when nothing was there. */
std::uint64_t removeAll(const std::filesystem::path& path);

/** The folder and the name joined with one separator (an absolute name replaces the folder). */
[[nodiscard]] std::filesystem::path joinPath(const std::filesystem::path& directory, std::string_view name);
[[nodiscard]] std::filesystem::path joinPath(std::string_view directory, std::string_view name);
[[nodiscard]] inline std::filesystem::path joinPath(const std::string& directory, std::string_view name)
{
    return joinPath(std::string_view(directory), name);
}

/** The file's bytes, unchanged. */
[[nodiscard]] std::expected<std::string, ReadFileError> readFile(const std::filesystem::path& path);

/** Replaces the file's content with the bytes (the file is created; missing folders are not).
    Nothing on success. */
[[nodiscard]] std::optional<WriteFileError> writeFile(const std::filesystem::path& path, std::string_view bytes);

/** Appends the bytes at the end of the file (created when missing). Nothing on success. */
[[nodiscard]] std::optional<WriteFileError> appendFile(const std::filesystem::path& path, std::string_view bytes);

/** The steps of replaceFileContent, in order. */
enum class ReplaceStep {
    kCreated,      ///< the temporary file is made, empty, with its access
    kWritten,      ///< the bytes are in it
    kSynced,       ///< they are on the disk, the file closed
    kRenamed,      ///< it has replaced the target
    kFolderSynced, ///< the folder's new entry is on the disk
};

/** Replaces the file's content as a whole: the bytes go to a hidden temporary file next to it,
    made with the given access before the first byte, are forced to the disk, the temporary file
    is renamed over the target and the folder is forced to the disk, so a crash or a power loss
    leaves either the old or the new content, never a part. The new file has that access,
    whatever the old one had. The folder must exist. Returns success; on failure the target is
    unchanged and no temporary file is left (a failure to force the folder after the rename does
    not undo it). `afterStep`, when given, is called after each step that succeeded, on the
    calling thread. */
bool replaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                        platform::FileAccess access = platform::FileAccess::kReadableByOthers,
                        const std::function<void(ReplaceStep)>& afterStep = {});

/** replaceFileContent for a file below an open root: the temporary file, its bytes, the rename and
    the folder's flush are made from the root without following any link, so a link on the way
    (or at the target's place, as the system's rename replaces it) is never written through; a
    link met fails naming it. On failure the target is unchanged and no temporary file is left (a
    failure to force the folder after the rename does not undo it). `afterStep` as there. */
platform::RootedResult<void> replaceFileContent(const platform::RootedFolder& root,
                                                const std::filesystem::path& relative, std::string_view bytes,
                                                platform::FileAccess access = platform::FileAccess::kReadableByOthers,
                                                const std::function<void(ReplaceStep)>& afterStep = {});

/** writeHiddenTextFile for a file below an open root (the name gets the hidden mark's dot), the
    text replaced as the rooted replaceFileContent does. */
platform::RootedResult<void> writeHiddenTextFile(const platform::RootedFolder& root,
                                                 const std::filesystem::path& relative, std::string_view text);

/** Whether a new file can be made in the folder below an open root (a file is made and removed
    again, no link followed); false when the folder is missing, is no folder or a link is on the
    way. */
[[nodiscard]] bool canWriteInFolder(const platform::RootedFolder& root, const std::filesystem::path& relative);

/** Removes the temporary files that replaceFileContent left next to the target when the process
    ended before it could rename or remove them: the entries of the target's folder (not below
    it) named as its temporary files are, the target's hidden name followed by ".tmp-" and 16
    hexadecimal digits. A link of that name is removed itself, never followed; a folder is left
    alone. Call only while nothing replaces the target. Returns how many were removed. */
std::size_t removeLeftoverTemporaryFiles(const std::filesystem::path& target);

/** removeLeftoverTemporaryFiles for a target below an open root: the target's folder is listed
    and each leftover removed from the root without following any link (a link on the way lists
    or removes nothing; a link of a temporary name is removed itself). Call only while nothing
    replaces the target. Returns how many were removed. */
std::size_t removeLeftoverTemporaryFiles(const platform::RootedFolder& root, const std::filesystem::path& relative);

/** Gives an existing entry the system's hidden mark; does nothing when it does not exist. */
void setHiddenAttribute(const juce::File& file);

/** The target a hidden helper wrote, and whether it succeeded. */
struct HiddenFileResult {
    juce::File file;
    bool ok = false;
};

/** Replaces the content of the hidden file toLongPath(makeHiddenFileName(file)) with the text, as
    replaceFileContent does; every line feed is written as "\r\n" (a "\r\n" stays one) and the
    text ends at its first null character. The hidden mark is set afterwards, also after a
    failure. */
HiddenFileResult writeHiddenTextFile(const juce::File& file, std::string_view text);

/** Creates the hidden folder toLongPath(makeHiddenFileName(file)) with its missing parents
    (nothing happens when it already is a folder) and sets the hidden mark. ok: the path is a
    folder afterwards. */
HiddenFileResult createHiddenDirectory(const juce::File& file);

/** The file in the system's short form where a long network path needs one; the file unchanged
    otherwise and when no short form can be had (always on Linux). */
[[nodiscard]] juce::File getShortPath(const juce::File& file);

/** The label, serial number, drive flags and sizes of the volume holding the file; requiredBytes
    and extraRequiredBytes are left 0 for the caller. */
[[nodiscard]] model::VolumeOperationDetail getVolumeDetail(const juce::File& file);

/** Whether both files lie on the same volume (same serial number and label). */
[[nodiscard]] bool isSameVolume(const juce::File& a, const juce::File& b);

/** Whether the free bytes of the file's volume are more than the count. */
[[nodiscard]] bool hasFreeSpace(const juce::File& file, std::int64_t bytes);

} // namespace velk::util::files
