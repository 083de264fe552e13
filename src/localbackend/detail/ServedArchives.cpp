#include "localbackend/detail/ServedArchives.h"

#include "localbackend/detail/Encoding.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace velk::localbackend::detail {
namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::string_view kEndRecordSignature{"PK\x05\x06", 4};

/** The archive with a zip comment of `extraBytes` bytes; the same archive when it does not end in
    an end-of-central-directory record without comment. */
std::shared_ptr<const PackageArchive> withComment(std::shared_ptr<const PackageArchive> archive,
    std::uint16_t extraBytes)
{
    const std::string& bytes = archive->bytes;
    if (bytes.size() < kEndRecordSize
        || std::string_view(bytes).substr(bytes.size() - kEndRecordSize, 4) != kEndRecordSignature
        || bytes[bytes.size() - 2] != 0 || bytes[bytes.size() - 1] != 0)
        return archive;
    auto grown = std::make_shared<PackageArchive>();
    grown->bytes.reserve(bytes.size() + extraBytes);
    grown->bytes = bytes;
    grown->bytes[bytes.size() - 2] = static_cast<char>(extraBytes & 0xff);
    grown->bytes[bytes.size() - 1] = static_cast<char>(extraBytes >> 8);
    grown->bytes.append(extraBytes, '#');
    grown->sha256 = sha256Hex(grown->bytes);
    return grown;
}

/** Size and SHA-256 of a file, read in blocks. */
std::optional<std::pair<std::uint64_t, std::string>> digestFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> block(1 << 20);
    std::uint64_t size = 0;
    while (stream) {
        stream.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto count = static_cast<std::size_t>(stream.gcount());
        if (count > 0 && EVP_DigestUpdate(context.get(), block.data(), count) != 1)
            return std::nullopt;
        size += count;
    }
    if (!stream.eof())
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return std::pair{size, toHex(std::string_view(reinterpret_cast<const char*>(digest), length))};
}

} // namespace

ServedArchives::ServedArchives(const FixtureCatalogue& catalogue, const FaultSwitches& faults)
    : m_catalogue(catalogue)
    , m_faults(faults)
{
}

bool ServedArchives::addFile(std::int64_t packageId, const std::filesystem::path& file)
{
    auto digest = digestFile(file);
    if (!digest)
        return false;
    ServedArchive served;
    served.size = digest->first;
    served.sha256 = std::move(digest->second);
    served.file = file;
    const std::lock_guard lock(m_mutex);
    m_files[packageId] = std::move(served);
    return true;
}

std::optional<ServedArchive> ServedArchives::find(std::int64_t packageId) const
{
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_files.find(packageId); found != m_files.end())
            return found->second;
    }
    auto archive = m_catalogue.archive(packageId);
    if (!archive)
        return std::nullopt;
    if (const auto growth = m_faults.archiveGrowth(packageId); growth > 0)
        archive = withComment(std::move(archive), growth);
    return ServedArchive{archive->bytes.size(), archive->sha256, archive, {}};
}

} // namespace velk::localbackend::detail
