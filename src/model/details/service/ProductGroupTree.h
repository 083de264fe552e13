#pragma once

#include "model/ProductGroupNode.h"
#include "model/details/ProductGroupData.h"

#include <vector>

namespace velk::model::details::service {

/** The tree of a partner's flat group list: roots and children in list order, a child listed
    before its parent nested all the same. Groups without a name, and groups whose parent is never
    listed with a name (with everything below them), are left out. Pure; any thread. */
[[nodiscard]] std::vector<ProductGroupNode> buildProductGroupTree(const std::vector<ProductGroupData>& groups);

} // namespace velk::model::details::service
