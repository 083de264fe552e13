#pragma once

#include "platform/InputFile.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velk::util::files::detail {

/** One entry of a zip archive as its central directory records it, the sizes and the offset
    taken from the zip64 extra field where the 32-bit fields say so. */
struct ZipEntry {
    /** The name's bytes as stored (a NUL byte included, if any). */
    std::string name;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    /** Where the entry's local header starts. */
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t crc = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
};

/** Why an archive's list of entries could not be had. */
enum class ZipDirectoryError {
    /** No end record, several disks, or an end record that points outside the file: not a zip
        this reader takes. */
    kNotAZip,
    /** The end record was found, but the central directory does not hold what it promises (a
        record that is cut or of another kind, a count or size that disagrees, a missing zip64
        field). */
    kBroken,
};

/** Why an entry's data could not be had. */
enum class ZipEntryError {
    /** Encrypted, or a method other than stored and deflated. */
    kUnsupported,
    /** The local header disagrees with the directory, the data lies outside the archive, or the
        data is not what the directory promises (size, CRC-32, a broken deflate stream). */
    kDamaged,
    /** The sink refused a block. */
    kSinkFailed,
};

/** A zip archive opened for reading: the central directory is read once, with the zip64 end
    records (more than 65,535 entries, offsets and sizes past 4 GiB) where the archive has them;
    each entry's data is then streamed, inflated and checked. One thread at a time. */
class ZipArchive {
public:
    /** Receives an entry's bytes block by block; false stops the entry. */
    using Sink = std::function<bool(std::span<const char>)>;

    /** Opens the archive and reads its list of entries. Any thread; never throws. */
    [[nodiscard]] static std::expected<ZipArchive, ZipDirectoryError> open(const std::filesystem::path& path);

    /** Reads the list of entries of an archive already open; the archive keeps the file. */
    [[nodiscard]] static std::expected<ZipArchive, ZipDirectoryError> open(platform::InputFile file);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    /** The entries in the directory's order. */
    [[nodiscard]] const std::vector<ZipEntry>& entries() const noexcept { return m_entries; }

    /** Streams the entry's uncompressed bytes to the sink, never more than its declared size;
        the size and the CRC-32 are checked once the data has ended, so the sink may already have
        taken the bytes of an entry that fails. Nothing on success. */
    [[nodiscard]] std::optional<ZipEntryError> extract(const ZipEntry& entry, const Sink& sink);

private:
    ZipArchive() = default;

    bool readAt(std::uint64_t offset, char* data, std::size_t size);

    std::unique_ptr<platform::InputFile> m_file;
    std::uint64_t m_size = 0;
    /** Where the central directory starts: every entry's data lies before it. */
    std::uint64_t m_directoryOffset = 0;
    std::vector<ZipEntry> m_entries;
    std::unique_ptr<char[]> m_input;
    std::unique_ptr<char[]> m_output;
};

} // namespace velk::util::files::detail
