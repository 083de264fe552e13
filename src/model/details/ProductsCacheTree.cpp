/*
 * Builds, checks and merges the tree of saved product records. readSavedProductId decides whether
 * a record is usable, and both reading a root and merging two roots rest on it, so they agree on
 * what counts as damage. ValueTree objects are handles to shared nodes: the map of records refers
 * to the children of the root, and a merge changes the trees its caller holds.
 */
#include "model/details/ProductsCacheTree.h"

#include <unordered_set>
#include <vector>

namespace velk::model::details {

namespace {

// The type must match exactly: a property held as a 32-bit integer or as text gives nothing, just
// like a missing one.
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
    // 4294967295 is the largest value that passes; 4294967296 or a negative value would be changed
    // by the narrowing to 32 bits.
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
    // The value is stored explicitly as a 64-bit integer because int64Property, and with it
    // isSavedInfoRoot, would refuse a plain int.
    root.setProperty(savedinfo::kVersion, juce::int64{savedinfo::kRootVersion}, nullptr);
    return root;
}

namespace {

bool isSavedInfoRoot(const juce::ValueTree& root)
{
    // A missing or mistyped version is an empty optional, which never equals the expected number,
    // so no separate test is needed.
    return root.isValid() && root.getType() == savedinfo::kRootType
           && int64Property(root, savedinfo::kVersion) == savedinfo::kRootVersion;
}

} // namespace

std::optional<SavedInfos> readSavedInfos(const juce::ValueTree& root)
{
    if (!isSavedInfoRoot(root))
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

// Works in two passes: the first only collects, so a refusal leaves both trees unchanged, and the
// second moves. Although passed by value, `previous` shares its node with the caller's tree, which
// loses all its records on success, including those not moved.
std::size_t keepRecordsMissingFrom(juce::ValueTree& root, juce::ValueTree previous,
                                   const std::unordered_set<PartnerId>& whole)
{
    if (!isSavedInfoRoot(previous))
        return 0;
    std::unordered_set<ProductId> ids;
    ids.reserve(static_cast<std::size_t>(root.getNumChildren() + previous.getNumChildren()));
    for (const auto& record : root) {
        // Records without an id stay in `root` but do not take part in the comparison.
        if (const auto id = readSavedProductId(record))
            ids.insert(*id);
    }
    std::vector<juce::ValueTree> kept;
    for (const auto& record : previous) {
        const auto id = readSavedProductId(record);
        // The same as a read: a tree with a record of no id is taken whole or not at all.
        if (!id)
            return 0;
        // The id is inserted first, so a later duplicate within `previous` is rejected too. With
        // ids 1 and 2 in `root` and 2, 3, 3 in `previous`, only the first 3 is kept.
        if (ids.insert(*id).second && !whole.contains(id->partnerId()))
            kept.push_back(record);
    }
    // A record has one parent: it leaves the previous tree before it joins the new one.
    previous.removeAllChildren(nullptr);
    for (auto& record : kept)
        root.appendChild(record, nullptr);
    return kept.size();
}

} // namespace velk::model::details
