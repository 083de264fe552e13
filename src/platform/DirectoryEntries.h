#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace velk::platform {

/** What a folder entry is, with links followed (a link to a folder is a folder). */
enum class EntryKind {
    kFile,
    kDirectory,
    /** Anything else: a device, a socket, a pipe, or a link whose target is missing. */
    kOther,
};

/** How much a listing learns about each entry. */
enum class EntryDetail {
    /** Names only: kind kOther and size 0 for every entry; no per-entry query. */
    kNamesOnly,
    /** Kind of every entry and size of every file (links followed). */
    kKindsAndSizes,
};

/** One direct entry of a folder. The name is valid only during the visitor's call. */
struct DirectoryEntry {
    std::string_view name; ///< the entry's name (UTF-8 on Windows, the raw bytes on Linux)
    EntryKind kind = EntryKind::kOther;
    std::uint64_t size = 0; ///< bytes of a file; 0 for anything else
};

/** Lists the direct entries of the folder (hidden ones included, "." and ".." left out, not
    recursive, in the system's order) and hands each to the visitor. Returns an empty error code
    when the whole folder was listed; otherwise the reason it could not be opened or read to the
    end (entries visited before a read error have been handed over). Entries that vanish while
    listing are skipped. Any thread; never throws. */
std::error_code forEachDirectoryEntry(const std::filesystem::path& folder, EntryDetail detail,
                                      const std::function<void(const DirectoryEntry&)>& visitor);

} // namespace velk::platform
