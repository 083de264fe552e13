/*
 * Builds a zip archive in memory from two growing buffers. Each `add` puts a local header, name
 * and data into the archive and a matching entry into the central directory; `finish` joins the
 * two, adds the end record and resets the writer. Numbers are written low byte first, as the
 * format demands.
 */
#include "localbackend/StoredZipWriter.h"

#include <zlib.h>

#include <limits>

namespace velk::localbackend {
namespace {

constexpr std::uint16_t kVersionStored = 10;
// 2024-01-01 00:00:00 in MS-DOS form: every archive is the same for the same content.
constexpr std::uint16_t kDosTime = 0;
// Years since 1980 from bit 9, month from bit 5, day below: 44 * 512 + 32 + 1 = 22561.
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;

void put16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// zlib takes the length as a `uInt`, so long data is fed in pieces of at most 1 GiB, with the
// running CRC carried along. An empty span gives 0.
std::uint32_t crcOf(std::span<const char> bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), chunk);
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace

StoredZipWriter::StoredZipWriter(std::uint64_t expectedSize)
{
    if (expectedSize > 0 && expectedSize < std::numeric_limits<std::uint32_t>::max())
        m_archive.reserve(static_cast<std::size_t>(expectedSize));
}

bool StoredZipWriter::add(std::string_view name, std::uint64_t size, const Filler& filler)
{
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    // 30 is the fixed part of the local header. The limits are tested before anything is written,
    // so a refusal leaves both buffers as they were.
    const std::uint64_t end = m_archive.size() + 30 + name.size() + size;
    if (m_entryCount == 0xffff || name.size() > 0xffff || end >= kLimit)
        return false;

    // Taken before the header is written, because the directory entry must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(m_archive.size());
    put32(m_archive, 0x04034b50);
    put16(m_archive, kVersionStored);
    put16(m_archive, 0); // flags
    put16(m_archive, 0); // method: stored
    put16(m_archive, kDosTime);
    put16(m_archive, kDosDate);
    // The CRC is known only once the filler has run. Its place is kept as an index, since the
    // appends and the resize may move the buffer.
    const std::size_t crcAt = m_archive.size();
    put32(m_archive, 0); // crc, filled in below
    put32(m_archive, static_cast<std::uint32_t>(size));
    put32(m_archive, static_cast<std::uint32_t>(size));
    put16(m_archive, static_cast<std::uint16_t>(name.size()));
    put16(m_archive, 0); // extra field length
    m_archive.append(name);

    const std::size_t dataAt = m_archive.size();
    m_archive.resize(dataAt + static_cast<std::size_t>(size));
    // The span points into `m_archive` and holds only until that string next grows, so a filler
    // must not keep it. The resize has zeroed these bytes.
    const std::span<char> data(m_archive.data() + dataAt, static_cast<std::size_t>(size));
    filler(data);
    const std::uint32_t crc = crcOf(data);
    for (int i = 0; i < 4; ++i)
        m_archive[crcAt + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xff);

    auto& cd = m_centralDirectory;
    put32(cd, 0x02014b50);
    put16(cd, 20); // made by: MS-DOS, format 2.0
    put16(cd, kVersionStored);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, kDosTime);
    put16(cd, kDosDate);
    put32(cd, crc);
    put32(cd, static_cast<std::uint32_t>(size));
    put32(cd, static_cast<std::uint32_t>(size));
    put16(cd, static_cast<std::uint16_t>(name.size()));
    put16(cd, 0); // extra
    put16(cd, 0); // comment
    put16(cd, 0); // disk
    put16(cd, 0); // internal attributes
    put32(cd, 0); // external attributes
    put32(cd, offset);
    cd.append(name);
    ++m_entryCount;
    return true;
}

std::string StoredZipWriter::finish()
{
    // Both sizes are read before the append changes the archive's. One entry with a 5-byte name
    // and 10 bytes of data gives offset 45 and directory size 51; with the 22-byte end record that
    // makes 118, as `StoredZipSize` counts it.
    const auto directoryOffset = static_cast<std::uint32_t>(m_archive.size());
    const auto directorySize = static_cast<std::uint32_t>(m_centralDirectory.size());
    m_archive.append(m_centralDirectory);
    put32(m_archive, 0x06054b50);
    put16(m_archive, 0);
    put16(m_archive, 0);
    put16(m_archive, static_cast<std::uint16_t>(m_entryCount));
    put16(m_archive, static_cast<std::uint16_t>(m_entryCount));
    put32(m_archive, directorySize);
    put32(m_archive, directoryOffset);
    put16(m_archive, 0); // comment length
    std::string archive = std::move(m_archive);
    // A moved-from string has unspecified content; clearing it makes the next archive's offsets
    // start at 0.
    m_archive.clear();
    m_centralDirectory.clear();
    m_entryCount = 0;
    return archive;
}

} // namespace velk::localbackend
