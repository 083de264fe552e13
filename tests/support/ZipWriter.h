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
};

/** Writes a zip archive entry by entry to a stream: raw bytes, so tests can make names and
    entries no ordinary tool writes. Header-only; needs zlib. */
class ZipWriter {
public:
    explicit ZipWriter(std::ostream& out) : m_out(out) {}

    void add(const TestZipEntry& entry)
    {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        auto stored = entry.deflate ? deflateRaw(entry.data) : entry.data;
        const auto promisedSize = static_cast<std::uint32_t>(stored.size());
        if (entry.keepCompressedBytes && *entry.keepCompressedBytes < stored.size())
            stored.resize(*entry.keepCompressedBytes);

        Record record;
        record.name = entry.name;
        record.method = entry.deflate ? 8 : 0;
        record.crc = entry.crcOverride.value_or(crc);
        record.compressedSize = promisedSize;
        record.uncompressedSize = static_cast<std::uint32_t>(entry.data.size());
        record.externalAttributes = entry.externalAttributes;
        record.offset = m_offset;

        std::string header;
        put32(header, 0x04034b50);
        put16(header, 20);
        put16(header, 0x0800); // UTF-8 names
        put16(header, record.method);
        put16(header, kDosTime);
        put16(header, kDosDate);
        put32(header, record.crc);
        put32(header, record.compressedSize);
        put32(header, record.uncompressedSize);
        put16(header, static_cast<std::uint16_t>(record.name.size()));
        put16(header, 0);
        header += record.name;
        write(header);
        write(stored);
        m_records.push_back(std::move(record));
    }

    /** Writes the central directory and the end record. */
    void finish()
    {
        const auto directoryOffset = m_offset;
        std::string directory;
        for (const auto& record : m_records) {
            put32(directory, 0x02014b50);
            put16(directory, 0x031E); // made by Unix, version 3.0
            put16(directory, 20);
            put16(directory, 0x0800);
            put16(directory, record.method);
            put16(directory, kDosTime);
            put16(directory, kDosDate);
            put32(directory, record.crc);
            put32(directory, record.compressedSize);
            put32(directory, record.uncompressedSize);
            put16(directory, static_cast<std::uint16_t>(record.name.size()));
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, record.externalAttributes);
            put32(directory, record.offset);
            directory += record.name;
        }
        write(directory);
        std::string end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, static_cast<std::uint16_t>(m_records.size()));
        put16(end, static_cast<std::uint16_t>(m_records.size()));
        put32(end, static_cast<std::uint32_t>(directory.size()));
        put32(end, directoryOffset);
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

    struct Record {
        std::string name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
        std::uint32_t externalAttributes = 0;
        std::uint32_t offset = 0;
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

    void write(std::string_view bytes)
    {
        m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        m_offset += static_cast<std::uint32_t>(bytes.size());
    }

    std::ostream& m_out;
    std::uint32_t m_offset = 0;
    std::vector<Record> m_records;
};

} // namespace tovlin::test
