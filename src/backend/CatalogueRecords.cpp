#include "backend/CatalogueRecords.h"

#include "backend/JsonFieldReader.h"
#include "backend/detail/PageEnvelope.h"

namespace velk::backend {

namespace {

/** The "items" of a product page: an array, or an object whose member values are the products. */
struct ProductItems {
    std::vector<Product>& products;
    std::int64_t& sentItemCount;
};

/** A version's "type" text: 'M' or 'm' first gives 0, any other text 1; a value that is not a
    non-empty text leaves the field as it is. */
struct VersionType {
    std::int64_t& type;
};

/** "releaseDateUnix" in seconds, kept in 100-nanosecond units. */
struct ReleaseDate {
    std::optional<std::int64_t>& releaseDate;
};

constexpr std::int64_t kUnitsPerSecond = 10'000'000;

/** A product assembled from one element of "items", or nothing when it is invalid. */
std::optional<Product> readProduct(const nlohmann::json& value)
{
    Product product;
    JsonFieldReader reader(value, [&product] { product.id = 0; });
    reader.readRequired("id", StrictInteger{product.id});
    reader.readOptional("name", product.variantName);
    reader.readOptional("purchaseUrl", product.purchaseUrl);
    reader.readOptional("thumbnailUrl", product.thumbnailUrl);
    ProductDetails details;
    reader.readRequired("productDetails", details);
    if (details.id == 0 || details.name.empty() || details.brandName.empty())
        return std::nullopt;

    product.name = std::move(details.name);
    product.brandName = std::move(details.brandName);
    product.flat = details.flat.value_or(false);
    reader.readRequired("versions", product.versions);
    if (product.versions.empty() || product.id == 0)
        return std::nullopt;
    return product;
}

/** Appends the valid products among the elements of an array or the member values of an object;
    gives how many elements there were. */
std::size_t appendProducts(const nlohmann::json& value, std::vector<Product>& products)
{
    if (!value.is_array() && !value.is_object())
        return 0;
    products.reserve(products.size() + value.size());
    for (const auto& element : value) {
        if (auto product = readProduct(element))
            products.push_back(std::move(*product));
    }
    return value.size();
}

FieldRead readField(const nlohmann::json& value, ProductItems items)
{
    items.sentItemCount = static_cast<std::int64_t>(appendProducts(value, items.products));
    return FieldRead::kTaken;
}

FieldRead readField(const nlohmann::json& value, VersionType field) noexcept
{
    const auto* text = value.get_ptr<const nlohmann::json::string_t*>();
    if (text != nullptr && !text->empty())
        field.type = (text->front() == 'M' || text->front() == 'm') ? 0 : 1;
    return FieldRead::kTaken;
}

FieldRead readField(const nlohmann::json& value, ReleaseDate field) noexcept
{
    std::int64_t seconds = 0;
    if (backend::readField(value, seconds) == FieldRead::kWrongType)
        return FieldRead::kWrongType;
    std::int64_t units = 0;
    if (__builtin_mul_overflow(seconds, kUnitsPerSecond, &units))
        return FieldRead::kWrongType; // a date that does not fit counts as absent
    field.releaseDate = units;
    return FieldRead::kTaken;
}

} // namespace

void from_json(const nlohmann::json& value, ProductGroup& group)
{
    JsonFieldReader reader(value, [&group] { group.id = 0; });
    reader.readRequired("id", group.id);
    reader.readRequired("name", group.name);
    reader.readOptional("parentId", group.parentId);
    reader.readOptional("sortWeight", group.sortWeight);
}

void from_json(const nlohmann::json& value, std::vector<ProductGroup>& groups)
{
    readList(value, groups, [](const ProductGroup& group) { return group.id != 0; });
}

void from_json(const nlohmann::json& value, ProductDetails& details)
{
    JsonFieldReader reader(value, [&details] { details.id = 0; });
    reader.readRequired("id", StrictInteger{details.id});
    reader.readRequired("name", details.name);
    reader.readOptional("flat", details.flat);
    reader.readRequired("brandName", details.brandName);
}

void from_json(const nlohmann::json& value, ProductVersionDescription& description)
{
    JsonFieldReader reader(value, [&description] { description.id = 0; });
    reader.readRequired("id", StrictInteger{description.id});
    reader.readRequired("version", description.version);
    reader.readOptional("hasAccess", description.hasAccess);
}

void from_json(const nlohmann::json& value, std::vector<ProductVersionDescription>& descriptions)
{
    readList(value, descriptions, [](const ProductVersionDescription& description) { return description.id != 0; });
}

void from_json(const nlohmann::json& value, std::vector<Product>& products)
{
    if (value.is_array())
        appendProducts(value, products);
}

bool readProductPage(const nlohmann::json& value, ProductCollection& collection)
{
    JsonFieldReader reader(value, {});
    reader.readRequired("items", ProductItems{collection.items, collection.sentItemCount});
    detail::readPageEnvelope(reader, collection);
    if (!reader.ok())
        return false;
    // Only an array or an object holds products: "items" of any other type is no list at all.
    const auto items = value.find("items");
    return items != value.end() && (items->is_array() || items->is_object());
}

void from_json(const nlohmann::json& value, ProductCollection& collection)
{
    (void)readProductPage(value, collection);
}

void from_json(const nlohmann::json& value, ProductVersion& version)
{
    JsonFieldReader reader(value, [&version] { version.id = 0; });
    reader.readRequired("id", StrictInteger{version.id});
    reader.readRequired("version", version.version);
    reader.readOptional("type", VersionType{version.type});
    reader.readOptional("featured", version.featured);
    reader.readOptional("releaseDateUnix", ReleaseDate{version.releaseDate});
    reader.readRequired("totalSize", version.totalSize);
    reader.readOptional("totalAssets", version.totalAssets);
    reader.readOptional("totalExtractedSize", version.totalExtractedSize);
    reader.readOptional("assetMaxPathLength", version.assetMaxPathLength);
    reader.readOptional("assetDirectoryMaxPathLength", version.assetDirectoryMaxPathLength);
}

void from_json(const nlohmann::json& value, std::vector<ProductVersion>& versions)
{
    readList(value, versions, [](const ProductVersion& version) { return version.id != 0; });
}

} // namespace velk::backend
