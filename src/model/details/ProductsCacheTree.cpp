#include "model/details/ProductsCacheTree.h"

namespace velk::model::details {

namespace {

std::optional<std::int64_t> int64Property(const juce::ValueTree& tree, const juce::Identifier& name)
{
    const auto* value = tree.getPropertyPointer(name);
    if (value == nullptr || !value->isInt64())
        return std::nullopt;
    return static_cast<juce::int64>(*value);
}

/** Whether a stored id part fits the 32-bit half of a ProductId it is packed into. */
bool fitsHalf(std::int64_t value) noexcept
{
    return value >= 0 && value <= std::int64_t{0xffffffff};
}

} // namespace

std::string_view toString(SavedInfoError error) noexcept
{
    switch (error) {
    case SavedInfoError::kMalformed: return "malformed saved record";
    case SavedInfoError::kUnsupportedVersion: return "unsupported saved record version";
    }
    return "unknown saved record error";
}

std::optional<ProductId> readSavedProductId(const juce::ValueTree& record)
{
    if (!record.isValid() || record.getType() != savedinfo::kRecordType)
        return std::nullopt;
    const auto version = int64Property(record, savedinfo::kVersion);
    if (!version)
        return std::nullopt;

    if (*version == savedinfo::kLegacyRecordVersion) {
        const auto variant = int64Property(record, savedinfo::kGuid);
        if (!variant || !fitsHalf(*variant))
            return std::nullopt;
        return ProductId::fromLegacyVariant(static_cast<std::uint32_t>(*variant));
    }
    if (*version == savedinfo::kRecordVersion) {
        const auto partner = int64Property(record, savedinfo::kPartnerId);
        const auto variant = int64Property(record, savedinfo::kProductVariantId);
        if (!partner || !variant || !fitsHalf(*partner) || !fitsHalf(*variant))
            return std::nullopt;
        return ProductId::make(PartnerId{*partner}, static_cast<std::uint32_t>(*variant));
    }
    return std::nullopt;
}

juce::ValueTree makeSavedInfoRoot()
{
    juce::ValueTree root(savedinfo::kRootType);
    root.setProperty(savedinfo::kVersion, juce::int64{savedinfo::kRootVersion}, nullptr);
    return root;
}

std::optional<SavedInfos> readSavedInfos(const juce::ValueTree& root)
{
    if (!root.isValid() || root.getType() != savedinfo::kRootType
        || int64Property(root, savedinfo::kVersion) != savedinfo::kRootVersion)
        return std::nullopt;

    SavedInfos records;
    records.reserve(static_cast<std::size_t>(root.getNumChildren()));
    for (const auto& child : root) {
        const auto id = readSavedProductId(child);
        if (!id)
            return std::nullopt;
        records.try_emplace(*id, child);
    }
    return records;
}

} // namespace velk::model::details
