#pragma once

#include "model/details/ProductManager.h"

#include <cstdint>
#include <vector>

namespace velk::model::details {

/** One page of catalogue products. pageIndex, pageSize, totalPages and totalCount describe the
    page as the backend sent it and are what the paging checks. A plain value. */
struct ProductInitPage {
    std::vector<ProductManager::Init> items; ///< the products that survived reading and conversion
    std::int64_t pageIndex = 0;
    std::int64_t pageSize = 0; ///< the number of entries the backend's page held, left-out ones included
    std::int64_t totalPages = 0;
    std::int64_t totalCount = 0;

    friend bool operator==(const ProductInitPage&, const ProductInitPage&) = default;
};

} // namespace velk::model::details
