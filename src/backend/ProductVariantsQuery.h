#pragma once

#include "backend/PurchaseFilter.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velk::backend {

/** One page of a partner's catalogue listing. A plain value. */
struct ProductVariantsQuery {
    /** The partner whose catalogue is listed; copied into the returned page. */
    std::int64_t partnerId = 0;
    /** The order's numeric code, chosen by the caller. */
    std::int64_t sort = 0;
    /** Restricts the listing to one product group. */
    std::optional<std::int64_t> productGroupId;
    /** Ownership restriction; empty means none. */
    PurchaseFilters filter;
    /** Search text; empty means none. */
    std::string textFilter;
    /** Items per page; values below 1 are sent as 1. */
    std::int64_t pageSize = 1;
    /** The page, from 0; values below 0 are sent as 0. */
    std::int64_t pageIndex = 0;

    friend bool operator==(const ProductVariantsQuery&, const ProductVariantsQuery&) = default;
};

} // namespace velk::backend
