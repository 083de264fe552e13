#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tovlin::test {

/** One entry of a hand-made zip archive. */
struct TestZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    /** Written in place of the data's CRC-32 (a damaged archive). */
    std::optional<std::uint32_t> crcOverride = std::nullopt;
    /** Keeps only this many bytes of the compressed data while the headers promise all of it. */
    std::optional<std::size_t> keepCompressedBytes = std::nullopt;
    /** Unix mode in the high 16 bits (0120777 << 16 marks a symbolic link). */
    std::uint32_t externalAttributes = 0100644u << 16;
    /** Written in place of the sizes of the data (a crafted archive); a stored entry's
        compressed size follows its declared size. */
    std::optional<std::uint64_t> declaredSize = std::nullopt;
    std::optional<std::uint64_t> declaredCompressedSize = std::nullopt;
    /** Sizes and offset go to the zip64 extra field (their 32-bit fields all bits set); always so
        when a value does not fit 32 bits. */
    bool zip64 = false;
};

/** How the end of an archive is written. */
struct ZipEndOptions {
    /** The zip64 end record and its locator even when nothing needs them (they are written
        whenever the count, the directory's size or its offset does not fit the end record). */
    bool zip64 = false;
    /** Every count, size and offset of the end record all bits set, the values only in the zip64
        end record (which this implies). */
    bool markEveryField = false;
    /** Written as the entry count of the end records in place of the real one. */
    std::optional<std::uint64_t> entryCount = std::nullopt;
};

/** Writes a zip archive entry by entry to a stream: raw bytes, so tests can make names and
    entries no ordinary tool writes, zip64 archives as Info-ZIP writes them included. Header-only;
    needs zlib. */
class ZipWriter {
public:
    explicit ZipWriter(std::ostream& out) : m_out(out) {}

    void add(const TestZipEntry& entry)
    {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        auto stored = entry.deflate ? deflateRaw(entry.data) : entry.data;
        const std::uint64_t promisedSize = stored.size();
        if (entry.keepCompressedBytes && *entry.keepCompressedBytes < stored.size())
            stored.resize(*entry.keepCompressedBytes);

        Record record;
        record.name = entry.name;
        record.method = entry.deflate ? 8 : 0;
        record.crc = entry.crcOverride.value_or(crc);
        record.uncompressedSize = entry.declaredSize.value_or(entry.data.size());
        record.compressedSize = entry.declaredCompressedSize.value_or(
            entry.deflate || !entry.declaredSize ? promisedSize : *entry.declaredSize);
        record.externalAttributes = entry.externalAttributes;
        record.offset = m_offset;
        record.zip64 = entry.zip64 || record.uncompressedSize >= kAllBits32 || record.compressedSize >= kAllBits32
                       || record.offset >= kAllBits32;

        writeLocalHeader(record);
        write(stored);
        m_records.push_back(std::move(record));
    }

    /** Adds a deflated entry of `size` zero bytes without holding it in memory: the compressed
        data of one MiB of zeros, flushed whole so that it stands alone, written once per MiB (a
        GiB takes about a MiB), and the true CRC-32 of the zeros. */
    void addZeros(const std::string& name, std::uint64_t size)
    {
        constexpr std::uint64_t kBlock = 1u << 20;
        const std::string zeros(kBlock, '\0');
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        const auto compress = [&](std::uint64_t bytes, int flush) {
            std::string out(deflateBound(&stream, static_cast<uLong>(bytes)) + 64, '\0');
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = static_cast<uInt>(bytes);
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            out.resize(out.size() - stream.avail_out);
            return out;
        };
        // After a full flush nothing refers back: the same input gives the same bytes again.
        const auto block = compress(kBlock, Z_FULL_FLUSH);
        const auto rest = compress(size % kBlock, Z_FULL_FLUSH);
        const auto end = compress(0, Z_FINISH);
        deflateEnd(&stream);

        const auto crcOf = [&](std::uint64_t bytes) {
            return crc32(0L, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(bytes));
        };
        uLong crc = crc32(0L, Z_NULL, 0);
        for (std::uint64_t i = 0; i < size / kBlock; ++i)
            crc = crc32_combine(crc, crcOf(kBlock), static_cast<z_off_t>(kBlock));
        crc = crc32_combine(crc, crcOf(size % kBlock), static_cast<z_off_t>(size % kBlock));

        Record record;
        record.name = name;
        record.method = 8;
        record.crc = static_cast<std::uint32_t>(crc);
        record.uncompressedSize = size;
        record.compressedSize = (size / kBlock) * block.size() + rest.size() + end.size();
        record.externalAttributes = 0100644u << 16;
        record.offset = m_offset;
        record.zip64 = record.uncompressedSize >= kAllBits32 || record.offset >= kAllBits32;
        writeLocalHeader(record);
        for (std::uint64_t i = 0; i < size / kBlock; ++i)
            write(block);
        write(rest);
        write(end);
        m_records.push_back(std::move(record));
    }

    /** Leaves a hole of that many bytes in the archive (a sparse file when the stream is a file):
        room that no entry covers, or the data of an entry whose header promised it. */
    void skip(std::uint64_t bytes)
    {
        m_out.seekp(static_cast<std::streamoff>(bytes), std::ios::cur);
        m_offset += bytes;
    }

    /** Writes the central directory and the end records. */
    void finish(const ZipEndOptions& options = {})
    {
        const auto directoryOffset = m_offset;
        std::string directory;
        for (const auto& record : m_records) {
            put32(directory, 0x02014b50);
            put16(directory, 0x031E); // made by Unix, version 3.0
            put16(directory, record.zip64 ? 45 : 20);
            put16(directory, 0x0800);
            put16(directory, record.method);
            put16(directory, kDosTime);
            put16(directory, kDosDate);
            put32(directory, record.crc);
            put32(directory, record.zip64 ? kAllBits32 : static_cast<std::uint32_t>(record.compressedSize));
            put32(directory, record.zip64 ? kAllBits32 : static_cast<std::uint32_t>(record.uncompressedSize));
            put16(directory, static_cast<std::uint16_t>(record.name.size()));
            put16(directory, record.zip64 ? 28 : 0);
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, record.externalAttributes);
            put32(directory, record.zip64 ? kAllBits32 : static_cast<std::uint32_t>(record.offset));
            directory += record.name;
            if (record.zip64) {
                put16(directory, 1);
                put16(directory, 24);
                put64(directory, record.uncompressedSize);
                put64(directory, record.compressedSize);
                put64(directory, record.offset);
            }
        }
        write(directory);

        const std::uint64_t count = options.entryCount.value_or(m_records.size());
        const bool countFits = count < 0xffff && !options.markEveryField;
        const bool sizeFits = directory.size() < kAllBits32 && !options.markEveryField;
        const bool offsetFits = directoryOffset < kAllBits32 && !options.markEveryField;
        std::string end;
        if (options.zip64 || !countFits || !sizeFits || !offsetFits) {
            const auto recordOffset = m_offset;
            put32(end, 0x06064b50);
            put64(end, 44);
            put16(end, 45);
            put16(end, 45);
            put32(end, 0);
            put32(end, 0);
            put64(end, count);
            put64(end, count);
            put64(end, directory.size());
            put64(end, directoryOffset);
            put32(end, 0x07064b50);
            put32(end, 0);
            put64(end, recordOffset);
            put32(end, 1);
        }
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, countFits ? static_cast<std::uint16_t>(count) : 0xffff);
        put16(end, countFits ? static_cast<std::uint16_t>(count) : 0xffff);
        put32(end, sizeFits ? static_cast<std::uint32_t>(directory.size()) : kAllBits32);
        put32(end, offsetFits ? static_cast<std::uint32_t>(directoryOffset) : kAllBits32);
        put16(end, 0);
        write(end);
        m_out.flush();
    }

    /** Raw deflate of the bytes (no zlib or gzip wrapper), as zip entries store them. */
    static std::string deflateRaw(std::string_view data, int level = 6)
    {
        z_stream stream{};
        deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    }

private:
    // 2021-06-15 12:30:00 in the DOS format.
    static constexpr std::uint16_t kDosTime = (12 << 11) | (30 << 5);
    static constexpr std::uint16_t kDosDate = ((2021 - 1980) << 9) | (6 << 5) | 15;

    static constexpr std::uint32_t kAllBits32 = 0xffffffffu;

    struct Record {
        std::string name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        std::uint32_t externalAttributes = 0;
        std::uint64_t offset = 0;
        bool zip64 = false;
    };

    static void put16(std::string& out, std::uint16_t value)
    {
        out.push_back(static_cast<char>(value & 0xff));
        out.push_back(static_cast<char>(value >> 8));
    }

    static void put32(std::string& out, std::uint32_t value)
    {
        put16(out, static_cast<std::uint16_t>(value & 0xffff));
        put16(out, static_cast<std::uint16_t>(value >> 16));
    }

    static void put64(std::string& out, std::uint64_t value)
    {
        put32(out, static_cast<std::uint32_t>(value & kAllBits32));
        put32(out, static_cast<std::uint32_t>(value >> 32));
    }

    void writeLocalHeader(const Record& record)
    {
        std::string header;
        put32(header, 0x04034b50);
        put16(header, record.zip64 ? 45 : 20);
        put16(header, 0x0800); // UTF-8 names
        put16(header, record.method);
        put16(header, kDosTime);
        put16(header, kDosDate);
        put32(header, record.crc);
        put32(header, record.zip64 ? kAllBits32 : static_cast<std::uint32_t>(record.compressedSize));
        put32(header, record.zip64 ? kAllBits32 : static_cast<std::uint32_t>(record.uncompressedSize));
        put16(header, static_cast<std::uint16_t>(record.name.size()));
        put16(header, record.zip64 ? 20 : 0);
        header += record.name;
        if (record.zip64) {
            put16(header, 1);
            put16(header, 16);
            put64(header, record.uncompressedSize);
            put64(header, record.compressedSize);
        }
        write(header);
    }

    void write(std::string_view bytes)
    {
        m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        m_offset += bytes.size();
    }

    std::ostream& m_out;
    std::uint64_t m_offset = 0;
    std::vector<Record> m_records;
};

} // namespace tovlin::test
