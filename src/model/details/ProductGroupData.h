#pragma once

#include "model/Identities.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velk::model::details {

/** One node of a partner's product-group tree. A plain value. */
struct ProductGroupData {
    ProductGroupId id;
    std::string name;
    std::optional<ProductGroupId> parentId; ///< none for a root group
    std::int64_t sortWeight = 0;

    friend bool operator==(const ProductGroupData&, const ProductGroupData&) = default;
};

} // namespace velk::model::details
