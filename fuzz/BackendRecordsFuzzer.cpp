// Feeds arbitrary bytes to every reader of the backend's records. A reader must never throw, crash
// or break the promises of its record (what a list keeps, how a page counts its items, how an
// endpoint is split); a broken promise stops the run like a sanitizer report.

#include "backend/AccountRecords.h"
#include "backend/CatalogueRecords.h"
#include "backend/PackageRecords.h"
#include "backend/TokenResponse.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace velk::backend;

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

template<typename Record>
Record read(const nlohmann::json& value)
{
    Record record{};
    from_json(value, record);
    return record;
}

void readEveryRecord(const nlohmann::json& value)
{
    if (const auto details = read<std::optional<ClientAppDetails>>(value))
        require(value.is_object());
    (void)read<UserData>(value);
    for (const auto& partner : read<std::vector<UserPartner>>(value))
        require(partner.partnerId != 0);
    const auto partners = read<std::vector<Partner>>(value);
    require(partners.size() == (value.is_array() ? value.size() : 0));
    (void)read<ConnectState>(value);

    for (const auto& group : read<std::vector<ProductGroup>>(value))
        require(group.id != 0);
    (void)read<ProductDetails>(value);
    for (const auto& description : read<std::vector<ProductVersionDescription>>(value))
        require(description.id != 0);
    for (const auto& product : read<std::vector<Product>>(value))
        require(product.id != 0 && !product.name.empty() && !product.brandName.empty() && !product.versions.empty());
    const auto collection = read<ProductCollection>(value);
    require(collection.sentItemCount >= 0 && collection.items.size() <= static_cast<std::size_t>(collection.sentItemCount));
    for (const auto& version : read<std::vector<ProductVersion>>(value))
        require(version.id != 0 && (version.type == 0 || version.type == 1));

    for (const auto& asset : read<std::vector<AssetInfo>>(value))
        require(!asset.path.empty());
    for (const auto& package : read<std::vector<PackageInfo>>(value))
        require(package.id != 0);
    const auto assets = read<Page<AssetInfo>>(value);
    require(assets.items.size() <= static_cast<std::size_t>(assets.sentItemCount));
    const auto packages = read<Page<PackageInfo>>(value);
    require(packages.items.size() <= static_cast<std::size_t>(packages.sentItemCount));
    if (const auto endpoint = read<std::optional<PackageDownloadEndpoint>>(value))
        require(!endpoint->domain.empty() && endpoint->domain.back() != '/' &&
                (endpoint->path.empty() || endpoint->path.front() == '/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto tokens = parseTokenResponse(body, "client"))
        require(tokens->clientId == "client");

    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return 0;
    readEveryRecord(value);
    // Every member and element is also read as a body of its own, so the nested readers see
    // arbitrary values at their root.
    if (value.is_structured()) {
        for (const auto& element : value)
            readEveryRecord(element);
    }
    return 0;
}
