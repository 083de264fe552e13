#pragma once

#include "model/details/Product.h"
#include "model/details/ProductManager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// A catalogue of partner 3 for the product manager's tests. Product n has the versions 3.0.0
// (the target), 2.0.0 and 1.0.0 with the ids 10n+3, 10n+2 and 10n+1; owned products have access
// to all three, others to none.
namespace tovlin::test::manager {

using namespace velk::model;
using namespace velk::model::details;
using Init = ProductManager::Init;
using PageInfo = PagesTracker::PageInfo;

inline constexpr PartnerId kPartner{3};

inline ProductId idOf(std::uint32_t variant)
{
    return ProductId::make(kPartner, variant);
}

inline ProductVersionId versionOf(std::uint32_t variant, int major)
{
    return ProductVersionId{static_cast<std::int64_t>(variant) * 10 + major};
}

inline Init item(std::uint32_t variant, bool owned = true)
{
    Init init{idOf(variant), fmt::format("Product {}", variant), "Brand", false,
              fmt::format("https://img/{}.png", variant), std::nullopt, std::nullopt, false, versionOf(variant, 3), {}};
    for (int major = 3; major >= 1; --major)
        init.versions.push_back({versionOf(variant, major), SemanticVersion::make(static_cast<std::uint16_t>(major), 0, 0), owned});
    return init;
}

/** Products first .. first + count - 1. */
inline std::vector<Init> items(std::uint32_t first, std::uint32_t count, bool owned = true)
{
    std::vector<Init> list;
    for (std::uint32_t variant = first; variant < first + count; ++variant)
        list.push_back(item(variant, owned));
    return list;
}

/** The one page of a list of count items. */
inline PageInfo wholePage(std::size_t count)
{
    const auto items = static_cast<std::int64_t>(count);
    return {0, items, items > 0 ? 1 : 0, items};
}

inline ProductVersion versionRecord(std::uint32_t variant, int major, bool featured = false)
{
    ProductVersion record;
    record.id = versionOf(variant, major);
    record.version = SemanticVersion::make(static_cast<std::uint16_t>(major), 0, 0);
    record.featured = featured;
    record.totalSize = 1000 * major;
    record.totalExtractedSize = 2000 * major;
    record.totalAssets = 10;
    return record;
}

inline std::string locationOf(std::uint32_t variant)
{
    return fmt::format("C:\\Content\\P{}", variant);
}

} // namespace tovlin::test::manager
