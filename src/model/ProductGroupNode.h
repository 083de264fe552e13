#pragma once

#include "model/Identities.h"

#include <optional>
#include <string>
#include <vector>

namespace velk::model {

/** One node of a partner's product-group tree, as the group filter table shows it. A plain
    value. */
struct ProductGroupNode {
    std::string name;
    std::optional<ProductGroupId> id;
    std::vector<ProductGroupNode> children; ///< in the order the stored group list names them

    friend bool operator==(const ProductGroupNode&, const ProductGroupNode&) = default;
};

} // namespace velk::model
