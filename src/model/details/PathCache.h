#pragma once

#include "model/details/NameHash.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::model::details {

/** What the folder scan keeps of one folder: hashes and sizes only. Immutable once made. */
class DirectoryListing {
public:
    /** Full paths of the sub-folders (links to folders included), in listing order. */
    std::vector<std::string> subdirectories;

    /** Extensions of the files larger than 0 bytes. */
    ExtensionCounts extensionCounts;

    /** Whether a sub-folder of that name hash exists. */
    [[nodiscard]] bool hasSubdirectory(std::uint32_t nameHash) const noexcept;

    /** The size of the file of that name hash, 0-byte files included; nothing when there is
        none. Of two files with one hash, the first listed file larger than 0 bytes wins (else the
        first listed). */
    [[nodiscard]] std::optional<std::uint64_t> fileSize(std::uint32_t nameHash) const noexcept;

    /** Records a sub-folder; for building a listing. */
    void addSubdirectory(std::string path, std::uint32_t nameHash);
    /** Records a file; for building a listing. */
    void addFile(std::string_view name, std::uint64_t size);
    /** Sorts the lookups; call once when every entry was added. */
    void finish();

private:
    struct FileSize {
        std::uint32_t nameHash = 0;
        std::uint64_t size = 0;
    };
    std::vector<std::uint32_t> m_subdirectoryNameHashes; // sorted by finish()
    std::vector<FileSize> m_fileSizes;                   // sorted by hash, one per hash, by finish()
};

/** One folder waiting in a breadth-first search, with its depth below the search's start. */
struct SearchQueueEntry {
    std::string path;
    std::uint32_t depth = 0;
};

/** The first-in first-out queue of a breadth-first folder search. */
using SearchQueue = std::deque<SearchQueueEntry>;

/** Lists each folder of the disk once and keeps the listing: a listing is made on the first
    request for a path (exactly as given) and never refreshed, so files written later are not
    seen. No lock: one thread at a time (the scans of a batch run one after another). */
class PathCache {
public:
    /** The folder's listing, made now when the path was not requested before. A path that is
        empty, is not a folder or cannot be read gives an empty listing, which stays cached. The
        reference stays valid as long as the cache. */
    const DirectoryListing& getListing(const std::string& path);

    /** Appends the sub-folders of the entry's folder to the queue at the entry's depth + 1, those
        whose name (the text after the last separator) is closest to the product folder name in
        edit distance first; equal distances keep the listing order. */
    void enqueueSubdirectories(const SearchQueueEntry& entry, SearchQueue& queue, std::string_view productFolderName);

private:
    std::unordered_map<std::string, DirectoryListing> m_listings;
};

/** The folder path and the name joined with the system's separator (none is added when the path
    already ends in one). The name is taken as it is: nothing in it is interpreted. */
[[nodiscard]] std::string joinFolderPath(std::string_view folder, std::string_view name);

/** The last component of a folder path (the text after its last separator). */
[[nodiscard]] std::string_view folderName(std::string_view path) noexcept;

/** The Levenshtein distance of two texts: unit costs, byte-wise, case-sensitive. */
[[nodiscard]] std::size_t editDistance(std::string_view a, std::string_view b);

} // namespace velk::model::details
