#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Records of the product-groups, product-variants and product-variant-versions answers. Plain
// values, owned by whoever holds them; texts are kept exactly as received (UTF-8). The from_json
// readers never fail as a whole and never throw on any JSON value: a required key that is absent
// or holds a value of another JSON type marks the record invalid, and list readers leave invalid
// entries out. They keep no state and run on the caller's thread.

namespace velk::backend {

/** One node of a partner's product-group tree. Invalid when id is 0. */
struct ProductGroup {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> parentId;
    std::int64_t sortWeight = 0;

    friend bool operator==(const ProductGroup&, const ProductGroup&) = default;
};

/** The "productDetails" object of a product variant. Only its name, flat flag and brand name reach
    the product; its id is used to test it. */
struct ProductDetails {
    std::int64_t id = 0;
    std::string name;
    std::optional<bool> flat;
    std::string brandName;

    friend bool operator==(const ProductDetails&, const ProductDetails&) = default;
};

/** One entry of a product variant's version list. Invalid when id is 0. */
struct ProductVersionDescription {
    std::int64_t id = 0;
    std::string version;
    bool hasAccess = false;

    friend bool operator==(const ProductVersionDescription&, const ProductVersionDescription&) = default;
};

/** One product variant of a catalogue page. Invalid when id is 0. */
struct Product {
    std::int64_t id = 0;
    std::string name;                       ///< the product's name, from "productDetails"
    bool flat = false;
    std::string brandName;
    std::optional<std::string> variantName; ///< the variant's own "name"
    std::optional<std::string> thumbnailUrl;
    std::optional<std::string> purchaseUrl;
    std::vector<ProductVersionDescription> versions;

    friend bool operator==(const Product&, const Product&) = default;
};

/** One page of the product-variants answer. partnerId is not in the body: the request copies the
    partner it asked for into it. */
struct ProductCollection {
    std::int64_t partnerId = 0;
    std::vector<Product> items;
    std::int64_t pageIndex = 0;
    std::int64_t totalPages = 0;
    std::int64_t totalCount = 0;
    bool hasPreviousPage = false;
    bool hasNextPage = false;
    /** How many entries "items" held as the backend sent them, before invalid products were left
        out; what the paging compares with the page size. */
    std::int64_t sentItemCount = 0;

    friend bool operator==(const ProductCollection&, const ProductCollection&) = default;
};

/** One element of the product-variant-versions answer. Invalid when id is 0. */
struct ProductVersion {
    std::int64_t id = 0;
    std::string version;
    std::int64_t type = 1; ///< 0 for a type text beginning with 'M' or 'm', otherwise 1
    bool featured = true;
    std::optional<std::int64_t> totalAssets;
    std::optional<std::int64_t> totalExtractedSize;
    std::int64_t totalSize = 0;
    std::optional<std::int64_t> releaseDate; ///< 100-nanosecond units since 1970-01-01 UTC
    std::optional<std::int64_t> assetMaxPathLength;
    std::optional<std::int64_t> assetDirectoryMaxPathLength;

    friend bool operator==(const ProductVersion&, const ProductVersion&) = default;
};

/** Reads one product group; a missing "id" or "name" sets id to 0. */
void from_json(const nlohmann::json& value, ProductGroup& group);
/** Appends the valid groups of a JSON array, in order. */
void from_json(const nlohmann::json& value, std::vector<ProductGroup>& groups);

/** Reads the details of a product; a missing "id", "name" or "brandName" sets id to 0. */
void from_json(const nlohmann::json& value, ProductDetails& details);

/** Reads one version description; a missing "id" or "version" sets id to 0. */
void from_json(const nlohmann::json& value, ProductVersionDescription& description);
/** Appends the valid version descriptions of a JSON array, in order. */
void from_json(const nlohmann::json& value, std::vector<ProductVersionDescription>& descriptions);

/** Appends the valid products of a JSON array, in order. A product is left out when its
    "productDetails" lack an id, a name or a brand name, or when none of its versions is valid. */
void from_json(const nlohmann::json& value, std::vector<Product>& products);

/** Reads a page of products. "items" may be an array or an object (its member values are the
    products); any other value gives no product. A missing key stops the reading: the fields after
    it keep 0 or false. */
void from_json(const nlohmann::json& value, ProductCollection& collection);
/** Reads a page of products as from_json does; whether the page could be read: false when the
    value is no object, when "items" is neither an array nor an object, or when a key of the page
    envelope is missing or of another JSON type. Products left out do not make it unreadable. */
[[nodiscard]] bool readProductPage(const nlohmann::json& value, ProductCollection& collection);

/** Reads one version record; a missing "id", "version" or "totalSize" sets id to 0. "type" and
    "releaseDateUnix" follow their own rules: a type text beginning with 'M' or 'm' gives 0,
    anything else keeps 1; the release date is the seconds times 10,000,000 and stays absent when
    that does not fit 64 bits. */
void from_json(const nlohmann::json& value, ProductVersion& version);
/** Appends the valid version records of a JSON array, in order. */
void from_json(const nlohmann::json& value, std::vector<ProductVersion>& versions);

} // namespace velk::backend
