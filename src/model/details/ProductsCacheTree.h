#pragma once

#include "model/Identities.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// The products cache tree: a root "ProductManagerSavedInfo" ("Version" 1) with one
// "ProductSavedInfo" child per product, remembering where each owned product lies on disk between
// runs. Product::toValueTree writes a child, Product::restoreSavedInfo applies one. Everything here
// runs on the thread that owns the trees (juce::ValueTree is not thread-safe) and never throws.

namespace velk::model::details {

/** Type and property names of the tree, and the versions written. */
namespace savedinfo {
inline const juce::Identifier kRootType{"ProductManagerSavedInfo"};
inline const juce::Identifier kRecordType{"ProductSavedInfo"};
inline const juce::Identifier kVersion{"Version"};
inline const juce::Identifier kGuid{"Guid"};
inline const juce::Identifier kPartnerId{"PartnerId"};
inline const juce::Identifier kProductVariantId{"ProductVariantId"};
inline const juce::Identifier kName{"Name"};
inline const juce::Identifier kIsOwned{"IsOwned"};
inline const juce::Identifier kExists{"Exists"};
inline const juce::Identifier kLocation{"Location"};
/** The folder the install folder was made in (text); written with a located state that knows it. */
inline const juce::Identifier kInstallRoot{"InstallRoot"};
/** true when the install root is the parent of a folder of the user's own (bool); written only
    then, with the install root. */
inline const juce::Identifier kUsersFolder{"UsersFolder"};
inline const juce::Identifier kProductVersion{"ProductVersion"};
inline const juce::Identifier kProductVersionId{"ProductVersionId"};
inline const juce::Identifier kNumMissingAssets{"NumMissingAssets"};
inline const juce::Identifier kNumFileSizeMismatchAssets{"NumFileSizeMismatchAssets"};

inline constexpr std::int64_t kRootVersion = 1;
/** Records of version 1 carry "Guid" (a variant of partner 1) instead of the two id properties. */
inline constexpr std::int64_t kLegacyRecordVersion = 1;
inline constexpr std::int64_t kRecordVersion = 2;
} // namespace savedinfo

/** Why a saved record was not applied. Either way the caller drops the record and the product
    stays as it was. */
enum class SavedInfoError {
    kMalformed,          ///< wrong type, missing or mistyped property, impossible value
    kUnsupportedVersion, ///< a record "Version" other than 1 or 2
};

[[nodiscard]] std::string_view toString(SavedInfoError error) noexcept;

/** Saved records waiting for their products, by product id. */
using SavedInfos = std::unordered_map<ProductId, juce::ValueTree>;

/** The product id of a "ProductSavedInfo" record: version 1 reads "Guid" as a variant of partner
    1, version 2 reads "PartnerId" and "ProductVariantId". Every one of these, and "Version", must be
    a 64-bit integer property, and each id part must fit its 32-bit half. Nothing otherwise. */
[[nodiscard]] std::optional<ProductId> readSavedProductId(const juce::ValueTree& record);

/** An empty root: "ProductManagerSavedInfo" with "Version" 1. Products append their records. */
[[nodiscard]] juce::ValueTree makeSavedInfoRoot();

/** The records of a root, keyed by product id; of two records with one id the first wins. Nothing
    when the root is not a valid "ProductManagerSavedInfo" tree with the 64-bit integer "Version"
    1, or when any child yields no id: a root is taken whole or not at all. */
[[nodiscard]] std::optional<SavedInfos> readSavedInfos(const juce::ValueTree& root);

/** Moves to the end of `root` the records of `previous` whose products have no record in `root`
    (of two records of one id in `previous`, the first), but for those of the `whole` partners,
    whose every record `root` holds: a record of theirs that `root` lacks names a product the
    account no longer has. Nothing moves when readSavedInfos would refuse `previous`. Returns the
    number of records moved. Any thread: both trees are the caller's alone. */
std::size_t keepRecordsMissingFrom(juce::ValueTree& root, juce::ValueTree previous,
                                   const std::unordered_set<PartnerId>& whole);

} // namespace velk::model::details
