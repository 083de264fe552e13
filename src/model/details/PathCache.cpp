/*
 * Boils each folder down to name hashes, file sizes and extension counts, and answers later
 * questions from memory. getListing passes the directory entries to addSubdirectory and addFile
 * and then calls finish, which has to come before the lookups because they binary-search vectors
 * that are sorted only there. enqueueSubdirectories takes its folders from getListing and ranks
 * them by editDistance, so a breadth-first search meets the closest names of each folder first.
 */
#include "model/details/PathCache.h"

#include "platform/DirectoryEntries.h"
#include "platform/FileSystem.h"
#include "util/files/PathRules.h"

#include <algorithm>
#include <numeric>

namespace velk::model::details {

namespace {

bool isSeparator(char c) noexcept
{
    // A backslash separates only in Windows paths; elsewhere it is an ordinary character of a file
    // name.
    return c == '/' || (c == '\\' && platform::nativePathStyle() == platform::PathStyle::kWindows);
}

} // namespace

bool DirectoryListing::hasSubdirectory(std::uint32_t nameHash) const noexcept
{
    return std::binary_search(m_subdirectoryNameHashes.begin(), m_subdirectoryNameHashes.end(), nameHash);
}

std::optional<std::uint64_t> DirectoryListing::fileSize(std::uint32_t nameHash) const noexcept
{
    const auto it = std::lower_bound(m_fileSizes.begin(), m_fileSizes.end(), nameHash,
                                     [](const FileSize& entry, std::uint32_t hash) { return entry.nameHash < hash; });
    // lower_bound stops at the first hash that is not smaller, which may be a different one, so
    // equality is tested too.
    if (it == m_fileSizes.end() || it->nameHash != nameHash)
        return std::nullopt;
    return it->size;
}

void DirectoryListing::addSubdirectory(std::string path, std::uint32_t nameHash)
{
    // The two vectors match by index only until finish() sorts the hashes; the paths stay in
    // listing order.
    subdirectories.push_back(std::move(path));
    m_subdirectoryNameHashes.push_back(nameHash);
}

void DirectoryListing::addFile(std::string_view name, std::uint64_t size)
{
    m_fileSizes.push_back({nameHash(name), size});
    // An empty file is kept so that an expected empty file can match, but it says nothing about
    // what kind of folder this is.
    if (size > 0) {
        if (const auto extension = extensionHash(name))
            extensionCounts.add(*extension);
    }
}

void DirectoryListing::finish()
{
    std::sort(m_subdirectoryNameHashes.begin(), m_subdirectoryNameHashes.end());
    // The sort has to be stable: the choice below takes the first listed file among equal hashes.
    std::stable_sort(m_fileSizes.begin(), m_fileSizes.end(),
                     [](const FileSize& a, const FileSize& b) { return a.nameHash < b.nameHash; });
    // One entry per hash: the first file with content, else the first listed.
    std::size_t kept = 0;
    // Each pass handles one run of equal hashes: sizes 0, 7, 9 leave the 7, sizes 0, 0 leave the
    // first. Compacting in place works because kept never passes i.
    for (std::size_t i = 0; i < m_fileSizes.size();) {
        std::size_t end = i;
        std::size_t chosen = i;
        bool found = false;
        for (; end < m_fileSizes.size() && m_fileSizes[end].nameHash == m_fileSizes[i].nameHash; ++end) {
            if (!found && m_fileSizes[end].size > 0) {
                chosen = end;
                found = true;
            }
        }
        m_fileSizes[kept++] = m_fileSizes[chosen];
        i = end;
    }
    m_fileSizes.resize(kept);
    m_fileSizes.shrink_to_fit();
}

const DirectoryListing& PathCache::getListing(const std::string& path)
{
    // The entry is inserted before the disk is read, so a failed read is cached too. References to
    // map elements survive rehashing.
    auto [it, inserted] = m_listings.try_emplace(path);
    auto& listing = it->second;
    if (!inserted || path.empty())
        return listing;

    // A folder that is missing, is not a folder or cannot be read keeps the listing empty; entries
    // seen before a read error are dropped too, so a listing is all or nothing.
    const auto error = platform::forEachDirectoryEntry(
        util::files::utf8ToWidePath(path), platform::EntryDetail::kKindsAndSizes,
        [&](const platform::DirectoryEntry& entry) {
            if (entry.kind == platform::EntryKind::kDirectory)
                listing.addSubdirectory(joinFolderPath(path, entry.name), nameHash(entry.name));
            else if (entry.kind == platform::EntryKind::kFile)
                listing.addFile(entry.name, entry.size);
        });
    if (error)
        listing = DirectoryListing{};
    listing.finish();
    return listing;
}

void PathCache::enqueueSubdirectories(const SearchQueueEntry& entry, SearchQueue& queue,
                                      std::string_view productFolderName)
{
    const auto& listing = getListing(entry.path);
    const auto count = listing.subdirectories.size();
    if (count == 0)
        return;
    std::vector<std::size_t> distances(count);
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        distances[i] = editDistance(folderName(listing.subdirectories[i]), productFolderName);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&distances](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
    // Appending to a deque leaves references to its elements valid, so entry may itself be an
    // element of this queue.
    for (const auto index : order)
        queue.push_back({listing.subdirectories[index], entry.depth + 1});
}

std::string joinFolderPath(std::string_view folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (path.empty() || !isSeparator(path.back()))
        path.push_back(platform::nativePathStyle() == platform::PathStyle::kWindows ? '\\' : '/');
    path.append(name);
    return path;
}

std::string_view folderName(std::string_view path) noexcept
{
    // i is one past the tested character, so the unsigned counter ends at 0 without wrapping. A
    // path ending in a separator gives an empty name.
    for (auto i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1]))
            return path.substr(i);
    }
    return path;
}

std::size_t editDistance(std::string_view a, std::string_view b)
{
    // The distance is symmetric, so the shorter text can set the row length and keep memory small.
    if (a.size() < b.size())
        std::swap(a, b);
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // One row replaces the full table; diagonal keeps the value that row[j - 1] had before
        // this pass overwrote it. For "ab" and "b" the row goes 0 1, then 1 1, then 2 1, giving
        // distance 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const auto above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace velk::model::details
