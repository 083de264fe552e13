/*
 * Reads a zip archive through one open file and hands out the content of its entries in blocks.
 * Opening works backwards from the end of the file: the end record, and the zip64 records before
 * it if there are any, locate the directory, whose records are all checked and turned into
 * entries. Extraction takes such an entry, checks its local header against it and streams the
 * stored or inflated bytes to the caller's sink. The file size bounds every read and the
 * directory's offset bounds the entry data. Extractions share the archive's two block buffers, so
 * they must run one after another.
 */
#include "util/files/detail/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace velk::util::files::detail {

namespace {

// Signatures are compared as little-endian numbers: 0x04034b50 stands in the file as the bytes 50
// 4b 03 04.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDirectoryRecordSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraField = 0x0001;

// The record sizes cover the fixed parts only; names, extra fields and comments follow them. A
// comment's length is a 16-bit number, so the end record starts within the last 22 + 65,535 =
// 65,557 bytes of the file.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 65535;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

/** A directory larger than this is refused rather than held in memory (several million
    entries). */
constexpr std::uint64_t kMaxDirectorySize = 256ull << 20;

// Both sizes must fit zlib's 32-bit counters. The output size is also the largest block a sink is
// given.
constexpr std::size_t kInputBlockSize = 65536;
constexpr std::size_t kOutputBlockSize = 524288;

// Built from unsigned bytes, so the result depends neither on the host's byte order nor on
// alignment or the sign of char. The caller makes sure that the bytes are there.
std::uint16_t read16(const char* data) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t read32(const char* data) noexcept
{
    // The upper half is widened before the shift; a 16-bit value would be promoted to int and
    // could be shifted into its sign bit.
    return static_cast<std::uint32_t>(read16(data)) | (static_cast<std::uint32_t>(read16(data + 2)) << 16);
}

std::uint64_t read64(const char* data) noexcept
{
    return static_cast<std::uint64_t>(read32(data)) | (static_cast<std::uint64_t>(read32(data + 4)) << 32);
}

/** Reads the 64-bit values of the zip64 extra field that the record's 32-bit (and 16-bit disk)
    fields mark with all bits set; false when a marked value is missing. */
bool readZip64Fields(const char* extra, std::size_t size, ZipEntry& entry, std::uint32_t& disk)
{
    // The marks are noted before the walk, because the values that carry them are overwritten on
    // the way.
    bool needsUncompressed = entry.uncompressedSize == 0xffffffffu;
    bool needsCompressed = entry.compressedSize == 0xffffffffu;
    bool needsOffset = entry.localHeaderOffset == 0xffffffffu;
    bool needsDisk = disk == 0xffffu;
    while (size >= 4) {
        const auto id = read16(extra);
        const std::size_t fieldSize = read16(extra + 2);
        extra += 4;
        size -= 4;
        // A field that claims more than is left ends the walk. That is an error only if a marked
        // value is still missing.
        if (fieldSize > size)
            break;
        if (id == kZip64ExtraField) {
            const char* field = extra;
            std::size_t left = fieldSize;
            // A value that is not marked takes no bytes from the field. With only the offset
            // marked, the field's first 8 bytes are the offset, not a size.
            const auto take64 = [&](bool& needed, std::uint64_t& value) {
                if (!needed)
                    return true;
                if (left < 8)
                    return false;
                value = read64(field);
                field += 8;
                left -= 8;
                needed = false;
                return true;
            };
            // The order is fixed by the format: uncompressed size, compressed size, offset, disk.
            // Reading them in another order would mix the values up.
            if (!take64(needsUncompressed, entry.uncompressedSize) || !take64(needsCompressed, entry.compressedSize)
                || !take64(needsOffset, entry.localHeaderOffset))
                return false;
            if (needsDisk) {
                if (left < 4)
                    return false;
                disk = read32(field);
                needsDisk = false;
            }
        }
        // Skips by the declared size, however many of the field's bytes were used.
        extra += fieldSize;
        size -= fieldSize;
    }
    return !needsUncompressed && !needsCompressed && !needsOffset && !needsDisk;
}

/** Ends the inflate stream however the entry ends. */
struct InflateStream {
    // Zeroed, so that zlib uses its own allocator and starts without input.
    z_stream stream{};
    // Set only once inflateInit2 has succeeded, so the destructor never ends a stream that was not
    // begun.
    bool isOpen = false;

    ~InflateStream()
    {
        if (isOpen)
            inflateEnd(&stream);
    }
};

} // namespace

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Succeeds only if the whole range lies in the file and was read. Comparing the size with what is
// left after the offset avoids a sum that could overflow, and the first test keeps that
// subtraction from wrapping.
bool ZipArchive::readAt(std::uint64_t offset, char* data, std::size_t size)
{
    if (offset > m_size || size > m_size - offset)
        return false;
    return !m_file->readAt(offset, data, size);
}

std::expected<ZipArchive, ZipDirectoryError> ZipArchive::open(const std::filesystem::path& path)
{
    auto file = platform::InputFile::open(path);
    if (!file)
        return std::unexpected(ZipDirectoryError::kNotAZip);
    return open(std::move(*file));
}

// Takes over the file. Bad or missing end records give kNotAZip; a directory that is unreadable,
// too large or inconsistent gives kBroken.
std::expected<ZipArchive, ZipDirectoryError> ZipArchive::open(platform::InputFile file)
{
    using Error = ZipDirectoryError;
    try {
        const auto size = file.size();
        // The minimum size also keeps the subtractions of kEndRecordSize below from wrapping.
        if (!size || *size < kEndRecordSize)
            return std::unexpected(Error::kNotAZip);
        ZipArchive archive;
        archive.m_file = std::make_unique<platform::InputFile>(std::move(file));
        archive.m_size = *size;

        // The end record is the last one whose comment fits in the file.
        const auto tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(archive.m_size, kEndRecordSize + kMaxCommentSize));
        // For a file of 100,000 bytes the tail is 65,557 bytes long and starts at 34,443.
        const auto tailStart = archive.m_size - tailSize;
        std::string tail(tailSize, '\0');
        if (!archive.readAt(tailStart, tail.data(), tailSize))
            return std::unexpected(Error::kNotAZip);
        std::optional<std::size_t> found;
        // Runs from the last possible position down to 0; a file of exactly 22 bytes is tried at 0
        // only. The comment may be shorter than the rest of the file, so bytes after it are
        // tolerated.
        for (auto i = tailSize - kEndRecordSize + 1; i-- > 0;) {
            if (read32(tail.data() + i) == kEndRecordSignature
                && read16(tail.data() + i + 20) <= tailSize - kEndRecordSize - i) {
                found = i;
                break;
            }
        }
        if (!found)
            return std::unexpected(Error::kNotAZip);
        const char* endRecord = tail.data() + *found;
        const std::uint64_t endRecordOffset = tailStart + *found;
        // Held in 64 bits, so that the zip64 record can replace these values below.
        std::uint64_t disk = read16(endRecord + 4);
        std::uint64_t directoryDisk = read16(endRecord + 6);
        std::uint64_t entriesOnDisk = read16(endRecord + 8);
        std::uint64_t entryCount = read16(endRecord + 10);
        std::uint64_t directorySize = read32(endRecord + 12);
        std::uint64_t directoryOffset = read32(endRecord + 16);
        // The directory ends where the end records begin.
        std::uint64_t directoryEnd = endRecordOffset;

        char locator[kZip64LocatorSize];
        // The locator stands directly before the end record. Without one, the 16-bit and 32-bit
        // values above stand.
        if (endRecordOffset >= kZip64LocatorSize
            && archive.readAt(endRecordOffset - kZip64LocatorSize, locator, kZip64LocatorSize)
            && read32(locator) == kZip64LocatorSignature) {
            const auto recordDisk = read32(locator + 4);
            const auto recordOffset = read64(locator + 8);
            const auto diskCount = read32(locator + 16);
            const auto locatorOffset = endRecordOffset - kZip64LocatorSize;
            // The record must fit whole before the locator. Testing the order of the offsets first
            // keeps the subtraction from wrapping.
            if (recordDisk != 0 || diskCount > 1 || recordOffset > locatorOffset
                || locatorOffset - recordOffset < kZip64EndRecordSize)
                return std::unexpected(Error::kNotAZip);
            char record[kZip64EndRecordSize];
            // The record's own size field leaves out its first 12 bytes, so the smallest valid
            // value is 56 - 12 = 44.
            if (!archive.readAt(recordOffset, record, kZip64EndRecordSize) || read32(record) != kZip64EndRecordSignature
                || read64(record + 4) < kZip64EndRecordSize - 12 || read64(record + 4) > locatorOffset - recordOffset - 12)
                return std::unexpected(Error::kNotAZip);
            disk = read32(record + 16);
            directoryDisk = read32(record + 20);
            entriesOnDisk = read64(record + 24);
            entryCount = read64(record + 32);
            directorySize = read64(record + 40);
            directoryOffset = read64(record + 48);
            // The directory must now end before the zip64 record, which comes earlier than the end
            // record.
            directoryEnd = recordOffset;
        }
        // One disk only; a directory inside the file, before the end records.
        if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entryCount || directoryOffset > directoryEnd
            || directorySize > directoryEnd - directoryOffset)
            return std::unexpected(Error::kNotAZip);
        archive.m_directoryOffset = directoryOffset;
        // An archive without entries opens successfully, but gets no block buffers.
        if (entryCount == 0)
            return archive;
        // Each record takes at least 46 bytes, so a directory of 460 bytes cannot hold more than
        // 10. This also keeps a false count from reserving huge memory below.
        if (directorySize > kMaxDirectorySize || entryCount > directorySize / kDirectoryRecordSize)
            return std::unexpected(Error::kBroken);

        std::string directory(static_cast<std::size_t>(directorySize), '\0');
        if (!archive.readAt(directoryOffset, directory.data(), directory.size()))
            return std::unexpected(Error::kBroken);
        archive.m_entries.reserve(static_cast<std::size_t>(entryCount));
        std::size_t position = 0;
        for (std::uint64_t index = 0; index < entryCount; ++index) {
            // The position never passes the directory's end, since it moves only by record sizes
            // already checked, so the subtraction cannot wrap.
            if (directory.size() - position < kDirectoryRecordSize)
                return std::unexpected(Error::kBroken);
            const char* record = directory.data() + position;
            if (read32(record) != kDirectoryRecordSignature)
                return std::unexpected(Error::kBroken);
            const std::size_t nameSize = read16(record + 28);
            const std::size_t extraSize = read16(record + 30);
            const std::size_t commentSize = read16(record + 32);
            const auto recordSize = kDirectoryRecordSize + nameSize + extraSize + commentSize;
            if (directory.size() - position < recordSize)
                return std::unexpected(Error::kBroken);
            ZipEntry entry;
            entry.flags = read16(record + 8);
            entry.method = read16(record + 10);
            entry.dosTime = read16(record + 12);
            entry.dosDate = read16(record + 14);
            entry.crc = read32(record + 16);
            entry.compressedSize = read32(record + 20);
            entry.uncompressedSize = read32(record + 24);
            std::uint32_t entryDisk = read16(record + 34);
            entry.localHeaderOffset = read32(record + 42);
            // The name is kept as raw bytes, NUL bytes included; extract compares it with the
            // local header's name.
            entry.name.assign(record + kDirectoryRecordSize, nameSize);
            // Runs after the 32-bit values are set, because it looks for the marks in them. The
            // disk is tested afterwards, as its real number may come from the extra field.
            if (!readZip64Fields(record + kDirectoryRecordSize + nameSize, extraSize, entry, entryDisk) || entryDisk != 0)
                return std::unexpected(Error::kBroken);
            archive.m_entries.push_back(std::move(entry));
            position += recordSize;
        }
        // A directory longer than its records is one whose count is wrong, as when a writer cut
        // a count above 65,535 to 16 bits.
        if (position != directory.size())
            return std::unexpected(Error::kBroken);

        archive.m_input = std::make_unique<char[]>(kInputBlockSize);
        archive.m_output = std::make_unique<char[]>(kOutputBlockSize);
        return archive;
    } catch (const std::bad_alloc&) {
        // Sizes taken from the archive drive the allocations, so a failed one is reported as a
        // broken directory instead of being thrown.
        return std::unexpected(Error::kBroken);
    } catch (const std::length_error&) {
        return std::unexpected(Error::kBroken);
    }
}

// Returns nothing on success. The size and CRC-32 are known only at the end, so the sink may
// already have received blocks when an error is returned; the caller must then discard them.
std::optional<ZipEntryError> ZipArchive::extract(const ZipEntry& entry, const Sink& sink)
{
    using Error = ZipEntryError;
    // Encrypted entries, and methods other than stored and deflated, cannot be read.
    if ((entry.flags & 1u) != 0 || (entry.method != 0 && entry.method != 8))
        return Error::kUnsupported;
    if (!m_input || !m_output)
        return Error::kDamaged;

    char header[kLocalHeaderSize];
    if (entry.localHeaderOffset > m_directoryOffset || m_directoryOffset - entry.localHeaderOffset < kLocalHeaderSize
        || !readAt(entry.localHeaderOffset, header, kLocalHeaderSize) || read32(header) != kLocalHeaderSignature)
        return Error::kDamaged;
    // The lengths come from the local header, as its extra field may differ from the directory's.
    // With the header at 100, a name of 5 bytes and an extra field of 4, the data starts at 100 +
    // 30 + 5 + 4 = 139.
    const std::uint64_t nameSize = read16(header + 26);
    const std::uint64_t extraSize = read16(header + 28);
    const auto nameOffset = entry.localHeaderOffset + kLocalHeaderSize;
    const auto dataOffset = nameOffset + nameSize + extraSize;
    // The data lies before the directory; the local name is the directory's, so no other reader
    // of the archive sees another file here.
    if (dataOffset > m_directoryOffset || entry.compressedSize > m_directoryOffset - dataOffset
        || nameSize != entry.name.size())
        return Error::kDamaged;
    std::string localName(static_cast<std::size_t>(nameSize), '\0');
    if (!readAt(nameOffset, localName.data(), localName.size()) || localName != entry.name)
        return Error::kDamaged;

    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    std::uint64_t position = dataOffset;
    std::uint64_t inputLeft = entry.compressedSize;
    // Both methods pass their output through here. The bytes produced never exceed the declared
    // size, so the subtraction cannot wrap.
    const auto deliver = [&](const char* data, std::size_t size) -> std::optional<ZipEntryError> {
        // More data than the directory promises is damage; it never reaches the sink.
        if (size > entry.uncompressedSize - produced)
            return Error::kDamaged;
        produced += size;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        // An inflate call may take input without giving output; such an empty block is not passed
        // on.
        if (size > 0 && !sink(std::span<const char>(data, size)))
            return Error::kSinkFailed;
        return std::nullopt;
    };

    if (entry.method == 0) {
        if (entry.compressedSize != entry.uncompressedSize)
            return Error::kDamaged;
        while (inputLeft > 0) {
            // An entry of 1,200,000 bytes is read as two blocks of 524,288 and one of 151,424.
            const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(inputLeft, kOutputBlockSize));
            if (!readAt(position, m_output.get(), block))
                return Error::kDamaged;
            position += block;
            inputLeft -= block;
            if (const auto error = deliver(m_output.get(), block))
                return error;
        }
    } else {
        InflateStream inflater;
        // Negative window bits select raw deflate data, without zlib's header and checksum, as zip
        // stores it. The CRC-32 is therefore computed in deliver.
        if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK)
            return Error::kDamaged;
        inflater.isOpen = true;
        auto& stream = inflater.stream;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                // The stream needs more than the entry holds: cut short.
                if (inputLeft == 0)
                    return Error::kDamaged;
                const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(inputLeft, kInputBlockSize));
                if (!readAt(position, m_input.get(), block))
                    return Error::kDamaged;
                position += block;
                inputLeft -= block;
                stream.next_in = reinterpret_cast<Bytef*>(m_input.get());
                stream.avail_in = static_cast<uInt>(block);
            }
            // Each call fills the block from its start again, so its content must be delivered
            // before the next call.
            stream.next_out = reinterpret_cast<Bytef*>(m_output.get());
            stream.avail_out = static_cast<uInt>(kOutputBlockSize);
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                return Error::kDamaged;
            // What inflate left free is subtracted: with 524,188 bytes still free, 100 are
            // delivered. The last block, which comes with Z_STREAM_END, is delivered too before
            // the loop ends.
            if (const auto error = deliver(m_output.get(), kOutputBlockSize - stream.avail_out))
                return error;
        }
    }
    // Too much data was refused in deliver; this catches too little, and content that was altered
    // at the same length.
    if (produced != entry.uncompressedSize || crc != entry.crc)
        return Error::kDamaged;
    return std::nullopt;
}

} // namespace velk::util::files::detail
