#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::util::rml {

/** Named byte blocks that the document engine reads as files: the compiled-in resources (kept
    in the program image, never copied) and blocks added at run time under URLs (downloaded data
    made available as files). A name that is not registered but is an absolute local path opens
    the file from the disk instead.

    Names are exact: no case folding, no normalisation. Embedded names are immutable; added
    blocks carry a scheme ("://") in their names, so they can never replace a document or a style
    sheet. Replacing an added block while a handle reads it keeps the old bytes for that handle
    and frees them when it closes.

    Handles start at 1, count up and are never reused; 0 means failure. A handle is used by one
    thread at a time.

    Threads: every method may be called from any thread. Two reader/writer locks keep the
    message thread's reads and the service's `addResource` apart: the entries lock (names, owned
    bytes, entries) is always taken before the handles lock (counter, handles, open counts). */
class ResourceStore {
public:
    using Handle = std::uint64_t;

    /** Most names one store maps; further registrations are ignored. */
    static constexpr std::size_t kMaxNames = 2'147'483'647;

    ResourceStore();
    ~ResourceStore();
    ResourceStore(const ResourceStore&) = delete;
    ResourceStore& operator=(const ResourceStore&) = delete;

    /** Registers bytes that outlive the store (a compiled-in resource) under the name, without
        copying them; a name registered before now maps to these bytes. */
    void registerEntry(const char* data, std::uint64_t size, std::string_view name);

    /** Makes `data` readable under `name`, which must contain "://" (a run-time name is an
        address); any other name is refused with a warning and false. A name added before is
        replaced: in place when no handle reads it, else under a new entry. True when the data
        was taken. */
    bool addResource(std::string data, std::string name);

    /** A new handle on the named entry (a released or empty entry does not count), else on the
        file at an absolute local path; 0 when neither can be opened. */
    [[nodiscard]] Handle open(std::string_view path);

    /** Forgets the handle (closing its file); an entry replaced while it was open is freed when
        its last handle closes. Unknown handles are ignored. */
    void close(Handle handle);

    /** Copies up to `count` bytes from the handle's position and moves past them; the number
        copied (0 at the end and for unknown handles). */
    [[nodiscard]] std::size_t read(void* buffer, std::size_t count, Handle handle);

    /** Moves the position: origin 0 from the start, 1 from the current position, 2 from the
        end. The new position must lie within 0..size; false (position unchanged) otherwise, for
        other origins and for unknown handles. */
    bool seek(Handle handle, std::int64_t offset, int origin);

    /** The handle's position; 0 for an unknown handle. */
    [[nodiscard]] std::uint64_t tell(Handle handle) const;

private:
    /** A view of an entry's bytes; {null, 0} once released. */
    struct Entry {
        const char* data = nullptr;
        std::uint64_t size = 0;
    };

    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    struct OpenHandle {
        int index = -1; ///< -1 for a file opened from the disk
        std::uint64_t position = 0;
        std::string path;
        FilePtr file;
    };

    Handle openFromDisk(std::string_view path);
    Handle addHandle(OpenHandle handle); // m_handlesMutex held exclusively
    /** The entry's size, or the disk file's; nothing for a file whose size cannot be read. */
    static std::int64_t sizeOf(const OpenHandle& handle, const std::vector<Entry>& entries);

    mutable std::shared_mutex m_entriesMutex;
    std::unordered_map<std::string, int> m_names;       // guarded by m_entriesMutex
    std::map<int, std::string> m_ownedData;             // guarded by m_entriesMutex
    std::vector<Entry> m_entries;                       // guarded by m_entriesMutex

    mutable std::shared_mutex m_handlesMutex;
    Handle m_handleCounter = 0;                         // guarded by m_handlesMutex
    std::unordered_map<Handle, OpenHandle> m_handles;   // guarded by m_handlesMutex
    std::unordered_map<int, std::uint64_t> m_openCounts; // guarded by m_handlesMutex
};

} // namespace velk::util::rml
