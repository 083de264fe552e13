#pragma once

#include "util/files/RootedLocation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::util::files {

/** What unzip does with a target file that already exists with a size above 0 (an existing empty
    file is always replaced). */
enum class ReplacePolicy : std::int64_t {
    /** Before anything is written, every target is checked; one that exists fails the call with
        kFileExists. */
    kFailIfExists = 0,
    /** The existing file is kept and the entry counts as done (it is not listed). */
    kKeepExisting = 1,
    /** The existing file is kept when its size equals the entry's size, else replaced. */
    kReplaceIfSizeDiffers = 2,
    /** The existing file is always replaced. */
    kReplace = 3,
};

/** Why unzip failed, and what the caller should do. */
enum class UnzipError : std::int64_t {
    /** The archive is missing, a folder or not a readable zip with entries (no end record, several
        disks, an end record pointing outside the file), or the destination is not a folder:
        nothing was written; fix the input. */
    kInvalidInput = 0,
    /** The destination folder could not be created, or the archive's list of entries is broken:
        nothing was written. */
    kFailed = 1,
    /** The progress callback asked to stop, or one entry could not be written (bad or escaping
        name, damaged data, a disk error): the files listed so far are on disk; record them. The
        entry under way when it stopped is not: its partial file is removed. */
    kInterrupted = 2,
    /** kFailIfExists found an existing non-empty target: nothing was written. */
    kFileExists = 3,
    /** The destination path cannot be created on the system: nothing was written. */
    kInvalidPath = 5,
    /** A symbolic link stands on the way to an entry (between the root and the destination, or
        below the destination), however late it was planted: nothing is written through it, and
        `UnzipResult::link` names it. The files listed so far are on disk; record them. The
        archive is not at fault. */
    kLinkOnTheWay = 6,
};

/** Files written by one unzip: the entry's path relative to the destination, with "/" separators
    and "." / ".." resolved (as the archive names it otherwise), and the bytes written. */
using WrittenFiles = std::unordered_map<std::string, std::uint64_t>;

/** The outcome of one unzip. */
struct UnzipResult {
    /** Absent on success. */
    std::optional<UnzipError> error;
    /** Present once extraction has started (also after a cancel or a failed entry): every file
        written so far. Absent for failures found before. Folders, skipped entries and files that
        could not be created are not listed; a name that occurs twice keeps its last count. */
    std::optional<WrittenFiles> writtenFiles;
    /** With kLinkOnTheWay: the full path of the link (below the root as it was given). */
    std::optional<std::string> link;
};

/** Called before each entry with the fraction of entries done (0 for the first, never 1), and
    within an entry every 4 MiB written while more follows, with the fraction done that far; false
    stops the unzip, within an entry too (so a stop reaches one large entry at once). */
using UnzipProgress = std::function<bool(double)>;

/** Chooses the entries to extract: called with the entry's name as the archive stores it, each
    backslash read as "/"; false skips the entry (not written, not listed). */
using UnzipEntryFilter = std::function<bool(std::string_view entryName)>;

/** Extracts the zip archive into the destination folder (created with its parents below its root
    when missing), entry by entry in the archive's order. The central directory is read once, with
    its zip64 end records and extra fields (more than 65,535 entries, sizes and offsets past
    4 GiB); a count or size that disagrees with the directory fails the call with kFailed before
    anything is written.

    Every entry must stay inside the destination: names are read with "\" as a separator; an
    absolute name, a name whose ".." climbs above the destination, a name with one of the nine
    invalid characters or a component ending in a blank or a dot, and a stored name holding a NUL
    byte fail that entry before anything of it is written. Every folder and file is made from the
    destination's open root without following any link: a link met on the way from the root to an
    entry, however late it was planted, fails with kLinkOnTheWay naming it, and nothing is written
    where it leads. Each file is written as a new plain file (an existing target, link or file, is
    removed itself first; links in the archive become plain files holding the link text), checked
    against the archive's size and CRC-32: a short, overlong or damaged entry fails and its partial
    file is removed; an entry larger than the destination's free space fails before anything of
    it is written. A failed entry ends the unzip with kInterrupted (kLinkOnTheWay for a link), its
    reason logged.

    Blocks the calling thread; the progress callback and the filter run on it. Never throws. Calls
    on different archives may run at the same time as long as they write different files. */
[[nodiscard]] UnzipResult unzip(std::string_view archivePath, const RootedLocation& destination,
                                const UnzipProgress& progress, ReplacePolicy replacePolicy,
                                const UnzipEntryFilter& entryFilter = {});

/** unzip of an archive already open (one reached below a root without following a link): the
    entries are read from that file, whatever its name leads to by then. */
[[nodiscard]] UnzipResult unzip(platform::InputFile archive, const RootedLocation& destination,
                                const UnzipProgress& progress, ReplacePolicy replacePolicy,
                                const UnzipEntryFilter& entryFilter = {});

/** unzip into a destination given by its path, which is its own root: it is made with its
    parents when missing, and links on its own path are the caller's. */
[[nodiscard]] UnzipResult unzip(std::string_view archivePath, std::string_view destination,
                                const UnzipProgress& progress, ReplacePolicy replacePolicy,
                                const UnzipEntryFilter& entryFilter = {});

/** Whether unzip can write an entry of this name (as `readZipEntryNames` gives it) below its
    destination: the name stays inside (no absolute name, drive or ".." component) and every
    component is one the system can create. Links on the disk are not looked at. Pure. */
[[nodiscard]] bool isExtractableEntryName(std::string_view name);

/** The names of the archive's entries in its order, as unzip reads them (before the entry
    filter's backslash rule); nothing when the archive's list of entries cannot be read. Any
    thread; never throws. */
[[nodiscard]] std::optional<std::vector<std::string>> readZipEntryNames(std::string_view archivePath);

/** readZipEntryNames of an archive already open. */
[[nodiscard]] std::optional<std::vector<std::string>> readZipEntryNames(platform::InputFile archive);

} // namespace velk::util::files
