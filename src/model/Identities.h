#pragma once

#include "util/FlatHash.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velk::model {

namespace details {

/** 64-bit FNV-1a over the eight bytes of a value, least significant byte first. */
[[nodiscard]] constexpr std::uint64_t fnv1a64(std::uint64_t value) noexcept
{
    std::uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (8 * i)) & 0xffu;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace details

/** A partner, the party through which products are obtained. Its values are those of the high
    32 bits of a ProductId. */
struct PartnerId {
    std::int64_t value = 0;
    friend constexpr bool operator==(PartnerId, PartnerId) = default;
};

/** One product variant of one partner: the partner id in the high 32 bits, the backend's
    product variant id in the low 32 bits. */
struct ProductId {
    std::uint64_t value = 0;

    /** Packs a partner and a variant number; only the low 32 bits of the variant are kept. */
    [[nodiscard]] static constexpr ProductId make(PartnerId partner, std::uint32_t variant) noexcept
    {
        return ProductId{(static_cast<std::uint64_t>(partner.value) << 32) | variant};
    }

    /** The oldest saved form held only a variant number: such products belong to partner 1. */
    [[nodiscard]] static constexpr ProductId fromLegacyVariant(std::uint32_t variant) noexcept
    {
        return make(PartnerId{1}, variant);
    }

    [[nodiscard]] constexpr std::uint32_t variantId() const noexcept
    {
        return static_cast<std::uint32_t>(value & 0xffffffffu);
    }

    [[nodiscard]] constexpr PartnerId partnerId() const noexcept
    {
        return PartnerId{static_cast<std::int64_t>(value >> 32)};
    }

    friend constexpr bool operator==(ProductId, ProductId) = default;
};

/** One version of one product variant: the backend's product variant version id. */
struct ProductVersionId {
    std::int64_t value = 0;
    friend constexpr bool operator==(ProductVersionId, ProductVersionId) = default;
};

/** A node of the backend's product-group tree. Negative values are the user interface's
    built-in groups (see BuiltInProductGroup). */
struct ProductGroupId {
    std::int64_t value = 0;
    friend constexpr bool operator==(ProductGroupId, ProductGroupId) = default;
};

/** Built-in product groups of the user interface, turned into exclusive status filters. */
namespace BuiltInProductGroup {
inline constexpr ProductGroupId kShop{-2};
inline constexpr ProductGroupId kMyProducts{-3};
inline constexpr ProductGroupId kAvailable{-4};
inline constexpr ProductGroupId kInstalled{-5};
inline constexpr ProductGroupId kRepairs{-6};
inline constexpr ProductGroupId kUpdates{-7};
} // namespace BuiltInProductGroup

/** A byte count. */
struct Bytes {
    std::int64_t value = 0;
    friend constexpr auto operator<=>(Bytes, Bytes) = default;
};

/** A transfer rate in bytes per second. */
struct BytesPerSecond {
    std::int64_t value = 0;
    friend constexpr auto operator<=>(BytesPerSecond, BytesPerSecond) = default;
};

namespace details {

/** One package (one downloadable archive) of a product version: the backend's package id. */
struct AssetPackageId {
    std::int64_t value = 0;
    friend constexpr bool operator==(AssetPackageId, AssetPackageId) = default;
};

} // namespace details

} // namespace velk::model

#define VELK_IDENTITY_HASH(Type, member)                                                             \
    template<>                                                                                       \
    struct std::hash<Type> {                                                                         \
        std::size_t operator()(Type id) const noexcept                                               \
        {                                                                                            \
            return static_cast<std::size_t>(                                                         \
                velk::model::details::fnv1a64(static_cast<std::uint64_t>(id.member)));               \
        }                                                                                            \
    };

// In the flat maps an identity hashes to its integer: ids handed out in sequence take
// neighbouring slots there, so a walk over them in order reads few cache lines.
#define VELK_IDENTITY_FLAT_HASH(Type, member)                                                        \
    template<>                                                                                       \
    struct velk::util::FlatHash<Type> {                                                              \
        std::size_t operator()(Type id) const noexcept { return static_cast<std::size_t>(id.member); } \
    };

#define VELK_IDENTITY_HASHES(Type, member)                                                           \
    VELK_IDENTITY_HASH(Type, member)                                                                 \
    VELK_IDENTITY_FLAT_HASH(Type, member)

VELK_IDENTITY_HASHES(velk::model::ProductId, value)
VELK_IDENTITY_HASHES(velk::model::ProductVersionId, value)
VELK_IDENTITY_HASHES(velk::model::PartnerId, value)
VELK_IDENTITY_HASHES(velk::model::ProductGroupId, value)
VELK_IDENTITY_HASHES(velk::model::details::AssetPackageId, value)

#undef VELK_IDENTITY_HASHES
#undef VELK_IDENTITY_FLAT_HASH
#undef VELK_IDENTITY_HASH
