#pragma once

#include "model/FileMismatch.h"
#include "model/Identities.h"
#include "model/ProductData.h"
#include "model/ProductVersion.h"
#include "model/ProductVersionDescription.h"
#include "model/details/ProductManager.h"
#include "model/details/ProductsCacheTree.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace velk::model::details {

/** One catalogue product with what is known of it locally: the data the views show, its version
    list and its install state (where it lies on disk, in which version, which files are missing
    or of the wrong size). Created and owned by the product manager; its install state is changed by
    the product service after scans, downloads and removals. Message thread only; holds no lock.
    Rejected calls log a failed check and return false with nothing changed. */
class Product {
public:
    /** Which files of a located version do not count as present. */
    struct AssetMismatches {
        std::unordered_set<AssetPackageId> missingPackages;
        std::unordered_set<AssetPackageId> fileSizeMismatchPackages;
        std::vector<FileMismatch> mismatches; ///< sorted by asset index
        std::int64_t numMissing = 0;          ///< entries of kind kMissing
        std::int64_t numFileSizeMismatch = 0; ///< entries of kind kFileSizeMismatch

        friend bool operator==(const AssetMismatches&, const AssetMismatches&) = default;
    };

    /** Found on disk. */
    struct LocatedState {
        std::optional<ProductVersion> versionRecord; ///< of the installed version, once known
        ProductVersionId versionId;
        SemanticVersion version;
        std::string location; ///< without long-path prefix
        std::optional<AssetMismatches> assetMismatches;
        /** The folder the install folder was made in (the chosen parent, the partner's content
            folder, the folder a scan found it in): the install folder or one above it, without
            long-path prefix. Nothing on disk is reached from it through a link. Nothing when not
            known (an older saved record): the product service derives it then. */
        std::optional<std::string> installRoot;
        /** The install folder is a folder of the user's own, found outside the folders where the
            program makes product folders: its root is its parent whatever its names, so a link of
            the user's above it named like the brand is followed. Only with an install root. */
        bool usersFolder = false;

        friend bool operator==(const LocatedState&, const LocatedState&) = default;
    };

    /** Not found, or never looked for. */
    struct MissingState {
        std::optional<std::string> location; ///< where it was last looked for
        std::optional<LocatedState> remembered; ///< the last located state before it went missing

        friend bool operator==(const MissingState&, const MissingState&) = default;
    };

    using InstallState = std::variant<MissingState, LocatedState>;

    /** Called after a committed change of the install state with (product, whether the saved
        record changed, whether the shown install data changed). Runs synchronously on the message
        thread inside the call that changed the state. */
    using StateChangedCallback = std::function<void(Product&, bool savedRecordChanged, bool installDataChanged)>;

    /** Whether clearing a product's install state forgets where it was installed. */
    enum class MissingMode { kRememberLocated, kClearRemembered };

    /** A new product from a fetched record: Missing, nothing remembered, no version figures.
        Nothing when the name is empty, the purchase address present but empty, or the target
        version not among the record's versions. */
    [[nodiscard]] static std::unique_ptr<Product> create(const ProductManager::Init& record, bool ignoreFileSizeMismatch);

    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;

    /** Installs the callback, which must outlive the product or be replaced first (null, or an
        empty one, removes it). Every product of a manager shares the manager's one callback. */
    void setOnStateChanged(const StateChangedCallback* callback) noexcept { m_onStateChanged = callback; }

    /** Takes a newer fetch of the same product (same id, target among its versions; else false and
        nothing changes): the ignore flag, the version list, and the catalogue fields when any of
        them differs (a new thumbnail address alone is no change; the brand name and the
        separate-by-brand flag stay). Taking the catalogue fields clears the target version record
        and recomputes the version figures. Returns whether anything changed. No callback. When the
        thumbnail address taken differs from the one held, the one held goes to replacedThumbnail
        (when given). */
    bool update(const ProductManager::Init& record, bool ignoreFileSizeMismatch,
                std::optional<std::string>* replacedThumbnail = nullptr);

    /** Stores the record of the target version and, when located in it, of the installed version;
        a record of another version is ignored. Returns whether the version figures changed. The
        target's record is referred to, not copied: it must stay where it is (as the records of the
        manager's version store do) until replaced through setVersionRecord or moveVersionRecord,
        or until the product is destroyed. */
    bool setVersionRecord(const ProductVersion& record);
    bool setVersionRecord(const ProductVersion&& record) = delete;
    /** Follows a record moved elsewhere: when the target version's record is from, it becomes to
        (an equal record). Nothing else changes. */
    void moveVersionRecord(const ProductVersion& from, const ProductVersion& to) noexcept
    {
        if (m_targetVersionRecord == &from)
            m_targetVersionRecord = &to;
    }

    /** Records the product as not found at the location (long-path prefix removed), clears the
        has-update flag and, with kRememberLocated, keeps the last located state for the saved
        record. An empty location is the failed check "!location.empty()". Returns whether the state
        changed. */
    bool setAsMissing(MissingMode mode, const std::string& location);

    /** Records a partial install of a listed version. A package set holding an id that is not one
        of versionPackages is replaced by all of versionPackages. The install root is kept only
        when it is the location or lies above it (as written). Failed checks: empty location, both
        package sets empty, no mismatches, version not listed. Returns whether the state
        changed. `usersFolder`: see LocatedState. */
    bool setAsIncomplete(const std::string& location, ProductVersionId versionId,
                         const std::optional<ProductVersion>& versionRecord,
                         std::unordered_set<AssetPackageId> missingPackages,
                         std::unordered_set<AssetPackageId> fileSizeMismatchPackages,
                         std::vector<FileMismatch> mismatches, std::span<const AssetPackageId> versionPackages,
                         const std::optional<std::string>& installRoot = std::nullopt, bool usersFolder = false);

    /** Records a complete install of a listed version. While size differences are ignored, those
        of the current located state are kept, so they count again once they stop being ignored.
        The install root is kept only when it is the location or lies above it (as written).
        Failed checks: empty location, version not listed. Returns whether the state changed.
        `usersFolder`: see LocatedState. */
    bool setAsComplete(const std::string& location, ProductVersionId versionId,
                       const std::optional<ProductVersion>& versionRecord,
                       const std::optional<std::string>& installRoot = std::nullopt, bool usersFolder = false);

    /** Stores the flag and recomputes the install data (no callback). Returns whether it changed. */
    bool setIgnoreFileSizeMismatch(bool ignore);

    /** Sets the has-update flag to the candidate when the product is located and its target
        differs from its installed version, else to false. Returns whether it changed. */
    bool updateHasUpdate(bool candidate);

    /** The "ProductSavedInfo" record of the product: the located state, or the one a missing
        product remembers. */
    [[nodiscard]] juce::ValueTree toValueTree() const;

    /** Applies a saved record to an owned product that is still missing; any other product takes
        nothing (success, unchanged). The record must be a well-formed "ProductSavedInfo" of this
        product, version 1 or 2. Replaces the state without a callback and leaves the version
        figures alone. Returns whether the state changed. */
    [[nodiscard]] std::expected<bool, SavedInfoError> restoreSavedInfo(const juce::ValueTree& record);

    [[nodiscard]] const ProductData& data() const noexcept { return m_data; }
    [[nodiscard]] ProductId id() const noexcept { return m_data.id; }
    /** Newest first. */
    [[nodiscard]] const std::vector<ProductVersionDescription>& versionDescriptions() const noexcept
    {
        return m_versionDescriptions;
    }
    /** The target version's record; null until it is known. */
    [[nodiscard]] const ProductVersion* targetVersionRecord() const noexcept { return m_targetVersionRecord; }
    [[nodiscard]] const InstallState& installState() const noexcept
    {
        return m_installState ? *m_installState : kNeverLookedFor;
    }
    [[nodiscard]] bool ignoresFileSizeMismatch() const noexcept { return m_ignoreFileSizeMismatch; }
    [[nodiscard]] bool isLocated() const noexcept { return std::holds_alternative<LocatedState>(installState()); }

    /** Of the located state, or the one a missing product remembers. */
    [[nodiscard]] std::optional<ProductVersionId> installedVersionId() const;
    [[nodiscard]] std::optional<SemanticVersion> installedVersion() const;
    /** Located: its location; missing: the remembered location, else where it was looked for. */
    [[nodiscard]] std::optional<std::string> location() const;
    /** The install root of the located state, or of the one a missing product remembers; nothing
        when none is known. */
    [[nodiscard]] std::optional<std::string> installRoot() const;
    /** Whether that install root is the parent of a folder of the user's own (LocatedState). */
    [[nodiscard]] bool isUsersFolder() const;
    /** The presence the saved record carries. */
    [[nodiscard]] ProductExists existsToSave() const;
    /** The installed version when located, else the target. */
    [[nodiscard]] ProductVersionId currentVersionId() const;
    /** The last (oldest) listed version. */
    [[nodiscard]] ProductVersionId oldestVersionId() const;
    /** The mismatches of a located product, sorted by asset index; null otherwise. */
    [[nodiscard]] const std::vector<FileMismatch>* mismatches() const;
    /** Packages to fetch again for a located product with mismatches: the missing ones and, unless
        size differences are ignored, those with files of the wrong size. */
    [[nodiscard]] std::optional<std::unordered_set<AssetPackageId>> getMissingAssetPackages() const;

    /** The product's place in one pass of the manager over many products, numbered so that no two
        passes share a number: the first call of a pass gives the product the offered place, later
        calls of the same pass give that place back. Spares a pass a set of the products it saw. */
    std::uint32_t placeInPass(std::uint64_t pass, std::uint32_t offered) noexcept
    {
        if (m_pass != pass) {
            m_pass = pass;
            m_placeInPass = offered;
        }
        return m_placeInPass;
    }

private:
    Product(const ProductManager::Init& record, bool ignoreFileSizeMismatch);

    using VersionIterator = std::vector<ProductVersionDescription>::const_iterator;
    [[nodiscard]] VersionIterator findVersion(ProductVersionId versionId) const;
    /** The listed version a located state may take, after the checks every located state needs;
        null (check logged) for an empty location or a version not listed. */
    [[nodiscard]] const ProductVersionDescription* checkedLocatedVersion(const std::string& location,
                                                                         ProductVersionId versionId) const;
    [[nodiscard]] const LocatedState* locatedOrRemembered() const;
    bool commitInstallState(InstallState state);
    void refreshInstallData();
    bool refreshVersionFigures();
    void clearHasUpdateUnlessUpdatable();
    /** Stores the state; the state every product starts in takes no room. */
    void storeInstallState(InstallState state);

    /** The state of a product never looked for: missing, nothing remembered. */
    static const InstallState kNeverLookedFor;

    std::vector<ProductVersionDescription> m_versionDescriptions;
    ProductData m_data;
    /** The version store's record (see setVersionRecord): a copy would double what the catalogue's
        records take. */
    const ProductVersion* m_targetVersionRecord = nullptr;
    const StateChangedCallback* m_onStateChanged = nullptr;
    /** Null while the state is kNeverLookedFor: most products of a catalogue are never installed,
        and a state takes several hundred bytes. */
    std::unique_ptr<InstallState> m_installState;
    bool m_ignoreFileSizeMismatch = false;
    std::uint32_t m_placeInPass = 0;
    std::uint64_t m_pass = 0;
};

/** The install data the views show for a state: located with mismatches counts the missing files
    and, unless ignored, those of the wrong size; a count of at least 1 makes it incomplete. */
[[nodiscard]] ProductInstallData makeInstallData(const Product::InstallState& state, bool ignoreFileSizeMismatch);

} // namespace velk::model::details
