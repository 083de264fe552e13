#pragma once

#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/SemanticVersion.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velk::model {

/** A product's presence on disk as the views show it. A plain value. */
struct ProductInstallData {
    ProductExists exists = ProductExists::kMissing;
    std::optional<std::string> location;             ///< without long-path prefix
    std::optional<details::SemanticVersion> version; ///< the installed version
    /** Files that make the product incomplete; present only when at least 1. */
    std::optional<std::int64_t> problemCount;

    friend bool operator==(const ProductInstallData&, const ProductInstallData&) = default;
};

/** One catalogue product with what is known of it locally, as the views read it. Owned by its
    Product; read on the message thread. A plain value. */
struct ProductData {
    ProductId id;
    std::string name;
    std::string brandName;
    ProductVersionId targetVersionId; ///< the version offered for download
    details::SemanticVersion targetVersion;
    std::optional<std::string> thumbnailUrl;
    std::optional<std::string> purchaseUrl;
    std::optional<std::string> variantName;
    /** Figures of the version that applies (the installed one when located, else the target). */
    std::optional<std::int64_t> totalSize;
    std::optional<std::int64_t> totalExtractedSize;
    std::optional<std::int64_t> totalAssets;
    std::optional<std::int64_t> releaseDate; ///< 100-nanosecond units since 1970-01-01 UTC
    ProductInstallData install;
    // The flags together: one catalogue holds tens of thousands of these.
    bool separateProductsByBrand = false;
    bool hasUpdate = false;
    bool isOwned = false; ///< the account has access to the target version
    bool flat = false;

    friend bool operator==(const ProductData&, const ProductData&) = default;
};

} // namespace velk::model
