#include "model/details/ProductVersionFile.h"

#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <chrono>
#include <system_error>

namespace velk::model::details {

namespace fs = std::filesystem;
namespace files = util::files;

namespace {

std::int64_t ticksSince1970()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool isPresent(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

fs::path getProductVersionFilePath(std::string_view location)
{
    return files::joinPath(location, kProductVersionFileName);
}

std::expected<std::optional<SerializeProductVersions>, ProductVersionFileError>
readProductVersionFile(const fs::path& path)
{
    if (!isPresent(path))
        return std::optional<SerializeProductVersions>{};
    if (files::isDirectoryWide(path)) {
        // Nothing but the marker belongs here; once the folder is gone there simply is no file.
        files::removeAll(path);
        if (isPresent(path))
            return std::unexpected(ProductVersionFileError::kFailedToWrite);
        return std::optional<SerializeProductVersions>{};
    }
    const auto text = files::readFile(path);
    if (!text)
        return std::unexpected(ProductVersionFileError::kFailedToRead);
    return parseProductVersionFileText(*text);
}

std::optional<SemanticVersion> readMarkedVersion(std::string_view folder, ProductId productId)
{
    const auto path = getProductVersionFilePath(folder);
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return std::nullopt;
    const auto text = files::readFile(path);
    if (!text)
        return std::nullopt;
    const auto products = parseVersionMarkerProducts(*text);
    if (!products)
        return std::nullopt;
    const auto entry = products->find(productId);
    if (entry == products->end())
        return std::nullopt;
    return entry->second;
}

std::optional<ProductVersionFileError> writeProductVersionFile(const fs::path& path, const SerializeProductVersions& record)
{
    std::error_code error;
    const auto absolute = fs::absolute(path, error);
    if (error)
        return ProductVersionFileError::kFailedToWrite;
    const auto result = files::writeHiddenTextFile(juce::File(juce::String::fromUTF8(files::toUtf8Path(absolute).c_str())),
                                                   productVersionFileText(record));
    return result.ok ? std::nullopt : std::optional(ProductVersionFileError::kFailedToWrite);
}

std::optional<ProductVersionFileError> markProductVersionFile(std::string_view location, ProductId productId,
                                                              SemanticVersion version, InstallVersionTaskType task)
{
    const auto path = getProductVersionFilePath(location);
    auto read = readProductVersionFile(path);
    if (!read)
        return read.error();
    auto record = std::move(*read).value_or(SerializeProductVersions{});
    const auto found = record.products.find(productId);
    if (found == record.products.end() || found->second != version) {
        record.products[productId] = version;
        record.history.push_back({productId, version, task, ticksSince1970()});
    }
    return writeProductVersionFile(path, record);
}

std::optional<ProductVersionFileError> unmarkProductVersionFile(std::string_view location, ProductId productId)
{
    const auto path = getProductVersionFilePath(location);
    if (!isPresent(path))
        return std::nullopt;
    auto read = readProductVersionFile(path);
    if (!read)
        return read.error();
    if (!read->has_value())
        return isPresent(path) ? std::optional(ProductVersionFileError::kFailedToRead) : std::nullopt;
    auto& record = **read;
    if (record.products.erase(productId) == 0)
        return std::nullopt;
    if (record.products.empty()) {
        std::error_code error;
        fs::remove(path, error);
        return error ? std::optional(ProductVersionFileError::kFailedToWrite) : std::nullopt;
    }
    return writeProductVersionFile(path, record);
}

} // namespace velk::model::details
