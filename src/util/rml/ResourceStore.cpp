/*
 * Serves reads by path from registered memory blocks, or from disk files, through numbered
 * handles. A name leads through m_names to an index in m_entries, and an open handle stores that
 * index with its own position, so a name can move to a new entry while older handles go on reading
 * theirs. Entries are appended, overwritten or blanked but not removed, which keeps stored indices
 * valid. m_openCounts tells addResource whether an entry may be overwritten, and close when a
 * replaced one can be released.
 */
#include "util/rml/ResourceStore.h"

#include "debug/Log.h"
#include "platform/FileSystem.h"
#include "util/rml/DiskPaths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace velk::util::rml {

ResourceStore::ResourceStore() = default;
ResourceStore::~ResourceStore() = default;

void ResourceStore::registerEntry(const char* data, std::uint64_t size, std::string_view name)
{
    const std::unique_lock entries(m_entriesMutex);
    // The check comes before the lookup, so at the cap even a name that is already mapped is
    // turned away.
    if (m_names.size() >= kMaxNames)
        return;
    // A repeated name gets a new entry too: with three entries present it moves to index 3, and
    // handles on its old index keep their bytes.
    m_entries.push_back(Entry{data, size});
    m_names.insert_or_assign(std::string(name), static_cast<int>(m_entries.size() - 1));
}

bool ResourceStore::addResource(std::string data, std::string name)
{
    // Run-time names are addresses: one without a scheme could replace a document or a sheet.
    if (name.find("://") == std::string::npos) {
        quarn::debug::logWarn("Resource store: refused to add \"{}\": a run-time resource name needs a scheme (\"://\")",
                              name);
        return false;
    }
    const std::unique_lock entries(m_entriesMutex);
    if (m_names.size() >= kMaxNames)
        return false;
    const auto mapped = m_names.find(name);
    if (mapped != m_names.end()) {
        const int index = mapped->second;
        // A shared lock is enough to look at the counts. No handle can appear on this index
        // meanwhile, because open needs the entries lock, held exclusively here.
        const std::shared_lock handles(m_handlesMutex);
        if (!m_openCounts.contains(index)) {
            std::string& owned = m_ownedData[index];
            owned = std::move(data);
            // The view is rebuilt after the move, since the assignment can change where the string
            // keeps its bytes.
            m_entries[static_cast<std::size_t>(index)] = Entry{owned.data(), owned.size()};
            return true;
        }
    }
    // New, or open: a new entry; an open one stays readable until its last handle closes.
    const int index = static_cast<int>(m_entries.size());
    // A std::map leaves its nodes in place when others come or go, so the entries' pointers into
    // these strings stay valid, even for short strings stored inside the string object.
    std::string& owned = m_ownedData[index];
    owned = std::move(data);
    m_entries.push_back(Entry{owned.data(), owned.size()});
    m_names.insert_or_assign(std::move(name), index);
    return true;
}

ResourceStore::Handle ResourceStore::addHandle(OpenHandle handle)
{
    ++m_handleCounter;
    // Disk files carry index -1 and are not counted, as no entry has to be kept for them.
    if (handle.index >= 0)
        ++m_openCounts[handle.index];
    m_handles.emplace(m_handleCounter, std::move(handle));
    return m_handleCounter;
}

ResourceStore::Handle ResourceStore::open(std::string_view path)
{
    {
        // Held until the handle is counted; otherwise addResource could overwrite the entry
        // between the lookup and the count.
        const std::shared_lock entries(m_entriesMutex);
        const auto mapped = m_names.find(std::string(path));
        if (mapped != m_names.end() && m_entries[static_cast<std::size_t>(mapped->second)].size != 0) {
            const std::unique_lock handles(m_handlesMutex);
            return addHandle(OpenHandle{mapped->second, 0, std::string(path), nullptr});
        }
    }
    return openFromDisk(path);
}

ResourceStore::Handle ResourceStore::openFromDisk(std::string_view path)
{
    if (!isOpenableDiskPath(path, platform::nativePathStyle()))
        return 0;
    // fopen needs a terminated string, which a string_view does not promise.
    const std::string narrowPath(path);
    FilePtr file(std::fopen(narrowPath.c_str(), "rb"));
    if (!file)
        return 0;
    // Taken only after the file is open, so a slow disk does not hold up other handles.
    const std::unique_lock handles(m_handlesMutex);
    return addHandle(OpenHandle{-1, 0, narrowPath, std::move(file)});
}

void ResourceStore::close(Handle handle)
{
    std::optional<int> orphan;
    std::string path;
    FilePtr file; // closed after the locks are released
    {
        const std::shared_lock entries(m_entriesMutex);
        const std::unique_lock handles(m_handlesMutex);
        const auto open = m_handles.find(handle);
        if (open == m_handles.end())
            return;
        const int index = open->second.index;
        path = std::move(open->second.path);
        file = std::move(open->second.file);
        m_handles.erase(open);
        if (index < 0)
            return;
        const auto count = m_openCounts.find(index);
        // With two handles on one entry, the first close takes the count from 2 to 1 and frees
        // nothing; the second reaches 0 and looks at the name.
        if (count != m_openCounts.end() && --count->second == 0) {
            m_openCounts.erase(count);
            const auto mapped = m_names.find(path);
            if (mapped == m_names.end() || mapped->second != index)
                orphan = index;
        }
    }
    if (!orphan)
        return;
    // The entry was replaced while open: free it with the entries lock exclusive, as every change
    // of the entries takes it. Between the two lock scopes no open can reach the old index (its
    // name leads elsewhere), but both conditions are checked again under the exclusive lock.
    const std::unique_lock entries(m_entriesMutex);
    const std::shared_lock handles(m_handlesMutex);
    const auto mapped = m_names.find(path);
    if ((mapped == m_names.end() || mapped->second != *orphan) && !m_openCounts.contains(*orphan)) {
        // The slot is blanked, not erased: erasing would shift the higher indices that names and
        // handles store.
        m_entries[static_cast<std::size_t>(*orphan)] = Entry{};
        m_ownedData.erase(*orphan);
    }
}

// A disk file is measured at each call. A failure, or a size beyond the signed range, gives -1,
// which seek turns into false.
std::int64_t ResourceStore::sizeOf(const OpenHandle& handle, const std::vector<Entry>& entries)
{
    if (handle.index >= 0)
        return static_cast<std::int64_t>(entries[static_cast<std::size_t>(handle.index)].size);
    std::error_code error;
    const auto size = std::filesystem::file_size(handle.path, error);
    if (error || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()))
        return -1;
    return static_cast<std::int64_t>(size);
}

std::size_t ResourceStore::read(void* buffer, std::size_t count, Handle handle)
{
    const std::shared_lock entries(m_entriesMutex);
    const std::shared_lock handles(m_handlesMutex);
    const auto open = m_handles.find(handle);
    if (open == m_handles.end())
        return 0;
    // The handle belongs to one thread at a time: its position changes under the shared lock.
    OpenHandle& state = open->second;
    if (state.index < 0) {
        // The handle's own position decides where a read starts, so seek changes only that number
        // and leaves the FILE alone.
        if (std::fseek(state.file.get(), static_cast<long>(state.position), SEEK_SET) != 0)
            return 0;
        const std::size_t got = std::fread(buffer, 1, count, state.file.get());
        state.position += got;
        return got;
    }
    if (static_cast<std::size_t>(state.index) >= m_entries.size())
        return 0;
    const Entry& entry = m_entries[static_cast<std::size_t>(state.index)];
    // Covers a position at the end and a blanked entry, and keeps the subtraction below from
    // wrapping.
    if (state.position >= entry.size)
        return 0;
    // With 10 bytes, position 8 and count 5, this copies 2 bytes and leaves the position at 10.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - state.position, count));
    std::memcpy(buffer, entry.data + state.position, n);
    state.position += n;
    return n;
}

bool ResourceStore::seek(Handle handle, std::int64_t offset, int origin)
{
    const std::shared_lock entries(m_entriesMutex);
    const std::shared_lock handles(m_handlesMutex);
    const auto open = m_handles.find(handle);
    if (open == m_handles.end())
        return false;
    OpenHandle& state = open->second;
    if (state.index >= 0 && static_cast<std::size_t>(state.index) >= m_entries.size())
        return false;
    const std::int64_t size = sizeOf(state, m_entries);
    if (size < 0)
        return false;
    std::int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<std::int64_t>(state.position); break;
    case 2: base = size; break;
    default: return false;
    }
    // 64-bit arithmetic: an offset of 2^32 must not wrap to a position inside the file.
    std::int64_t target = 0;
    // For size 100 and origin 2, offset -10 gives 90 and offset 0 gives 100, both accepted; offset
    // 1 gives 101 and is refused.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > size)
        return false;
    state.position = static_cast<std::uint64_t>(target);
    return true;
}

std::uint64_t ResourceStore::tell(Handle handle) const
{
    // The position lives in the handle's record, so the entries lock is not needed.
    const std::shared_lock handles(m_handlesMutex);
    const auto open = m_handles.find(handle);
    return open != m_handles.end() ? open->second.position : 0;
}

} // namespace velk::util::rml
