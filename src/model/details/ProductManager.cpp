#include "model/details/ProductManager.h"

#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/details/Product.h"
#include "util/text/StringHelpers.h"

#include <algorithm>
#include <utility>

namespace velk::model::details {

using NewProductsResult = ProductManager::NewProductsResult;

namespace {

/** Appends an id once per result list. */
template<typename Id>
void appendOnce(std::vector<Id>& list, util::FlatHashSet<Id>& seen, Id id)
{
    if (seen.insert(id))
        list.push_back(id);
}

} // namespace

ProductManager::ProductManager()
{
    clear();
}

ProductManager::~ProductManager() = default;

void ProductManager::setOnSavedInfoChanged(SavedInfoChangedCallback callback)
{
    m_onSavedInfoChanged = std::move(callback);
}

void ProductManager::setOnProductChanged(ProductChangedCallback callback)
{
    m_onProductChanged = std::move(callback);
}

void ProductManager::setOnVersionsNeeded(VersionsNeededCallback callback)
{
    m_onVersionsNeeded = std::move(callback);
}

void ProductManager::notifyProductChanged(std::optional<ProductId> id) const
{
    // A copy: the callback may replace itself.
    if (const auto callback = m_onProductChanged)
        callback(id);
}

// ---- Products ----------------------------------------------------------------------------------

void ProductManager::clear(const std::unordered_set<ProductId>& keep)
{
    // The lists of the tracks point at product data: empty them before products go.
    m_ownedPartners.clear();
    m_searchTrack.reset();
    m_ownedTracks.clear();
    m_operationTrack.reset();
    m_productGroups.clear();

    std::vector<std::unique_ptr<Product>> kept;
    for (auto& product : m_products) {
        if (keep.contains(product->id()))
            kept.push_back(std::move(product));
    }
    m_products = std::move(kept);

    m_productsById.clear();
    m_productDataList.clear();
    m_requestedVersionIds.clear();
    m_statusSets.clear();
    auto versions = std::exchange(m_versions, {});
    auto records = std::exchange(m_versionRecords, {});
    m_moreVersionUsers.clear();
    m_productsById.reserve(m_products.size());
    m_productDataList.reserve(m_products.size());
    for (const auto& product : m_products) {
        m_productsById.tryEmplace(product->id(), product.get());
        m_productDataList.push_back(&product->data());
        updateStatusSets(*product);
        // Rebuilt from the kept products alone, so no entry names a product that is gone.
        for (const auto& description : product->versionDescriptions())
            addVersionUser(description.id, *product);
    }
    // The records of the kept products' versions stay.
    for (auto& [id, entry] : m_versions) {
        const auto* previous = versions.find(id);
        if (previous != nullptr && previous->record != VersionEntry::kNoRecord) {
            entry.record = static_cast<std::uint32_t>(m_versionRecords.size());
            m_versionRecords.push_back(std::move(records[previous->record]));
        }
    }

    m_thumbnails.clear();
    m_versionPackages.clear();
    m_packages.clear();
    m_packageAssets.clear();
}

Product* ProductManager::getProduct(ProductId id) noexcept
{
    auto* const* found = m_productsById.find(id);
    return found == nullptr ? nullptr : *found;
}

const Product* ProductManager::getProduct(ProductId id) const noexcept
{
    const auto* found = m_productsById.find(id);
    return found == nullptr ? nullptr : *found;
}

std::span<const ProductData* const> ProductManager::getAllProducts() const noexcept
{
    return m_productDataList;
}

std::span<const ProductData* const> ProductManager::getVisibleProducts() const noexcept
{
    return m_searchTrack.results->visible;
}

std::optional<std::span<const ProductData* const>> ProductManager::getOperationProducts() const noexcept
{
    if (!m_operationTrack || !m_operationTrack->results)
        return std::nullopt;
    return std::span<const ProductData* const>(m_operationTrack->results->visible);
}

void ProductManager::addVersionUser(ProductVersionId version, Product& product)
{
    auto& entry = m_versions[version];
    if (entry.firstUser == nullptr) {
        entry.firstUser = &product;
    } else if (entry.firstUser != &product) {
        entry.hasMoreUsers = true;
        auto& more = m_moreVersionUsers[version];
        if (std::ranges::find(more, &product) == more.end())
            more.push_back(&product);
    }
}

const ProductVersion* ProductManager::findVersionRecord(ProductVersionId version) const noexcept
{
    const auto* entry = m_versions.find(version);
    if (entry == nullptr || entry->record == VersionEntry::kNoRecord)
        return nullptr;
    return &m_versionRecords[entry->record];
}

Product* ProductManager::addProduct(std::unique_ptr<Product> product)
{
    auto* added = product.get();
    added->setOnStateChanged([this](Product& changed, bool savedRecordChanged, bool installDataChanged) {
        onProductStateChanged(changed, savedRecordChanged, installDataChanged);
    });
    m_productsById.tryEmplace(added->id(), added);
    m_productDataList.push_back(&added->data());
    m_products.push_back(std::move(product));
    return added;
}

bool ProductManager::restoreSavedInfo(Product& product)
{
    const auto waiting = m_savedInfos.find(product.id());
    if (waiting == m_savedInfos.end())
        return false;
    const auto record = std::move(waiting->second);
    // Dropped whatever the outcome: a record is applied once at most.
    m_savedInfos.erase(waiting);
    const auto restored = product.restoreSavedInfo(record);
    if (!restored) {
        quarn::debug::logWarn("Saved record of product {} not applied: {}", product.id().value, toString(restored.error()));
        return false;
    }
    return *restored;
}

NewProductsResult ProductManager::setupAndAddProducts(Track& track, std::vector<Init> records)
{
    NewProductsResult result;
    util::FlatHashSet<ProductVersionId> wanted;
    util::FlatHashSet<ProductVersionId> wantedInstalled;
    std::vector<const ProductData*> relisted;
    const auto firstNew = track.results ? track.results->visible.size() : 0;
    // The sets of the page's partner exist from its first page on, even when every product of the
    // page is rejected. A list without records names no partner and creates none: sets of a
    // partner whose products never arrived would claim its filtered lists are known to be empty.
    if (!records.empty())
        m_statusSets.try_emplace(records.front().id.partnerId());
    bool statusChanged = false;

    for (auto& record : records) {
        auto* product = getProduct(record.id);
        if (product != nullptr) {
            bool changed = product->update(record, m_ignoreFileSizeMismatch);
            if (const auto* target = findVersionRecord(product->data().targetVersionId))
                changed = product->setVersionRecord(*target) || changed;
            if (changed)
                statusChanged = updateStatusSets(*product) || statusChanged;
        } else {
            auto created = Product::create(record, m_ignoreFileSizeMismatch);
            if (created == nullptr)
                continue; // a rejected record contributes nothing
            if (const auto* target = findVersionRecord(record.targetVersionId)) {
                const bool didSet = created->setVersionRecord(*target);
                QUARN_CHECK(didSet);
            }
            product = addProduct(std::move(created));
            result.newProducts.push_back(product->id());
            if (restoreSavedInfo(*product) && product->data().install.exists != ProductExists::kMissing) {
                result.restoredProducts.push_back(product->id());
                if (const auto* located = std::get_if<Product::LocatedState>(&product->installState()))
                    m_requestedVersionIds.insert(located->versionId);
                if (m_showNonFeaturedUpdates)
                    refreshHasUpdate(*product, nullptr);
                statusChanged = updateStatusSets(*product) || statusChanged;
            }
        }
        const auto id = product->id();
        const auto& data = product->data();
        // Also for a known product that arrives owned now.
        if (data.isOwned)
            m_ownedPartners.insert(id.partnerId());

        if (track.isSearch && record.thumbnailUrl) {
            auto [stored, inserted] = m_thumbnails.tryEmplace(id, *record.thumbnailUrl);
            if (inserted || *stored != *record.thumbnailUrl) {
                *stored = std::move(*record.thumbnailUrl);
                result.thumbnailChanged.push_back(id);
            }
        }
        for (const auto& description : product->versionDescriptions())
            addVersionUser(description.id, *product);

        if (track.results) {
            auto& lists = *track.results;
            if (lists.ids.insert(id)) {
                lists.visible.push_back(&data);
                if (track.query.statusFilter == ProductExclusiveStatusFilter::kUpdates)
                    lists.updateCandidates.push_back(&data);
            } else {
                relisted.push_back(&data);
            }
        }

        const auto want = [&](ProductVersionId version, bool isInstalled) {
            if (hasVersionRecord(version))
                return;
            appendOnce(result.versionsToFetch, wanted, version);
            if (isInstalled)
                appendOnce(result.installedVersionsToFetch, wantedInstalled, version);
        };
        const auto installed = product->isLocated() ? std::optional(product->currentVersionId()) : std::nullopt;
        want(data.targetVersionId, installed == data.targetVersionId);
        // The installed version's record gives a located product its figures and is what a
        // restored product's request waits for: ask for it too.
        if (installed && *installed != data.targetVersionId)
            want(*installed, true);
        if (product->oldestVersionId() != data.targetVersionId)
            want(product->oldestVersionId(), installed == product->oldestVersionId());
    }

    if (statusChanged)
        notifyProductChanged(std::nullopt);
    filterPageProducts(track, firstNew, relisted);

    if (track.results && !track.pager.isRequestPending() && track.filtersLocally())
        result.nextPage = track.nextPageRequest();
    return result;
}

bool ProductManager::hasOwnedProducts(PartnerId partner) const noexcept
{
    return m_ownedPartners.contains(partner);
}

ProductManager::StatusSetSizes ProductManager::getStatusSetSizes(PartnerId partner) const noexcept
{
    const auto sets = m_statusSets.find(partner);
    if (sets == m_statusSets.end())
        return {};
    return {static_cast<std::int64_t>(sets->second.installed.size()),
            static_cast<std::int64_t>(sets->second.updates.size()),
            static_cast<std::int64_t>(sets->second.repairs.size())};
}

std::optional<std::string> ProductManager::getThumbnailUrl(ProductId id) const
{
    const auto* found = m_thumbnails.find(id);
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

bool ProductManager::setIgnoreFileSizeMismatch(bool ignore)
{
    if (ignore == m_ignoreFileSizeMismatch)
        return false;
    m_ignoreFileSizeMismatch = ignore;
    // A product whose only problems are size differences turns complete or incomplete: its
    // repairs entry must follow, or the counters and the repairs filter go stale.
    bool statusChanged = false;
    for (const auto& product : m_products) {
        product->setIgnoreFileSizeMismatch(ignore);
        statusChanged = updateStatusSets(*product) || statusChanged;
    }
    if (statusChanged)
        notifyProductChanged(std::nullopt);
    return true;
}

bool ProductManager::updateStatusSets(const Product& product)
{
    auto& sets = m_statusSets[product.id().partnerId()];
    const auto id = product.id();
    const auto& data = product.data();
    if (data.install.exists == ProductExists::kMissing) {
        if (!sets.installed.erase(id))
            return false;
        sets.updates.erase(id);
        sets.repairs.erase(id);
        return true;
    }
    bool changed = sets.installed.insert(id);
    changed = (data.hasUpdate ? sets.updates.insert(id) : sets.updates.erase(id)) || changed;
    if (data.install.exists == ProductExists::kComplete)
        changed = sets.repairs.erase(id) || changed;
    else
        changed = sets.repairs.insert(id) || changed;
    return changed;
}

void ProductManager::onProductStateChanged(Product& product, bool savedRecordChanged, bool installDataChanged)
{
    if (!savedRecordChanged && !installDataChanged)
        return;
    bool hasUpdateChanged = false;
    if (product.data().install.exists != ProductExists::kMissing) {
        std::vector<ProductVersionId> wanted;
        hasUpdateChanged = refreshHasUpdate(product, &wanted);
        if (!wanted.empty()) {
            if (const auto callback = m_onVersionsNeeded)
                callback(std::move(wanted));
        }
    }
    const bool statusChanged = updateStatusSets(product);
    if (hasUpdateChanged || statusChanged)
        notifyProductChanged(product.id());
    if (savedRecordChanged) {
        if (const auto callback = m_onSavedInfoChanged)
            callback();
    }
}

// ---- Versions, packages and contents -------------------------------------------------------------

ProductManager::VersionUpdateResult ProductManager::updateProductVersions(std::vector<ProductVersion> records)
{
    VersionUpdateResult result;
    std::vector<Product*> affected;
    util::FlatHashSet<ProductId> affectedIds;
    // Growing by at least half keeps many small batches from moving the records each time.
    const auto needed = m_versionRecords.size() + records.size();
    if (needed > m_versionRecords.capacity())
        m_versionRecords.reserve(std::max(needed, m_versionRecords.capacity() + m_versionRecords.capacity() / 2));
    for (auto& record : records) {
        const auto id = record.id;
        auto& entry = m_versions[id];
        if (entry.record != VersionEntry::kNoRecord)
            continue;
        entry.record = static_cast<std::uint32_t>(m_versionRecords.size());
        m_versionRecords.push_back(std::move(record));
        const auto& stored = m_versionRecords.back();
        ++result.storedCount;
        if (m_requestedVersionIds.erase(id))
            result.requestedVersionsReceived.push_back(id);
        forEachVersionUser(id, entry, [&](Product& product) {
            if (affectedIds.insert(product.id()))
                affected.push_back(&product);
            if (product.setVersionRecord(stored))
                result.changedProducts.insert(product.id());
        });
    }

    bool statusChanged = false;
    util::FlatHashSet<ProductVersionId> wantedSeen;
    std::vector<ProductVersionId> wanted;
    for (auto* product : affected) {
        wanted.clear();
        if (refreshHasUpdate(*product, &wanted)) {
            result.changedProducts.insert(product->id());
            statusChanged = updateStatusSets(*product) || statusChanged;
        }
        for (const auto id : wanted)
            appendOnce(result.wantedVersions, wantedSeen, id);
    }

    if (statusChanged) {
        if (m_searchTrack.query.statusFilter == ProductExclusiveStatusFilter::kUpdates) {
            rebuildFromUpdateCandidates(m_searchTrack);
            result.listChanged = true;
        }
        if (m_operationTrack && m_operationTrack->query.statusFilter == ProductExclusiveStatusFilter::kUpdates)
            rebuildFromUpdateCandidates(*m_operationTrack);
        notifyProductChanged(std::nullopt);
    }
    return result;
}

std::optional<ProductVersion> ProductManager::getProductVersion(ProductVersionId id) const
{
    const auto* found = findVersionRecord(id);
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

std::vector<ProductId> ProductManager::getVersionProducts(ProductVersionId id) const
{
    std::vector<ProductId> ids;
    if (const auto* entry = m_versions.find(id))
        forEachVersionUser(id, *entry, [&](const Product& product) { ids.push_back(product.id()); });
    return ids;
}

bool ProductManager::setVersionPackages(ProductVersionId version, const std::vector<AssetPackage>& packages)
{
    bool stored = false;
    if (!m_versionPackages.contains(version)) {
        std::vector<AssetPackageId> ids;
        ids.reserve(packages.size());
        for (const auto& package : packages)
            ids.push_back(package.id);
        m_versionPackages.tryEmplace(version, std::move(ids));
        stored = true;
    }
    for (const auto& package : packages)
        stored = m_packages.tryEmplace(package.id, package).second || stored;
    return stored;
}

bool ProductManager::setPackageAssets(AssetPackageId package, std::vector<PackageAsset> assets)
{
    return m_packageAssets.try_emplace(package, std::move(assets)).second;
}

std::optional<AssetPackage> ProductManager::getPackage(AssetPackageId id) const
{
    const auto* found = m_packages.find(id);
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

const std::vector<PackageAsset>* ProductManager::getPackageAssets(AssetPackageId id) const noexcept
{
    const auto found = m_packageAssets.find(id);
    return found == m_packageAssets.end() ? nullptr : &found->second;
}

std::optional<std::span<const AssetPackageId>> ProductManager::getVersionPackageIds(ProductVersionId id) const
{
    const auto* found = m_versionPackages.find(id);
    if (found == nullptr)
        return std::nullopt;
    return std::span<const AssetPackageId>(*found);
}

std::optional<bool> ProductManager::hasVersionContents(ProductVersionId id) const
{
    const auto* found = m_versionPackages.find(id);
    if (found == nullptr)
        return std::nullopt;
    return std::ranges::all_of(*found, [&](AssetPackageId package) { return m_packageAssets.contains(package); });
}

std::optional<ProductAssets> ProductManager::getVersionContents(ProductVersionId id) const
{
    const auto* found = m_versionPackages.find(id);
    if (found == nullptr)
        return std::nullopt;
    return fromBackendProductContents(*found, m_packageAssets);
}

std::optional<std::vector<ContentInfo>> ProductManager::getContentList(ProductId productId, ProductVersionId version) const
{
    const auto* product = getProduct(productId);
    if (product == nullptr)
        return std::nullopt;
    auto contents = getVersionContents(version);
    if (!contents)
        return std::nullopt;

    // Mismatch indexes refer to the asset list of the version the product was found in.
    const std::vector<FileMismatch>* mismatches = nullptr;
    if (product->isLocated() && product->currentVersionId() == version)
        mismatches = product->mismatches();

    std::vector<ContentInfo> list;
    list.reserve(contents->allAssets.size());
    std::string scratch;
    std::size_t next = 0;
    for (std::size_t index = 0; index < contents->allAssets.size(); ++index) {
        auto& asset = contents->allAssets[index];
        std::optional<FileMismatchKind> kind;
        // The walk follows the asset index whether or not the asset passes the filter.
        if (mismatches != nullptr) {
            while (next < mismatches->size() && (*mismatches)[next].index < index)
                ++next;
            if (next < mismatches->size() && (*mismatches)[next].index == index) {
                kind = (*mismatches)[next].kind;
                if (kind == FileMismatchKind::kFileSizeMismatch && m_ignoreFileSizeMismatch)
                    kind.reset();
                ++next;
            }
        }
        if (matchesInspectFilter(asset.path, scratch))
            list.push_back({std::move(asset.path), asset.size, kind});
    }
    std::ranges::stable_sort(list, [](const ContentInfo& a, const ContentInfo& b) {
        return util::text::lessCaseInsensitive(a.path, b.path);
    });
    return list;
}

// ---- Products cache ------------------------------------------------------------------------------

juce::ValueTree ProductManager::toValueTree() const
{
    auto root = makeSavedInfoRoot();
    for (const auto& product : m_products)
        root.appendChild(product->toValueTree(), nullptr);
    return root;
}

bool ProductManager::loadValueTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return true;
    auto records = readSavedInfos(tree);
    if (!records)
        return false;
    m_savedInfos = std::move(*records);
    return true;
}

// ---- Tracks ------------------------------------------------------------------------------------

ProductManager::Track* ProductManager::getOwnedTrack(PartnerId partner) noexcept
{
    const auto found = m_ownedTracks.find(partner);
    return found == m_ownedTracks.end() ? nullptr : &found->second.track;
}

std::optional<ProductManager::Track::State> ProductManager::getOwnedTrackState(PartnerId partner) const noexcept
{
    const auto found = m_ownedTracks.find(partner);
    if (found == m_ownedTracks.end())
        return std::nullopt;
    return found->second.state;
}

ProductManager::Track* ProductManager::getOperationTrack() noexcept
{
    return m_operationTrack ? &*m_operationTrack : nullptr;
}

const ProductManager::Track* ProductManager::getOperationTrack() const noexcept
{
    return m_operationTrack ? &*m_operationTrack : nullptr;
}

PagesTracker::PageRequest ProductManager::getSearchFirstPageRequest() const noexcept
{
    return {0, m_searchTrack.expectedPageSize()};
}

std::optional<PagesTracker::PageRequest> ProductManager::getOwnedFirstPageRequest(PartnerId partner) const noexcept
{
    const auto found = m_ownedTracks.find(partner);
    if (found == m_ownedTracks.end() || found->second.state != Track::State::kFetching)
        return std::nullopt;
    return PagesTracker::PageRequest{0, found->second.track.pager.pageSize()};
}

std::optional<PagesTracker::PageRequest> ProductManager::getOperationFirstPageRequest() const noexcept
{
    if (!m_operationTrack)
        return std::nullopt;
    return PagesTracker::PageRequest{0, m_operationTrack->pager.pageSize()};
}

bool ProductManager::startTrack(PartnerId partner)
{
    auto& owned = m_ownedTracks[partner];
    if (owned.state != Track::State::kIdle)
        return false;
    owned.state = Track::State::kFetching;
    return true;
}

void ProductManager::finishTrack(PartnerId partner)
{
    const auto found = m_ownedTracks.find(partner);
    if (found == m_ownedTracks.end())
        return;
    found->second.state = Track::State::kFinished;
    found->second.track.reset();
    const bool allFinished = std::ranges::all_of(
        m_ownedTracks, [](const auto& entry) { return entry.second.state == Track::State::kFinished; });
    if (allFinished)
        m_savedInfos.clear();
}

const std::vector<ProductId>* ProductManager::getTrackProductIds(PartnerId partner) const noexcept
{
    const auto found = m_ownedTracks.find(partner);
    if (found == m_ownedTracks.end() || found->second.productIds.empty())
        return nullptr;
    return &found->second.productIds;
}

std::optional<NewProductsResult> ProductManager::addFirstPage(Track& track, std::vector<Init> records,
                                                              const PagesTracker::PageInfo& page)
{
    switch (track.takeFirstPage(page)) {
    case Track::FirstPage::kRefused: return std::nullopt;
    case Track::FirstPage::kEmpty: return NewProductsResult{};
    case Track::FirstPage::kAccepted: break;
    }
    // The page's surviving records, possibly none: the reader may have left every entry out.
    return setupAndAddProducts(track, std::move(records));
}

std::optional<NewProductsResult> ProductManager::addNextPage(Track& track, std::vector<Init> records,
                                                             const PagesTracker::PageInfo& page)
{
    if (!track.takeNextPage(page))
        return std::nullopt;
    return setupAndAddProducts(track, std::move(records));
}

std::optional<NewProductsResult> ProductManager::planNextPage(const Track& track, std::optional<NewProductsResult> result) const
{
    if (result)
        result->nextPage = track.nextPageRequest();
    return result;
}

std::optional<NewProductsResult> ProductManager::addFirstPageAndPlanNext(Track& track, std::vector<Init> records,
                                                                         const PagesTracker::PageInfo& page)
{
    return planNextPage(track, addFirstPage(track, std::move(records), page));
}

std::optional<NewProductsResult> ProductManager::addNextPageAndPlanNext(Track& track, std::vector<Init> records,
                                                                        const PagesTracker::PageInfo& page)
{
    return planNextPage(track, addNextPage(track, std::move(records), page));
}

std::optional<NewProductsResult> ProductManager::addOwnedPage(PartnerId partner, std::vector<Init> records,
                                                              const PagesTracker::PageInfo& page, bool isFirst)
{
    const auto found = m_ownedTracks.find(partner);
    if (found == m_ownedTracks.end())
        return std::nullopt;
    auto& owned = found->second;
    std::vector<ProductId> ids;
    ids.reserve(records.size());
    for (const auto& record : records)
        ids.push_back(record.id);

    auto result = isFirst ? addFirstPageAndPlanNext(owned.track, std::move(records), page)
                          : addNextPageAndPlanNext(owned.track, std::move(records), page);
    if (!result)
        return result;
    for (const auto id : ids) {
        if (getProduct(id) != nullptr && owned.listed.insert(id))
            owned.productIds.push_back(id);
    }
    if (!result->nextPage)
        finishTrack(partner);
    return result;
}

std::optional<NewProductsResult> ProductManager::addFirstOwnedPage(PartnerId partner, std::vector<Init> records,
                                                                   const PagesTracker::PageInfo& page)
{
    return addOwnedPage(partner, std::move(records), page, true);
}

std::optional<NewProductsResult> ProductManager::addNextOwnedPage(PartnerId partner, std::vector<Init> records,
                                                                  const PagesTracker::PageInfo& page)
{
    return addOwnedPage(partner, std::move(records), page, false);
}

void ProductManager::beginOperationTrack(Track::Query query)
{
    m_operationTrack = Track::makeOperation(std::move(query));
}

void ProductManager::dropOperationTrack() noexcept
{
    m_operationTrack.reset();
}

const ProductManager::Track::Query* ProductManager::getOperationQuery() const noexcept
{
    return m_operationTrack ? &m_operationTrack->query : nullptr;
}

std::optional<NewProductsResult> ProductManager::addFirstOperationPage(std::vector<Init> records,
                                                                       const PagesTracker::PageInfo& page)
{
    if (!m_operationTrack)
        return std::nullopt;
    return addFirstPageAndPlanNext(*m_operationTrack, std::move(records), page);
}

std::optional<NewProductsResult> ProductManager::addNextOperationPage(std::vector<Init> records,
                                                                      const PagesTracker::PageInfo& page)
{
    if (!m_operationTrack)
        return std::nullopt;
    return addNextPageAndPlanNext(*m_operationTrack, std::move(records), page);
}

bool ProductManager::isOperationComplete() const noexcept
{
    return m_operationTrack && m_operationTrack->isComplete();
}

ProductManager::Track::PageRequests ProductManager::getPageRequestForItem(std::int64_t itemIndex)
{
    return m_searchTrack.pageRequestsForItem(itemIndex);
}

bool ProductManager::advanceDisplayPage(const PagesTracker::PageRequest& request)
{
    return m_searchTrack.advanceDisplayPage(request);
}

} // namespace velk::model::details
