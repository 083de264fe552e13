/*
 * Holds one product's catalogue fields and install state, and derives from them the data kept in
 * m_data. The setAs methods validate their input, build a complete new state and pass it to
 * commitInstallState, which stores it, refreshes the derived values and tells the state callback
 * what changed. A missing product may remember its last located state, which the saved record and
 * the installed-version getters then use. toValueTree and restoreSavedInfo carry a reduced form of
 * the state through a saved record. Since the derived values are stored rather than computed on
 * demand, a change of state, target or size-mismatch setting has to be followed by the matching
 * refresh.
 */
#include "model/details/Product.h"

#include "debug/Log.h"
#include "util/files/PathRules.h"
#include "util/files/RootedLocation.h"

#include <algorithm>

namespace velk::model::details {

namespace files = util::files;

namespace {

juce::String toJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

bool containsAll(std::span<const AssetPackageId> versionPackages, const std::unordered_set<AssetPackageId>& packages)
{
    // An empty set passes for any version, so findings of one kind only leave the other package
    // set empty.
    return std::ranges::all_of(packages, [&](AssetPackageId id) {
        return std::ranges::find(versionPackages, id) != versionPackages.end();
    });
}

/** The install root without long-path prefix when it is the location or a folder above it (as
    written); nothing otherwise. */
std::optional<std::string> rootAbove(const std::optional<std::string>& root, const std::string& location)
{
    if (!root || root->empty())
        return std::nullopt;
    // Only the root is cleaned here; the location must come in with its long-path prefix already
    // removed, or the comparison would be between two different spellings.
    auto clean = files::removeLongPathPrefix(*root);
    if (!files::folderBelowRoot(clean, location))
        return std::nullopt;
    return clean;
}

// Looks only at whether mismatches are recorded, not at the ignore setting. A product can
// therefore be saved as incomplete while makeInstallData shows it as complete.
ProductExists existsOf(const Product::LocatedState& state) noexcept
{
    return state.assetMismatches ? ProductExists::kIncomplete : ProductExists::kComplete;
}

} // namespace

// Turns a state into what is shown. With 2 missing files and 3 of a different size the problem
// count is 5, or 2 when size differences are ignored; with 0 missing and 3 of a different size,
// ignoring them shows the product as complete.
ProductInstallData makeInstallData(const Product::InstallState& state, bool ignoreFileSizeMismatch)
{
    if (const auto* missing = std::get_if<Product::MissingState>(&state))
        return {ProductExists::kMissing, missing->location, std::nullopt, std::nullopt};

    const auto& located = std::get<Product::LocatedState>(state);
    ProductInstallData install{ProductExists::kComplete, located.location, located.version, std::nullopt};
    if (located.assetMismatches) {
        const auto& mismatches = *located.assetMismatches;
        const auto count = ignoreFileSizeMismatch ? mismatches.numMissing
                                                  : mismatches.numMissing + mismatches.numFileSizeMismatch;
        // Recorded mismatches whose counted total is 0 leave the product complete and without a
        // problem count.
        if (count >= 1) {
            install.exists = ProductExists::kIncomplete;
            install.problemCount = count;
        }
    }
    return install;
}

// The default missing state, equal in value to what storeInstallState folds into a null pointer.
const Product::InstallState Product::kNeverLookedFor = Product::MissingState{};

// Represents the default missing state by a null m_installState, so no allocation is held for it.
// Code that reads the member directly must allow for null. Pointers into the previous state, such
// as the one from mismatches(), must not be used after this call.
void Product::storeInstallState(InstallState state)
{
    if (const auto* missing = std::get_if<MissingState>(&state); missing != nullptr && *missing == MissingState{})
        m_installState.reset();
    else if (m_installState)
        *m_installState = std::move(state);
    else
        m_installState = std::make_unique<InstallState>(std::move(state));
}

// Returns null for an empty name, a purchase address that is present but empty, or a target
// version that is not in the list. The constructor dereferences the target without a test, so this
// check has to come first.
std::unique_ptr<Product> Product::create(const ProductManager::Init& record, bool ignoreFileSizeMismatch)
{
    if (record.name.empty() || (record.purchaseUrl && record.purchaseUrl->empty()))
        return nullptr;
    const auto target = std::ranges::find(record.versions, record.targetVersionId, &ProductVersionDescription::id);
    if (target == record.versions.end())
        return nullptr;
    return std::unique_ptr<Product>(new Product(record, ignoreFileSizeMismatch));
}

Product::Product(const ProductManager::Init& record, bool ignoreFileSizeMismatch)
    : m_versionDescriptions(record.versions)
    , m_ignoreFileSizeMismatch(ignoreFileSizeMismatch)
{
    // Searches the member copy, which the initializer list has already filled.
    const auto target = findVersion(record.targetVersionId);
    m_data.id = record.id;
    m_data.name = record.name;
    m_data.brandName = record.brandName;
    m_data.separateProductsByBrand = record.separateProductsByBrand;
    m_data.targetVersionId = target->id;
    m_data.targetVersion = target->version;
    m_data.thumbnailUrl = record.thumbnailUrl;
    m_data.purchaseUrl = record.purchaseUrl;
    m_data.variantName = record.variantName;
    // Ownership means access to the target version; access to another listed version does not
    // count.
    m_data.isOwned = target->hasAccess;
    m_data.flat = record.flat;
    refreshInstallData();
}

// Applies a new record of the same product without touching the install state or calling the state
// callback. A refused record changes nothing and returns false, just as an identical record does,
// so the caller cannot tell the two apart by the result.
bool Product::update(const ProductManager::Init& record, bool ignoreFileSizeMismatch,
                     std::optional<std::string>* replacedThumbnail)
{
    if (record.id != m_data.id)
        return false;
    const auto target = std::ranges::find(record.versions, record.targetVersionId, &ProductVersionDescription::id);
    if (target == record.versions.end())
        return false;

    // Comes after both refusals, so a refused record leaves the setting alone, and outside the
    // field comparison, so the setting applies even when the record brings nothing new.
    bool changed = setIgnoreFileSizeMismatch(ignoreFileSizeMismatch);
    if (record.versions != m_versionDescriptions) {
        // target points into record.versions, not into this member, so it stays usable after the
        // assignment. Iterators and pointers into the old list do not.
        m_versionDescriptions = record.versions;
        changed = true;
    }

    const bool catalogueChanged = record.name != m_data.name || target->id != m_data.targetVersionId
                                  || target->version != m_data.targetVersion || record.purchaseUrl != m_data.purchaseUrl
                                  || record.variantName != m_data.variantName || target->hasAccess != m_data.isOwned
                                  || record.flat != m_data.flat;
    if (catalogueChanged) {
        m_data.name = record.name;
        m_data.targetVersionId = target->id;
        m_data.targetVersion = target->version;
        m_data.purchaseUrl = record.purchaseUrl;
        m_data.variantName = record.variantName;
        m_data.isOwned = target->hasAccess;
        m_data.flat = record.flat;
        // Taken along with the other fields, as on creation; a new address alone is no change.
        if (record.thumbnailUrl != m_data.thumbnailUrl) {
            // The old address is moved out just before it is overwritten. The output is not
            // written when the address stays the same, so a caller has to pass in an empty
            // optional to recognise a replacement.
            if (replacedThumbnail != nullptr)
                *replacedThumbnail = std::move(m_data.thumbnailUrl);
            m_data.thumbnailUrl = record.thumbnailUrl;
        }
        // The pointer may belong to the former target, so it is dropped on any catalogue change,
        // even a new name alone. While the product is not located, its figures stay empty until
        // setVersionRecord supplies the target's record again.
        m_targetVersionRecord = nullptr;
        refreshVersionFigures();
        // A new target may be the installed version: no update then.
        clearHasUpdateUnlessUpdatable();
        changed = true;
    }
    return changed;
}

// Takes the details of one listed version. The result says whether the shown figures changed, so
// false covers an unknown version as well as a record that makes no visible difference.
bool Product::setVersionRecord(const ProductVersion& record)
{
    if (findVersion(record.id) == m_versionDescriptions.end())
        return false;
    // The target's record is kept by address, not copied: the caller must keep it alive until
    // update drops the pointer or another record replaces it.
    if (record.id == m_data.targetVersionId)
        m_targetVersionRecord = &record;
    // The installed version's record is copied into the state. Only a located state takes it; one
    // remembered by a missing product is left as it is.
    if (auto* located = m_installState ? std::get_if<LocatedState>(m_installState.get()) : nullptr;
        located != nullptr && located->versionId == record.id)
        located->versionRecord = record;
    return refreshVersionFigures();
}

// Marks the product as not found at the location. In the remembering mode the last located state
// travels along inside the missing state, so its version and folder can still be saved and
// reported; otherwise they are dropped.
bool Product::setAsMissing(MissingMode mode, const std::string& location)
{
    QUARN_CHECK(!location.empty());
    if (location.empty())
        return false;

    // Cleared before the commit so that the callback already sees it, and cleared even when the
    // commit finds the state unchanged and returns false.
    m_data.hasUpdate = false;
    MissingState next{files::removeLongPathPrefix(location), std::nullopt};
    if (mode == MissingMode::kRememberLocated) {
        // Also finds a state remembered earlier, so repeated calls hand it on. It is copied,
        // because the commit below replaces the object that previous points into.
        if (const auto* previous = locatedOrRemembered())
            next.remembered = *previous;
    }
    return commitInstallState(std::move(next));
}

// Records an installation with problems. At least one package and one mismatch are required, and
// the checks run before anything is stored, so a refusal keeps the former state. False is also
// returned when the findings equal what is already recorded.
bool Product::setAsIncomplete(const std::string& location, ProductVersionId versionId,
                              const std::optional<ProductVersion>& versionRecord,
                              std::unordered_set<AssetPackageId> missingPackages,
                              std::unordered_set<AssetPackageId> fileSizeMismatchPackages,
                              std::vector<FileMismatch> mismatches, std::span<const AssetPackageId> versionPackages,
                              const std::optional<std::string>& installRoot, bool usersFolder)
{
    const auto* versionDesc = checkedLocatedVersion(location, versionId);
    if (versionDesc == nullptr)
        return false;
    QUARN_CHECK(!missingPackages.empty() || !fileSizeMismatchPackages.empty());
    if (missingPackages.empty() && fileSizeMismatchPackages.empty())
        return false;
    QUARN_CHECK(!mismatches.empty());
    if (mismatches.empty())
        return false;

    // A package the version does not list means the findings do not fit the version: every
    // package of it counts.
    const std::unordered_set<AssetPackageId> allPackages(versionPackages.begin(), versionPackages.end());
    // With version packages 1, 2, 3 and missing packages 2, 9, the unknown 9 makes the set 1, 2,
    // 3. The two sets are tested separately, so one can be widened while the other stays exact.
    if (!containsAll(versionPackages, missingPackages))
        missingPackages = allPackages;
    if (!containsAll(versionPackages, fileSizeMismatchPackages))
        fileSizeMismatchPackages = allPackages;

    // The commit compares states with ==, and vectors compare in order. Sorting by asset index
    // keeps the same findings from looking like a change merely because they arrived in another
    // order; entries with equal index keep their given order.
    std::ranges::stable_sort(mismatches, {}, &FileMismatch::index);
    AssetMismatches assetMismatches{std::move(missingPackages), std::move(fileSizeMismatchPackages), std::move(mismatches), 0, 0};
    // The counts are derived from the list rather than passed in, so they cannot disagree with it.
    // An entry of neither kind would stay listed but uncounted.
    for (const auto& mismatch : assetMismatches.mismatches) {
        if (mismatch.kind == FileMismatchKind::kMissing)
            ++assetMismatches.numMissing;
        else if (mismatch.kind == FileMismatchKind::kFileSizeMismatch)
            ++assetMismatches.numFileSizeMismatch;
    }

    auto cleanLocation = files::removeLongPathPrefix(location);
    // Has to be worked out before cleanLocation is moved into the state below.
    auto root = rootAbove(installRoot, cleanLocation);
    // The flag describes the root, so it is dropped when no root is kept. toValueTree and
    // restoreSavedInfo follow the same rule.
    const bool ofUsersFolder = usersFolder && root.has_value();
    return commitInstallState(LocatedState{versionRecord, versionDesc->id, versionDesc->version,
                                           std::move(cleanLocation), std::move(assetMismatches), std::move(root),
                                           ofUsersFolder});
}

// Records an installation without missing files. It can still store mismatches, namely size
// differences found earlier that are currently ignored.
bool Product::setAsComplete(const std::string& location, ProductVersionId versionId,
                            const std::optional<ProductVersion>& versionRecord,
                            const std::optional<std::string>& installRoot, bool usersFolder)
{
    const auto* versionDesc = checkedLocatedVersion(location, versionId);
    if (versionDesc == nullptr)
        return false;

    // Ignored size differences stay recorded, so the product shows incomplete again once they
    // count; only those of the same version, since their asset indexes refer to its asset list.
    std::optional<AssetMismatches> kept;
    // Only a state that is located right now counts; size differences remembered by a missing
    // product are not carried over.
    const auto* previous = std::get_if<LocatedState>(&installState());
    if (m_ignoreFileSizeMismatch && previous != nullptr && previous->versionId == versionDesc->id
        && previous->assetMismatches && previous->assetMismatches->numFileSizeMismatch >= 1) {
        const auto& old = *previous->assetMismatches;
        // Missing packages and missing files are left out. From 1 missing file and 2 of a
        // different size, the 2 remain, and the product shows as complete for as long as sizes are
        // ignored.
        AssetMismatches sizeMismatches{{}, old.fileSizeMismatchPackages, {}, 0, 0};
        for (const auto& mismatch : old.mismatches) {
            if (mismatch.kind == FileMismatchKind::kFileSizeMismatch)
                sizeMismatches.mismatches.push_back(mismatch);
        }
        sizeMismatches.numFileSizeMismatch = static_cast<std::int64_t>(sizeMismatches.mismatches.size());
        QUARN_CHECK(sizeMismatches.numFileSizeMismatch == old.numFileSizeMismatch);
        kept = std::move(sizeMismatches);
    }

    auto cleanLocation = files::removeLongPathPrefix(location);
    auto root = rootAbove(installRoot, cleanLocation);
    const bool ofUsersFolder = usersFolder && root.has_value();
    return commitInstallState(LocatedState{versionRecord, versionDesc->id, versionDesc->version,
                                           std::move(cleanLocation), std::move(kept), std::move(root), ofUsersFolder});
}

// Changes only how the stored mismatches are shown, so it can be switched back and forth without a
// new scan. The result tells whether the setting changed, not whether the shown data did, and the
// state callback is not called.
bool Product::setIgnoreFileSizeMismatch(bool ignore)
{
    const bool changed = ignore != m_ignoreFileSizeMismatch;
    m_ignoreFileSizeMismatch = ignore;
    refreshInstallData();
    return changed;
}

// Accepts the caller's candidate only for a product that is located with a version other than the
// target. Ids are compared for equality, not versions for order, so a newer installed version
// would pass as well.
bool Product::updateHasUpdate(bool candidate)
{
    const auto* located = std::get_if<LocatedState>(&installState());
    const bool next = candidate && m_data.install.exists != ProductExists::kMissing && located != nullptr
                      && located->versionId != m_data.targetVersionId;
    const bool changed = next != m_data.hasUpdate;
    m_data.hasUpdate = next;
    return changed;
}

// Writes the located state, or the remembered one for a missing product, so a product whose folder
// is temporarily gone keeps its version and root in the record. With neither, only the identity,
// ownership, status and any known location are written.
juce::ValueTree Product::toValueTree() const
{
    namespace key = savedinfo;
    juce::ValueTree record(key::kRecordType);
    // Numbers are written explicitly as 64-bit values because restoreSavedInfo requires isInt64(),
    // which a var holding a plain int does not satisfy.
    record.setProperty(key::kVersion, juce::int64{key::kRecordVersion}, nullptr);
    record.setProperty(key::kPartnerId, juce::int64{m_data.id.partnerId().value}, nullptr);
    record.setProperty(key::kProductVariantId, juce::int64{m_data.id.variantId()}, nullptr);
    record.setProperty(key::kName, toJuceString(m_data.name), nullptr);
    record.setProperty(key::kIsOwned, m_data.isOwned, nullptr);
    record.setProperty(key::kExists, juce::int64{toInt(existsToSave())}, nullptr);
    if (const auto savedLocation = location())
        record.setProperty(key::kLocation, toJuceString(*savedLocation), nullptr);
    if (const auto* located = locatedOrRemembered()) {
        if (located->installRoot)
            record.setProperty(key::kInstallRoot, toJuceString(*located->installRoot), nullptr);
        // Written only when true; a missing property is read back as false.
        if (located->installRoot && located->usersFolder)
            record.setProperty(key::kUsersFolder, true, nullptr);
        // The unsigned version value is stored as signed because var has no unsigned type;
        // restoreSavedInfo casts it back to the same value.
        record.setProperty(key::kProductVersion, static_cast<juce::int64>(located->version.value), nullptr);
        record.setProperty(key::kProductVersionId, juce::int64{located->versionId.value}, nullptr);
        // Only the two counts are saved. The package sets and the list of mismatches are not, so
        // they are empty after a restore.
        if (located->assetMismatches) {
            record.setProperty(key::kNumMissingAssets, juce::int64{located->assetMismatches->numMissing}, nullptr);
            record.setProperty(key::kNumFileSizeMismatchAssets,
                               juce::int64{located->assetMismatches->numFileSizeMismatch}, nullptr);
        }
    }
    return record;
}

// Takes over a saved install state. An error means the record cannot be used, false means it is
// valid but changes nothing, and true means the state was replaced. The record is validated in
// full before the product's own state is considered, so a malformed record is reported even when
// it would not have been applied.
std::expected<bool, SavedInfoError> Product::restoreSavedInfo(const juce::ValueTree& record)
{
    namespace key = savedinfo;
    if (!record.isValid() || record.getType() != key::kRecordType)
        return std::unexpected(SavedInfoError::kMalformed);
    const auto* versionVar = record.getPropertyPointer(key::kVersion);
    if (versionVar == nullptr || !versionVar->isInt64())
        return std::unexpected(SavedInfoError::kMalformed);
    const auto recordVersion = static_cast<juce::int64>(*versionVar);
    if (recordVersion != key::kLegacyRecordVersion && recordVersion != key::kRecordVersion)
        return std::unexpected(SavedInfoError::kUnsupportedVersion);
    // A record of another product would put its install state on this one.
    if (readSavedProductId(record) != m_data.id)
        return std::unexpected(SavedInfoError::kMalformed);

    const auto* nameVar = record.getPropertyPointer(key::kName);
    const auto* isOwnedVar = record.getPropertyPointer(key::kIsOwned);
    const auto* existsVar = record.getPropertyPointer(key::kExists);
    const auto* locationVar = record.getPropertyPointer(key::kLocation);
    const auto* installRootVar = record.getPropertyPointer(key::kInstallRoot);
    const auto* usersFolderVar = record.getPropertyPointer(key::kUsersFolder);
    const auto* productVersionVar = record.getPropertyPointer(key::kProductVersion);
    const auto* productVersionIdVar = record.getPropertyPointer(key::kProductVersionId);
    const auto* numMissingAssetsVar = record.getPropertyPointer(key::kNumMissingAssets);
    const auto* numFileSizeMismatchAssetsVar = record.getPropertyPointer(key::kNumFileSizeMismatchAssets);
    const auto isAbsentOrInt64 = [](const juce::var* value) { return value == nullptr || value->isInt64(); };
    // Name, ownership and status are required; the other properties may be absent, but one of the
    // wrong type rejects the whole record instead of being skipped.
    if (nameVar == nullptr || !nameVar->isString() || isOwnedVar == nullptr || !isOwnedVar->isBool()
        || existsVar == nullptr || !existsVar->isInt64() || (locationVar != nullptr && !locationVar->isString())
        || (installRootVar != nullptr && !installRootVar->isString())
        || (usersFolderVar != nullptr && !usersFolderVar->isBool())
        || !isAbsentOrInt64(productVersionVar) || !isAbsentOrInt64(productVersionIdVar)
        || !isAbsentOrInt64(numMissingAssetsVar) || !isAbsentOrInt64(numFileSizeMismatchAssetsVar))
        return std::unexpected(SavedInfoError::kMalformed);

    const auto exists = productExistsFromInt(static_cast<juce::int64>(*existsVar));
    if (nameVar->toString().isEmpty() || !exists)
        return std::unexpected(SavedInfoError::kMalformed);
    std::optional<std::string> savedLocation;
    if (locationVar != nullptr) {
        // The emptiness test comes after the prefix is removed, so a location with nothing left
        // behind its prefix is refused too.
        savedLocation = files::removeLongPathPrefix(locationVar->toString().toStdString());
        if (savedLocation->empty())
            return std::unexpected(SavedInfoError::kMalformed);
    } else if (*exists != ProductExists::kMissing) {
        return std::unexpected(SavedInfoError::kMalformed);
    }
    // An absent count reads as 0. The value is cast without a test, which relies on the type check
    // above.
    const auto count = [](const juce::var* value) -> std::int64_t {
        return value == nullptr ? 0 : static_cast<juce::int64>(*value);
    };
    if (count(numMissingAssetsVar) < 0 || count(numFileSizeMismatchAssetsVar) < 0)
        return std::unexpected(SavedInfoError::kMalformed);

    // A located state already known wins over the saved one, while a missing state may be
    // replaced, even one with a location. Ownership is taken from the current catalogue data; the
    // saved name and ownership are checked but never applied.
    if (!std::holds_alternative<MissingState>(installState()) || !m_data.isOwned)
        return false;

    InstallState saved;
    if (*exists == ProductExists::kMissing) {
        // Nothing needs remembering here: toValueTree writes the missing status only when there
        // was no remembered state.
        saved = MissingState{savedLocation, std::nullopt};
    } else {
        // A root that is not the location or above it is not kept: one is derived instead.
        const auto savedRoot = installRootVar != nullptr
                                   ? std::optional(files::removeLongPathPrefix(installRootVar->toString().toStdString()))
                                   : std::nullopt;
        // Starts from the target version, which stands when the record carries no version. The
        // version record stays empty until setVersionRecord delivers it.
        LocatedState located{std::nullopt, m_data.targetVersionId, m_data.targetVersion, *savedLocation, std::nullopt,
                             rootAbove(savedRoot, *savedLocation)};
        located.usersFolder = located.installRoot && usersFolderVar != nullptr && static_cast<bool>(*usersFolderVar);
        if (productVersionVar != nullptr) {
            located.version = SemanticVersion{static_cast<std::uint64_t>(static_cast<juce::int64>(*productVersionVar))};
            // A saved id is used only together with a saved version. Without an id, the first
            // listed description of the same version supplies it, and if none matches the target's
            // id remains.
            if (productVersionIdVar != nullptr) {
                located.versionId = ProductVersionId{static_cast<juce::int64>(*productVersionIdVar)};
            } else {
                const auto described = std::ranges::find(m_versionDescriptions, located.version,
                                                         &ProductVersionDescription::version);
                if (described != m_versionDescriptions.end())
                    located.versionId = described->id;
            }
        }
        if (*exists == ProductExists::kIncomplete) {
            QUARN_CHECK(numMissingAssetsVar != nullptr);
            QUARN_CHECK(numFileSizeMismatchAssetsVar != nullptr);
            located.assetMismatches =
                AssetMismatches{{}, {}, {}, count(numMissingAssetsVar), count(numFileSizeMismatchAssetsVar)};
        }
        saved = std::move(located);
    }

    if (saved == installState())
        return false;
    // Stored directly rather than through commitInstallState, so the state callback is not called;
    // the caller learns of the change from the result.
    storeInstallState(std::move(saved));
    refreshInstallData();
    return true;
}

// Also answers for a missing product that remembers an installation, unlike currentVersionId.
std::optional<ProductVersionId> Product::installedVersionId() const
{
    if (const auto* located = locatedOrRemembered())
        return located->versionId;
    return std::nullopt;
}

std::optional<SemanticVersion> Product::installedVersion() const
{
    if (const auto* located = locatedOrRemembered())
        return located->version;
    return std::nullopt;
}

std::optional<std::string> Product::installRoot() const
{
    if (const auto* located = locatedOrRemembered())
        return located->installRoot;
    return std::nullopt;
}

bool Product::isUsersFolder() const
{
    const auto* located = locatedOrRemembered();
    return located != nullptr && located->usersFolder;
}

// A remembered state takes precedence, so a missing product reports the folder where it was last
// located, not the location given to setAsMissing. The missing location is used only when nothing
// is remembered.
std::optional<std::string> Product::location() const
{
    if (const auto* located = locatedOrRemembered())
        return located->location;
    return std::get<MissingState>(installState()).location;
}

// Can differ from the shown status: a missing product that remembers a flawless installation is
// saved as complete.
ProductExists Product::existsToSave() const
{
    if (const auto* located = locatedOrRemembered())
        return existsOf(*located);
    return ProductExists::kMissing;
}

// Ignores a remembered state: a missing product gives the target version here, even while
// installedVersionId still names the old one.
ProductVersionId Product::currentVersionId() const
{
    if (const auto* located = std::get_if<LocatedState>(&installState()))
        return located->versionId;
    return m_data.targetVersionId;
}

// Takes the last entry of the list, which is the oldest only if records list their versions from
// newest to oldest; nothing here sorts them.
ProductVersionId Product::oldestVersionId() const
{
    // Never empty: creation and updates require the target among the versions.
    return m_versionDescriptions.empty() ? m_data.targetVersionId : m_versionDescriptions.back().id;
}

// Null means not located or no mismatches recorded. The pointer leads into the install state, so
// it must not be kept across a state change. After a restore the list can be empty although the
// counts are not.
const std::vector<FileMismatch>* Product::mismatches() const
{
    const auto* located = std::get_if<LocatedState>(&installState());
    if (located == nullptr || !located->assetMismatches)
        return nullptr;
    return &located->assetMismatches->mismatches;
}

// With missing package 1 and size-mismatch package 2 the result is 1 and 2, or just 1 when size
// differences are ignored. An empty set is possible and differs from nothing, which means that no
// mismatches are recorded.
std::optional<std::unordered_set<AssetPackageId>> Product::getMissingAssetPackages() const
{
    const auto* located = std::get_if<LocatedState>(&installState());
    if (located == nullptr || !located->assetMismatches)
        return std::nullopt;
    auto packages = located->assetMismatches->missingPackages;
    if (!m_ignoreFileSizeMismatch)
        packages.insert(located->assetMismatches->fileSizeMismatchPackages.begin(),
                        located->assetMismatches->fileSizeMismatchPackages.end());
    return packages;
}

// The iterator points into m_versionDescriptions and becomes invalid when update replaces that
// list.
Product::VersionIterator Product::findVersion(ProductVersionId versionId) const
{
    return std::ranges::find(m_versionDescriptions, versionId, &ProductVersionDescription::id);
}

// The common entry test of setAsIncomplete and setAsComplete. Each condition is tested again after
// its check, so the refusal does not depend on what QUARN_CHECK does. The pointer is valid until
// update replaces the version list.
const ProductVersionDescription* Product::checkedLocatedVersion(const std::string& location,
                                                                ProductVersionId versionId) const
{
    QUARN_CHECK(!location.empty());
    if (location.empty())
        return nullptr;
    const auto versionDesc = findVersion(versionId);
    QUARN_CHECK(versionDesc != m_versionDescriptions.end());
    if (versionDesc == m_versionDescriptions.end())
        return nullptr;
    return &*versionDesc;
}

// A located state comes first, then the one a missing product remembers, else null. The result
// points into the current state, so callers must copy what they need before storing another.
const Product::LocatedState* Product::locatedOrRemembered() const
{
    if (const auto* located = std::get_if<LocatedState>(&installState()))
        return located;
    const auto& missing = std::get<MissingState>(installState());
    return missing.remembered ? &*missing.remembered : nullptr;
}

// The single path by which the setAs methods change the state. An equal state returns false at
// once, without a refresh or a callback.
bool Product::commitInstallState(InstallState state)
{
    if (state == installState())
        return false;
    // With nobody to notify, building and comparing two saved records would be wasted work.
    if (m_onStateChanged == nullptr || !*m_onStateChanged) {
        storeInstallState(std::move(state));
        refreshInstallData();
        refreshVersionFigures();
        return true;
    }

    // Both snapshots have to be taken before the new state is stored, since they are what the
    // callback's two flags are measured against.
    const auto recordBefore = toValueTree();
    const auto installBefore = m_data.install;
    storeInstallState(std::move(state));
    refreshInstallData();
    refreshVersionFigures();
    const auto& installAfter = m_data.install;
    // A new location alone leaves the shown state as it was.
    const bool installDataChanged = installBefore.exists != installAfter.exists
                                    || installBefore.version != installAfter.version
                                    || installBefore.problemCount != installAfter.problemCount;
    // Comparing whole records also catches a new location or root. If only the list of mismatches
    // differs while the counts match, both flags can be false, yet the callback still runs and the
    // result is true.
    const bool savedRecordChanged = !recordBefore.isEquivalentTo(toValueTree());
    // A copy: the callback may replace itself.
    const auto callback = *m_onStateChanged;
    // Runs last, when the state, the install data and the figures agree and both flags are
    // settled, so the callback may read the product or change it again.
    callback(*this, savedRecordChanged, installDataChanged);
    return true;
}

void Product::refreshInstallData()
{
    m_data.install = makeInstallData(installState(), m_ignoreFileSizeMismatch);
}

// Picks the version record that fits the state and copies its figures. A located product without a
// record shows no figures rather than those of the target, which may be a different version.
bool Product::refreshVersionFigures()
{
    const ProductVersion* applies = nullptr;
    if (const auto* located = std::get_if<LocatedState>(&installState()))
        applies = located->versionRecord ? &*located->versionRecord : nullptr;
    else
        applies = m_targetVersionRecord;

    std::optional<std::int64_t> totalSize;
    std::optional<std::int64_t> totalExtractedSize;
    std::optional<std::int64_t> totalAssets;
    std::optional<std::int64_t> releaseDate;
    if (applies != nullptr) {
        totalSize = applies->totalSize;
        totalExtractedSize = applies->totalExtractedSize;
        totalAssets = applies->totalAssets;
        releaseDate = applies->releaseDate;
    }
    // Compared before the assignments below, which would otherwise hide every difference.
    const bool changed = totalSize != m_data.totalSize || totalExtractedSize != m_data.totalExtractedSize
                         || totalAssets != m_data.totalAssets || releaseDate != m_data.releaseDate;
    m_data.totalSize = totalSize;
    m_data.totalExtractedSize = totalExtractedSize;
    m_data.totalAssets = totalAssets;
    m_data.releaseDate = releaseDate;
    return changed;
}

// Can only clear the flag; updateHasUpdate is what sets it. A product that merely remembers an
// installation is not located, so it loses the flag too.
void Product::clearHasUpdateUnlessUpdatable()
{
    const auto* located = std::get_if<LocatedState>(&installState());
    if (located == nullptr || located->versionId == m_data.targetVersionId)
        m_data.hasUpdate = false;
}

} // namespace velk::model::details
