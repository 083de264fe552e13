#pragma once

#include "model/Identities.h"
#include "model/ProductVersionDescription.h"
#include "model/details/ProductTrack.h"

#include <optional>
#include <string>
#include <vector>

namespace velk::model::details {

/** Holds the products the model knows. So far only the record in which it receives a catalogue
    product and its paged walks through product lists. */
class ProductManager {
public:
    /** One paged walk through a backend product list (see ProductTrack). */
    using Track = ProductTrack;

    /** One catalogue product as the manager receives it. A plain value. */
    struct Init {
        ProductId id; ///< partner id in the high 32 bits, product variant id in the low 32
        std::string name;
        std::string brandName;
        bool separateProductsByBrand = false; ///< copied from the product's partner
        std::optional<std::string> thumbnailUrl;
        std::optional<std::string> purchaseUrl;
        std::optional<std::string> variantName; ///< the variant's own name
        bool flat = false;
        ProductVersionId targetVersionId; ///< the version offered for download
        std::vector<ProductVersionDescription> versions; ///< highest version first

        friend bool operator==(const Init&, const Init&) = default;
    };
};

} // namespace velk::model::details
