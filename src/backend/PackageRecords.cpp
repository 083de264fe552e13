/*
 * Turns the backend's JSON answers into asset, package and page records and into a download
 * endpoint. The asset and package readers pull their keys through a JsonFieldReader, whose
 * callback sets the record's invalid mark, an empty path or an id of 0. The list readers hand
 * readList a predicate testing that same mark, so callback and predicate must change together.
 * Pages use these list readers too, but count the raw array first.
 */
#include "backend/PackageRecords.h"

#include "backend/JsonFieldReader.h"
#include "backend/UrlParts.h"
#include "backend/detail/PageEnvelope.h"

#include <string_view>

namespace velk::backend {

namespace {

/** Whether the file name of a path (the text after its last '/', or the whole path) marks a
    temporary office file: at least 2 characters beginning with "~$". */
bool isTemporaryFileName(std::string_view path) noexcept
{
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.size() >= 2 && name.starts_with("~$");
}

template<typename T>
struct PageItems {
    std::vector<T>& items;
    std::int64_t& sentItemCount;
};

template<typename T>
FieldRead readField(const nlohmann::json& value, PageItems<T> field)
{
    // Counted before from_json drops invalid records: three assets, one without a path, give
    // sentItemCount 3 and two items. A value that is not an array leaves both untouched yet counts
    // as read, so the reader stays usable for the envelope.
    if (value.is_array())
        field.sentItemCount = static_cast<std::int64_t>(value.size());
    from_json(value, field.items);
    return FieldRead::kTaken;
}

template<typename T>
void readPage(const nlohmann::json& value, Page<T>& page)
{
    JsonFieldReader reader(value, {});
    reader.readRequired("items", PageItems<T>{page.items, page.sentItemCount});
    detail::readPageEnvelope(reader, page);
}

} // namespace

void from_json(const nlohmann::json& value, AssetInfo& asset)
{
    // When "size" is missing the path has already been stored, so it has to be cleared again here.
    JsonFieldReader reader(value, [&asset] { asset.path.clear(); });
    reader.readRequired("packageId", asset.packageId);
    reader.readRequired("path", asset.path);
    reader.readRequired("size", asset.size);
    reader.readOptional("scannable", asset.scannable);
    // A path such as "docs/~$plan.docx" gets the same mark as a missing key, so list readers drop
    // it too.
    if (isTemporaryFileName(asset.path))
        asset.path.clear();
}

void from_json(const nlohmann::json& value, std::vector<AssetInfo>& assets)
{
    readList(value, assets, [](const AssetInfo& asset) { return !asset.path.empty(); });
}

void from_json(const nlohmann::json& value, PackageInfo& package)
{
    JsonFieldReader reader(value, [&package] { package.id = 0; });
    reader.readRequired("id", package.id);
    reader.readRequired("size", package.size);
    reader.readOptional("extractedSize", package.extractedSize);
    reader.readOptional("assetMaxPathLength", package.assetMaxPathLength);
    reader.readOptional("assetDirectoryMaxPathLength", package.assetDirectoryMaxPathLength);
}

void from_json(const nlohmann::json& value, std::vector<PackageInfo>& packages)
{
    readList(value, packages, [](const PackageInfo& package) { return package.id != 0; });
}

void from_json(const nlohmann::json& value, Page<AssetInfo>& page)
{
    readPage(value, page);
}

void from_json(const nlohmann::json& value, Page<PackageInfo>& page)
{
    readPage(value, page);
}

void from_json(const nlohmann::json& value, std::optional<PackageDownloadEndpoint>& endpoint)
{
    endpoint.reset();
    std::string url;
    PackageDownloadEndpoint record;
    JsonFieldReader reader(value, {});
    reader.readRequired("url", url);
    reader.readRequired("size", record.size);
    reader.readRequired("checksum", record.checksum);
    // The length test keeps front() and back() valid and leaves at least one character once both
    // quotes are gone.
    if (!reader.ok() || url.size() <= 2)
        return;
    if (url.front() == '"' && url.back() == '"') {
        url.pop_back();
        url.erase(0, 1);
    }
    // A url without a host ("/packs/a.zip", "https:///a.zip") leaves nothing to connect to.
    if (const auto parts = splitUrl(url)) {
        // The parts are views into url, so they are copied while it is alive and unchanged.
        record.domain = parts->origin;
        record.path = parts->path;
        endpoint = std::move(record);
    }
}

} // namespace velk::backend
