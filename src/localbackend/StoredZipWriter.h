#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velk::localbackend {

/** Writes a zip archive whose entries are stored uncompressed, so that its size follows from
    the entry names and sizes alone (see `storedZipSize`). No directory entries, no extra
    fields, no data descriptors, no zip64: at most 65,535 entries and less than 4 GiB in all.

    Thread: one object per thread; not copyable. */
class StoredZipWriter {
public:
    /** Fills the span with an entry's bytes. */
    using Filler = std::function<void(std::span<char>)>;

    /** Reserves room for the archive of the given final size (0: unknown). */
    explicit StoredZipWriter(std::uint64_t expectedSize = 0);

    /** Appends one entry: `name` uses '/' between folders; `filler` writes exactly `size`
        bytes. Returns false, adding nothing, when the archive would exceed the format's limits. */
    bool add(std::string_view name, std::uint64_t size, const Filler& filler);

    /** Writes the central directory and hands out the archive; the writer is empty afterwards. */
    [[nodiscard]] std::string finish();

private:
    std::string m_archive;
    std::string m_centralDirectory;
    std::uint32_t m_entryCount = 0;
};

/** Size in bytes of a stored archive holding entries with these name lengths and sizes, as
    `StoredZipWriter` writes it. `addEntry` adds one entry to a running total. */
struct StoredZipSize {
    std::uint64_t bytes = 22; // the end-of-central-directory record

    constexpr void addEntry(std::uint64_t nameLength, std::uint64_t size) noexcept
    {
        bytes += 30 + nameLength + size; // local header, name, data
        bytes += 46 + nameLength; // central directory entry
    }
};

} // namespace velk::localbackend
