#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velk::model {

/** A product's presence on disk. Stored as an integer; any other value read from storage is
    invalid. */
enum class ProductExists : std::int64_t {
    kMissing = 0,    ///< not found (never located, or looked for and not found)
    kIncomplete = 1, ///< found, with missing files or files of the wrong size that count
    kComplete = 2,   ///< found with every expected file
};

/** How the downloads and installs of one product are scheduled. Stored in the settings as an
    integer. */
enum class ImportFlow : std::int64_t {
    kSequential = 0,                   ///< download every package one after the other, then install
    kConcurrent = 1,                   ///< download packages concurrently, then install
    kConcurrentDownloadAndInstall = 2, ///< install each package once its download has finished
};

/** The key by which the backend orders the product list. */
enum class ProductSortableParameter : std::int64_t {
    kReleaseDate = 0,
    kSize = 1,
    kName = 2,
    kVariant = 3,
};

/** The order of the product list. Where no order was chosen the list behaves as
    {kReleaseDate, ascending}. */
struct ProductOrderBy {
    ProductSortableParameter parameter = ProductSortableParameter::kReleaseDate;
    bool descending = false;
    friend constexpr bool operator==(const ProductOrderBy&, const ProductOrderBy&) = default;
};

/** Which part of the catalogue the product list shows. Values above kMyProducts are applied
    locally on larger pages. */
enum class ProductExclusiveStatusFilter : std::int64_t {
    kShop = 0,       ///< the store's products (backend only)
    kMyProducts = 1, ///< every owned product (backend only)
    kAvailable = 2,  ///< owned products that are not on disk
    kInstalled = 3,  ///< products found on disk, complete or not
    kUpdates = 4,    ///< installed products for which a newer version counts as an update
    kRepairs = 5,    ///< products found incomplete
};

/** The integer an enumeration is stored and shown as. */
template<typename Enum>
[[nodiscard]] constexpr std::int64_t toInt(Enum value) noexcept
{
    return static_cast<std::int64_t>(value);
}

/** Reads a stored integer; nothing when it names no enumerator. */
[[nodiscard]] constexpr std::optional<ProductExists> productExistsFromInt(std::int64_t value) noexcept
{
    if (value < 0 || value > 2)
        return std::nullopt;
    return static_cast<ProductExists>(value);
}

[[nodiscard]] constexpr std::optional<ImportFlow> importFlowFromInt(std::int64_t value) noexcept
{
    if (value < 0 || value > 2)
        return std::nullopt;
    return static_cast<ImportFlow>(value);
}

[[nodiscard]] constexpr std::optional<ProductSortableParameter> sortableParameterFromInt(std::int64_t value) noexcept
{
    if (value < 0 || value > 3)
        return std::nullopt;
    return static_cast<ProductSortableParameter>(value);
}

[[nodiscard]] constexpr std::optional<ProductExclusiveStatusFilter> exclusiveStatusFilterFromInt(std::int64_t value) noexcept
{
    if (value < 0 || value > 5)
        return std::nullopt;
    return static_cast<ProductExclusiveStatusFilter>(value);
}

/** The label of an import flow in the settings view. */
[[nodiscard]] constexpr std::string_view toLabel(ImportFlow flow) noexcept
{
    switch (flow) {
    case ImportFlow::kSequential: return "Sequential";
    case ImportFlow::kConcurrent: return "Concurrent";
    case ImportFlow::kConcurrentDownloadAndInstall: return "Concurrent download and install";
    }
    return {};
}

/** The label of a sort key. */
[[nodiscard]] constexpr std::string_view toLabel(ProductSortableParameter parameter) noexcept
{
    switch (parameter) {
    case ProductSortableParameter::kReleaseDate: return "Release Date";
    case ProductSortableParameter::kSize: return "File Size";
    case ProductSortableParameter::kName: return "Name";
    case ProductSortableParameter::kVariant: return "Variant";
    }
    return {};
}

/** Whether the product manager applies this filter itself (on larger pages). */
[[nodiscard]] constexpr bool isLocalFilter(ProductExclusiveStatusFilter filter) noexcept
{
    return toInt(filter) > toInt(ProductExclusiveStatusFilter::kMyProducts);
}

} // namespace velk::model
