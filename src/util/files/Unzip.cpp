#include "util/files/Unzip.h"

#include "debug/Log.h"
#include "platform/OutputFile.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <juce_core/juce_core.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace velk::util::files {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBufferSize = 524288;

std::uint16_t readLittle16(const unsigned char* data) noexcept
{
    return static_cast<std::uint16_t>(data[0] | (data[1] << 8));
}

std::uint32_t readLittle32(const unsigned char* data) noexcept
{
    return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8)
           | (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

/** What the zip reader does not tell about an entry: its checksum, method and flags. */
struct DirectoryRecord {
    std::string name;
    std::uint32_t crc = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t uncompressedSize = 0;
};

/** Reads the archive's central directory the way the zip reader finds it (the last end record in
    the final megabyte, the same fix-up of an offset that points past the header), so records and
    the reader's entries match index by index. Empty when it cannot be read. */
std::vector<DirectoryRecord> readCentralDirectory(juce::InputStream& input)
{
    const auto total = input.getTotalLength();
    const auto tailStart = std::max<std::int64_t>(0, total - 1048576 - 22);
    juce::MemoryBlock tail;
    if (!input.setPosition(tailStart))
        return {};
    input.readIntoMemoryBlock(tail, static_cast<ssize_t>(total - tailStart));
    const auto* bytes = static_cast<const unsigned char*>(tail.getData());
    const auto tailSize = static_cast<std::int64_t>(tail.getSize());

    std::int64_t end = -1;
    for (auto i = tailSize - 22; i >= 0; --i) {
        if (readLittle32(bytes + i) == 0x06054b50) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return {};
    const auto count = readLittle16(bytes + end + 10);
    std::int64_t offset = readLittle32(bytes + end + 16);

    unsigned char signature[4] = {};
    if (offset >= 4 && input.setPosition(offset) && input.read(signature, 4) == 4 && readLittle32(signature) != 0x02014b50
        && input.setPosition(offset - 4) && input.read(signature, 4) == 4 && readLittle32(signature) == 0x02014b50)
        offset -= 4;
    if (offset < 0 || offset >= total)
        return {};

    juce::MemoryBlock directory;
    if (!input.setPosition(offset))
        return {};
    input.readIntoMemoryBlock(directory, static_cast<ssize_t>(total - offset));
    const auto* data = static_cast<const unsigned char*>(directory.getData());
    const auto size = directory.getSize();

    std::vector<DirectoryRecord> records;
    records.reserve(count);
    std::size_t position = 0;
    for (int i = 0; i < count; ++i) {
        if (position + 46 > size)
            break;
        const auto* record = data + position;
        const auto nameLength = readLittle16(record + 28);
        if (position + 46 + nameLength > size)
            break;
        DirectoryRecord entry;
        entry.flags = readLittle16(record + 8);
        entry.method = readLittle16(record + 10);
        entry.crc = readLittle32(record + 16);
        entry.uncompressedSize = readLittle32(record + 24);
        entry.name.assign(reinterpret_cast<const char*>(record + 46), nameLength);
        records.push_back(std::move(entry));
        position += 46u + nameLength + readLittle16(record + 30) + readLittle16(record + 32);
    }
    return records;
}

/** An entry name resolved below the destination. */
struct ResolvedName {
    /** The components, "." and ".." resolved, empty components dropped. */
    std::vector<std::string> components;
    bool isDirectory = false;

    [[nodiscard]] std::string relativePath(std::size_t count) const
    {
        std::string path;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                path.push_back('/');
            path += components[i];
        }
        return path;
    }
};

/** Reads the name with "\" as a separator and resolves it below the destination. Nothing for an
    absolute name, one whose ".." climbs out, a component the system cannot create, or a file
    entry that names the destination itself. */
std::optional<ResolvedName> resolveEntryName(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.starts_with('/'))
        return std::nullopt;
    ResolvedName resolved;
    resolved.isDirectory = name.ends_with('/');
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto slash = std::min(name.find('/', start), name.size());
        const auto component = std::string_view(name).substr(start, slash - start);
        start = slash + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (resolved.components.empty())
                return std::nullopt;
            resolved.components.pop_back();
            continue;
        }
        if (!hasOnlyValidFileNameCharacters(component) || component.back() == ' ' || component.back() == '.')
            return std::nullopt;
        resolved.components.emplace_back(component);
    }
    if (resolved.components.empty() && !resolved.isDirectory)
        return std::nullopt;
    return resolved;
}

std::string slashedName(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

/** One unzip run: the open archive, the destination, and the folders already known to be real
    folders inside the destination. */
class Extraction {
public:
    /** The destination is absolute and free of links. */
    Extraction(juce::ZipFile& zip, std::vector<DirectoryRecord> records, fs::path destination, ReplacePolicy policy)
        : m_zip(zip), m_records(std::move(records)), m_destination(std::move(destination)), m_policy(policy),
          m_buffer(std::make_unique<char[]>(kCopyBufferSize))
    {
        m_knownFolders.insert(std::string());
    }

    /** Writes entry `index`; nothing on success. Files written are handed to `record`. */
    std::optional<UnzipError> extract(int index, const std::string& name,
                                      const std::function<void(std::string, std::uint64_t)>& record);

private:
    /** Makes sure the first `count` components name a real folder inside the destination,
        creating missing folders; a link is followed only when it leads to a folder inside. */
    bool ensureFolder(const ResolvedName& name, std::size_t count);

    std::optional<UnzipError> writeFile(int index, const fs::path& target,
                                        const std::string& relative,
                                        const std::function<void(std::string, std::uint64_t)>& record);

    juce::ZipFile& m_zip;
    std::vector<DirectoryRecord> m_records;
    fs::path m_destination;
    ReplacePolicy m_policy;
    std::unique_ptr<char[]> m_buffer;
    std::unordered_set<std::string> m_knownFolders;
};

bool Extraction::ensureFolder(const ResolvedName& name, std::size_t count)
{
    for (std::size_t i = 1; i <= count; ++i) {
        auto relative = name.relativePath(i);
        if (m_knownFolders.contains(relative))
            continue;
        const auto folder = m_destination / utf8ToWidePath(relative);
        std::error_code error;
        auto status = fs::symlink_status(folder, error);
        if (status.type() == fs::file_type::not_found) {
            fs::create_directory(folder, error);
            status = fs::symlink_status(folder, error);
        }
        if (status.type() == fs::file_type::symlink) {
            const auto resolved = fs::canonical(folder, error);
            if (error || !isSameOrInsideFolder(resolved, m_destination) || !fs::is_directory(resolved, error))
                return false;
        } else if (status.type() != fs::file_type::directory) {
            return false;
        }
        m_knownFolders.insert(std::move(relative));
    }
    return true;
}

std::optional<UnzipError> Extraction::extract(int index, const std::string& name,
                                              const std::function<void(std::string, std::uint64_t)>& record)
{
    // A stored name holding a NUL byte reads shorter than it is: it is not written under the cut
    // name.
    if (static_cast<std::size_t>(index) < m_records.size()
        && m_records[static_cast<std::size_t>(index)].name.find('\0') != std::string::npos)
        return UnzipError::kInvalidPath;
    const auto resolved = resolveEntryName(name);
    if (!resolved)
        return UnzipError::kInvalidPath;
    const auto relative = resolved->relativePath(resolved->components.size());
    if (resolved->isDirectory)
        return ensureFolder(*resolved, resolved->components.size()) ? std::nullopt
                                                                     : std::optional(UnzipError::kFailed);
    if (!ensureFolder(*resolved, resolved->components.size() - 1))
        return UnzipError::kInvalidPath;
    return writeFile(index, m_destination / utf8ToWidePath(relative), relative, record);
}

std::optional<UnzipError> Extraction::writeFile(int index, const fs::path& target,
                                                const std::string& relative,
                                                const std::function<void(std::string, std::uint64_t)>& record)
{
    const auto* entry = m_zip.getEntry(index);
    if (entry == nullptr || static_cast<std::size_t>(index) >= m_records.size())
        return UnzipError::kFailed;
    const auto& directory = m_records[static_cast<std::size_t>(index)];
    // Encrypted entries, and methods other than stored and deflated, cannot be read.
    if (juce::String::fromUTF8(directory.name.data(), static_cast<int>(directory.name.size())) != entry->filename
        || (directory.flags & 1u) != 0 || (directory.method != 0 && directory.method != 8))
        return UnzipError::kFailed;
    std::unique_ptr<juce::InputStream> input(m_zip.createStreamForEntry(index));
    if (input == nullptr)
        return UnzipError::kFailed;

    auto file = platform::OutputFile::createNew(target);
    if (!file && file.error() == std::errc::file_exists) {
        std::error_code error;
        const auto status = fs::symlink_status(target, error);
        if (status.type() == fs::file_type::directory)
            return UnzipError::kFailed;
        const auto size = status.type() == fs::file_type::regular ? fs::file_size(target, error) : 1u;
        if (!error && size > 0) {
            if (m_policy == ReplacePolicy::kFailIfExists)
                return UnzipError::kFileExists;
            if (m_policy == ReplacePolicy::kKeepExisting)
                return std::nullopt;
            if (m_policy == ReplacePolicy::kReplaceIfSizeDiffers && status.type() == fs::file_type::regular
                && static_cast<std::int64_t>(size) == entry->uncompressedSize)
                return std::nullopt;
        }
        // The existing entry, a link included, goes; the new file never reuses it.
        if (!fs::remove(target, error) || error)
            return UnzipError::kFailed;
        file = platform::OutputFile::createNew(target);
    }
    // A file that could not be created is not listed: the list names only files on disk.
    if (!file)
        return UnzipError::kFailed;

    const auto expectedSize = static_cast<std::uint64_t>(directory.uncompressedSize);
    std::uint64_t copied = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool failed = false;
    while (true) {
        const auto read = input->read(m_buffer.get(), static_cast<int>(kCopyBufferSize));
        if (read <= 0)
            break;
        copied += static_cast<std::uint64_t>(read);
        // More data than the directory promises is damage; stop before writing it.
        if (copied > expectedSize || file->write(m_buffer.get(), static_cast<std::size_t>(read))) {
            failed = true;
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(m_buffer.get()), static_cast<uInt>(read));
    }
    failed = failed || copied != expectedSize || crc != directory.crc;
    if (!failed && entry->fileTime.toMilliseconds() > 0)
        (void)file->setLastWriteTime(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(entry->fileTime.toMilliseconds())));
    failed = static_cast<bool>(file->close()) || failed;
    if (failed) {
        std::error_code error;
        fs::remove(target, error);
        return UnzipError::kFailed;
    }
    record(relative, copied);
    return std::nullopt;
}

/** Whether the target of an entry exists with a size above 0 (links are not followed). */
bool existsNonEmpty(const fs::path& destination, const std::string& name)
{
    const auto resolved = resolveEntryName(name);
    if (!resolved || resolved->isDirectory)
        return false;
    const auto target = destination / utf8ToWidePath(resolved->relativePath(resolved->components.size()));
    std::error_code error;
    const auto status = fs::symlink_status(target, error);
    if (error || status.type() == fs::file_type::directory)
        return false;
    if (status.type() != fs::file_type::regular)
        return true;
    const auto size = fs::file_size(target, error);
    return !error && size > 0;
}

} // namespace

UnzipResult unzip(std::string_view archivePath, std::string_view destination, const UnzipProgress& progress,
                  ReplacePolicy replacePolicy, const UnzipEntryFilter& entryFilter)
{
    UnzipResult result;
    const auto archive = utf8ToWidePath(archivePath);
    std::error_code error;
    if (archivePath.empty() || !fs::is_regular_file(archive, error)) {
        result.error = UnzipError::kInvalidInput;
        return result;
    }

    if (!isValidPath(destination)) {
        result.error = UnzipError::kInvalidPath;
        return result;
    }
    const auto target = fs::absolute(utf8ToWidePath(toLongPath(destination)), error);
    if (error) {
        result.error = UnzipError::kInvalidPath;
        return result;
    }
    if (!fs::exists(fs::status(target, error))) {
        if (!createDirectories(target)) {
            QUARN_CHECK(false);
            result.error = UnzipError::kFailed;
            return result;
        }
    } else if (!fs::is_directory(target, error)) {
        result.error = UnzipError::kInvalidInput;
        return result;
    }
    const auto canonicalTarget = fs::canonical(target, error);
    if (error) {
        result.error = UnzipError::kFailed;
        return result;
    }

    // One stream serves the whole archive: no reopening of the file for each entry.
    juce::FileInputStream input(juce::File(juce::String::fromUTF8(toUtf8Path(fs::absolute(archive, error)).c_str())));
    if (!input.openedOk()) {
        result.error = UnzipError::kInvalidInput;
        return result;
    }
    juce::ZipFile zip(input);
    const int count = zip.getNumEntries();
    if (count <= 0) {
        result.error = UnzipError::kInvalidInput;
        return result;
    }
    auto records = readCentralDirectory(input);

    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const auto* entry = zip.getEntry(index);
        if (entry == nullptr) {
            result.error = UnzipError::kFailed;
            return result;
        }
        names.push_back(entry->filename.toStdString());
        if (replacePolicy == ReplacePolicy::kFailIfExists && (!entryFilter || entryFilter(slashedName(names.back())))
            && existsNonEmpty(canonicalTarget, names.back())) {
            result.error = UnzipError::kFileExists;
            return result;
        }
    }

    auto& written = result.writtenFiles.emplace();
    written.reserve(static_cast<std::size_t>(count));
    const auto recordFile = [&written](std::string name, std::uint64_t size) { written[std::move(name)] = size; };
    Extraction extraction(zip, std::move(records), canonicalTarget, replacePolicy);
    for (int index = 0; index < count; ++index) {
        if (progress && !progress(static_cast<double>(index) / static_cast<double>(count))) {
            result.error = UnzipError::kInterrupted;
            return result;
        }
        const auto& name = names[static_cast<std::size_t>(index)];
        if (entryFilter && !entryFilter(slashedName(name)))
            continue;
        if (extraction.extract(index, name, recordFile)) {
            result.error = UnzipError::kInterrupted;
            return result;
        }
    }
    return result;
}

} // namespace velk::util::files
