/*
 * Keeps one set of products fed by paged backend lists, and holds the search, owned and operation
 * tracks and the status sets in step with it. A page is first checked by its track, then each
 * record updates or creates a product, and the result tells the caller which versions to fetch and
 * whether another page follows. Version records come back through a separate update that
 * recomputes the products using them. Large pages and version batches can be worked off in slices:
 * begin, add until done, and for pages an end step. Clearing the products voids such work in
 * progress, and products report their own state changes back through one shared callable.
 */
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
    // The insert reports whether the id is new, so the list keeps first-seen order without being
    // searched: 5, 7, 5 gives 5, 7. List and set must be used as a pair for as long as the list
    // grows.
    if (seen.insert(id))
        list.push_back(id);
}

} // namespace

// Products are handed the address of this one callable in addProduct instead of a copy each, so it
// has to stay in place for as long as a product may report a change.
ProductManager::ProductManager()
    : m_productStateChanged([this](Product& changed, bool savedRecordChanged, bool installDataChanged) {
        onProductStateChanged(changed, savedRecordChanged, installDataChanged);
    })
{
    // A new manager goes through the same reset as later ones, so containers, version store and
    // clear count have one starting point.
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

void ProductManager::setOnProductLeftList(ProductLeftListCallback callback)
{
    m_onProductLeftList = std::move(callback);
}

void ProductManager::setOnSearchListChanged(SearchListChangedCallback callback)
{
    m_onSearchListChanged = std::move(callback);
}

// An id names the one product that changed. An empty optional stands for a change that may cover
// several, which is how whole pages, version updates and the file size setting report with a
// single call.
void ProductManager::notifyProductChanged(std::optional<ProductId> id) const
{
    // A copy: the callback may replace itself.
    if (const auto callback = m_onProductChanged)
        callback(id);
}

// ---- Products ----------------------------------------------------------------------------------

ProductManager::Dropped ProductManager::clear(const std::unordered_set<ProductId>& keep)
{
    // Pages and version updates begun earlier carry the old count and are turned away from here
    // on. Without this a version update in slices would go on using product pointers it noted
    // before the products left.
    ++m_clearCount;
    m_partnersWithEverySavedRecord.clear();
    // The search list is reset below: nothing held is listed any more.
    m_heldListChanges.clear();
    // The lists of the tracks point at product data: empty them before products go.
    m_ownedPartners.clear();
    m_tracks.clear();
    m_productGroups.clear();

    // The kept products are found by id, the others never read: a walk over every product would
    // bring the whole catalogue through the caches.
    std::vector<const Product*> keptProducts;
    // An id that names no product is skipped, so the caller may pass ids that are no longer held.
    for (const auto id : keep) {
        if (const auto* product = getProduct(id))
            keptProducts.push_back(product);
    }
    // Sorted by address, so the walk below can test each owner pointer with a binary search and
    // need not read the product behind it.
    std::ranges::sort(keptProducts);
    Dropped dropped;
    // Everything moves out first and the kept products are taken back in their old order. The rest
    // stays alive in the returned value, so the caller decides when the products are destroyed.
    dropped.products = std::exchange(m_products, {});
    if (!keptProducts.empty()) {
        for (auto& product : dropped.products) {
            if (std::ranges::binary_search(keptProducts, product.get()))
                m_products.push_back(std::move(product));
        }
        // Each product taken back left a null pointer behind. With A, B, C held and B kept, the
        // list reads A, null, C here and A, C afterwards.
        std::erase(dropped.products, nullptr);
    }

    // The index, the data list and the status sets are built anew from the kept products alone.
    // They refer to products by address or by id and would otherwise still name the dropped ones.
    m_productsById.clear();
    m_productDataList.clear();
    m_statusSets.clear();
    m_productsById.reserve(m_products.size());
    m_productDataList.reserve(m_products.size());
    for (const auto& product : m_products) {
        m_productsById.tryEmplace(product->id(), product.get());
        m_productDataList.push_back(&product->data());
        updateStatusSets(*product);
    }
    // The version store is reset against the kept products, so this has to come after m_products
    // was refilled.
    dropped.versions = m_versions.reset(m_products);
    dropped.thumbnails = std::exchange(m_thumbnails, {});
    return dropped;
}

Product* ProductManager::getProduct(ProductId id) noexcept
{
    // The map hands back a pointer to its stored value, hence the pointer to a pointer: null means
    // the id is unknown.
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

// The span looks straight into the search track's list, so it holds only until that list next
// changes; a caller that keeps the products must copy them.
std::span<const ProductData* const> ProductManager::getVisibleProducts() const noexcept
{
    return m_tracks.search().results->visible;
}

// Without a local filter the visible list is the whole result and its order is kept. With one,
// visible lacks what was filtered out, so the ids are gathered from all products by membership in
// the result. They then come in the order the products are held, not in the order of the search.
std::vector<ProductId> ProductManager::getUnfilteredSearchProducts() const
{
    const auto& search = m_tracks.search();
    std::vector<ProductId> ids;
    if (!search.filtersLocally()) {
        for (const auto* data : search.results->visible)
            ids.push_back(data->id);
        return ids;
    }
    for (const auto* data : getAllProducts()) {
        if (search.results->ids.contains(data->id))
            ids.push_back(data->id);
    }
    return ids;
}

// An empty optional means there is no operation or it has no result list; an operation that has
// found nothing yet gives an empty span instead.
std::optional<std::span<const ProductData* const>> ProductManager::getOperationProducts() const noexcept
{
    const auto* operation = m_tracks.operation();
    if (operation == nullptr || !operation->results)
        return std::nullopt;
    return std::span<const ProductData* const>(operation->results->visible);
}

// The caller must have made sure the id is new: tryEmplace would keep the older index entry while
// the lists still grew. The raw pointers stored here stay good when m_products grows, because each
// product lives on the heap behind its unique_ptr and only the owner pointers move.
Product* ProductManager::addProduct(std::unique_ptr<Product> product)
{
    auto* added = product.get();
    added->setOnStateChanged(&m_productStateChanged);
    m_productsById.tryEmplace(added->id(), added);
    m_productDataList.push_back(&added->data());
    m_products.push_back(std::move(product));
    return added;
}

// True means that a waiting record was found and the product reported true when applying it. No
// record, a refused record and one that the product answers with false all give false; just the
// refused one is logged.
bool ProductManager::restoreSavedInfo(Product& product)
{
    const auto waiting = m_savedInfos.find(product.id());
    if (waiting == m_savedInfos.end())
        return false;
    // Taken out before the erase, which destroys the map's entry.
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

// The first record speaks for the partner of the whole list, so records of different partners must
// not be mixed in one call. The two sets live for the whole call, so a version wanted by several
// products is asked for once.
NewProductsResult ProductManager::setupAndAddProducts(Track& track, std::vector<Init> records)
{
    NewProductsResult result;
    util::FlatHashSet<ProductVersionId> wanted;
    util::FlatHashSet<ProductVersionId> wantedInstalled;
    RecordsState state{&wanted, &wantedInstalled};
    // The sets of the page's partner exist from its first page on, even when every product of the
    // page is rejected. A list without records names no partner and creates none: sets of a
    // partner whose products never arrived would claim its filtered lists are known to be empty.
    if (!records.empty())
        m_statusSets.addPartner(records.front().id.partnerId());

    std::vector<Product*> products;
    products.reserve(records.size());
    for (auto& record : records) {
        if (auto* product = addRecord(track, record, result, state))
            products.push_back(product);
    }

    // One call covers the whole page. It comes before the products are listed, so a listener that
    // reads the track at this moment finds the products known but not yet in the list.
    if (state.statusChanged)
        notifyProductChanged(std::nullopt);
    listProducts(track, products);

    // A list filtered here may show fewer items than the page held, so it goes on to the next page
    // by itself unless a request is already out. For other lists the decision is left to addPage
    // and its plan.
    if (track.results && !track.pager.isRequestPending() && track.filtersLocally())
        result.nextPage = track.nextPageRequest();
    return result;
}

// Brings one record in and fills the result, but leaves the track's list alone: callers list the
// products afterwards, which lets endPage do so for a whole page at once. A known id updates its
// product, an unknown one creates it, and null means the record was rejected. Everything after the
// branch applies to both cases.
Product* ProductManager::addRecord(const Track& track, Init& record, NewProductsResult& result, RecordsState& state)
{
    auto* product = getProduct(record.id);
    if (product != nullptr) {
        // An id in m_thumbnails.shown means that the noted address is the one in the product's
        // data and is not stored again. When the update replaces that data, the old text has to
        // move to own: with "a" shown and "b" arriving, own gets "a" and getThumbnailUrl still
        // answers "a".
        std::optional<std::string> replacedThumbnail;
        bool changed = product->update(record, m_ignoreFileSizeMismatch, &replacedThumbnail);
        // The address noted for the search track stays what it was.
        if (replacedThumbnail && m_thumbnails.shown.erase(product->id()))
            m_thumbnails.own[product->id()] = std::move(*replacedThumbnail);
        // The update may have brought another target version whose record is already held. The
        // call stands left of the || so that it runs even when the update alone reported a change;
        // the status set calls below are written the same way.
        if (const auto* target = m_versions.findRecord(product->data().targetVersionId))
            changed = product->setVersionRecord(*target) || changed;
        if (changed)
            state.statusChanged = updateStatusSets(*product) || state.statusChanged;
    } else {
        auto created = Product::create(record, m_ignoreFileSizeMismatch);
        if (created == nullptr)
            return nullptr; // a rejected record contributes nothing
        if (const auto* target = m_versions.findRecord(record.targetVersionId)) {
            // The product was just made from a record naming this target version, so it has to
            // accept that version's record.
            const bool didSet = created->setVersionRecord(*target);
            QUARN_CHECK(didSet);
        }
        product = addProduct(std::move(created));
        result.newProducts.push_back(product->id());
        // A new product reaches the status sets here only if its saved record was applied and its
        // install is not missing. The restored list follows the same test, so a record that leaves
        // the product missing is not reported.
        if (restoreSavedInfo(*product) && product->data().install.exists != ProductExists::kMissing) {
            result.restoredProducts.push_back(product->id());
            // Marked so that the arrival of this version's record can be reported in
            // requestedVersionsReceived.
            if (const auto* located = std::get_if<Product::LocatedState>(&product->installState()))
                m_versions.markRequested(located->versionId);
            // No list for wanted versions is passed: the versions this product lacks are collected
            // further down, into the page's own result.
            if (m_showNonFeaturedUpdates)
                refreshHasUpdate(*product, nullptr);
            state.statusChanged = updateStatusSets(*product) || state.statusChanged;
        }
    }
    const auto id = product->id();
    const auto& data = product->data();
    // Also for a known product that arrives owned now.
    if (data.isOwned)
        m_ownedPartners.insert(id.partnerId());

    // Only pages of the search track note addresses; owned and operation pages leave them as they
    // are. The product is reported when the noted address differs from before, the first one
    // included.
    if (track.isSearch && record.thumbnailUrl && noteThumbnail(*product, std::move(*record.thumbnailUrl)))
        result.thumbnailChanged.push_back(id);
    // Registers the product under each version it describes. When such a version's record comes
    // later, the store uses this to find the products that must be recomputed.
    for (const auto& description : product->versionDescriptions())
        m_versions.addUser(description.id, *product);

    // A version whose record is held is not fetched again. Installed versions go into both lists,
    // so installedVersionsToFetch is a subset of versionsToFetch.
    const auto want = [&](ProductVersionId version, bool isInstalled) {
        if (m_versions.findRecord(version) != nullptr)
            return;
        appendOnce(result.versionsToFetch, *state.wanted, version);
        if (isInstalled)
            appendOnce(result.installedVersionsToFetch, *state.wantedInstalled, version);
    };
    // Empty for a product that is not located; comparing an empty optional with a version id gives
    // false, so nothing counts as installed then.
    const auto installed = product->isLocated() ? std::optional(product->currentVersionId()) : std::nullopt;
    want(data.targetVersionId, installed == data.targetVersionId);
    // The installed version's record gives a located product its figures and is what a
    // restored product's request waits for: ask for it too.
    if (installed && *installed != data.targetVersionId)
        want(*installed, true);
    // With target 9, installed 7 and oldest 7, and no records held, the first call adds 9, the
    // second adds 7 to both lists, and this one finds 7 already seen and adds nothing.
    if (product->oldestVersionId() != data.targetVersionId)
        want(product->oldestVersionId(), installed == product->oldestVersionId());
    return product;
}

// Appends the page's products to the track's list and then has them filtered. A track without a
// result list is left alone.
void ProductManager::listProducts(Track& track, std::span<Product* const> products)
{
    if (!track.results)
        return;
    auto& lists = *track.results;
    // Taken before the loop, since it marks where this page's additions begin: with 40 visible and
    // 20 new, the filter starts at position 40.
    const auto firstNew = lists.visible.size();
    std::vector<const ProductData*> relisted;
    for (auto* product : products) {
        const auto& data = product->data();
        if (lists.list(data.id)) {
            lists.visible.push_back(&data);
            // Candidates are noted before the filter runs, so a product that shows no update now
            // is still recorded here beside the visible list.
            if (track.query.statusFilter == ProductExclusiveStatusFilter::kUpdates)
                lists.updateCandidates.push_back(&data);
        } else {
            // The product was listed by an earlier page or earlier in this one. It must not appear
            // twice, but its data may have changed, so it goes through the filter again.
            relisted.push_back(&data);
        }
    }
    filterPageProducts(track, firstNew, relisted);
}

bool ProductManager::hasOwnedProducts(PartnerId partner) const noexcept
{
    return m_ownedPartners.contains(partner);
}

ProductManager::StatusSetSizes ProductManager::getStatusSetSizes(PartnerId partner) const noexcept
{
    return m_statusSets.sizes(partner);
}

// Returns whether the noted address changed. With "a" in the product's data, noting "a" records
// the id in shown and gives true, and "a" again gives false. Noting "b" then moves the id to own
// with its text, and a later "a" drops that text and returns to shown. An id that moves between
// the two is removed from the one it leaves.
bool ProductManager::noteThumbnail(const Product& product, std::string address)
{
    const auto id = product.id();
    const auto& shown = product.data().thumbnailUrl;
    if (m_thumbnails.shown.contains(id)) {
        if (shown == address)
            return false;
        m_thumbnails.shown.erase(id);
        m_thumbnails.own[id] = std::move(address);
        return true;
    }
    auto* own = m_thumbnails.own.find(id);
    if (own != nullptr && *own == address)
        return false;
    if (shown == address) {
        if (own != nullptr)
            m_thumbnails.own.erase(id);
        m_thumbnails.shown.insert(id);
    } else {
        m_thumbnails.own[id] = std::move(address);
    }
    return true;
}

// Answers only for an address that was noted; a product that merely has one in its data gives an
// empty optional. A separately stored address comes first, and shown is resolved through the
// product.
std::optional<std::string> ProductManager::getThumbnailUrl(ProductId id) const
{
    if (const auto* own = m_thumbnails.own.find(id))
        return *own;
    if (m_thumbnails.shown.contains(id)) {
        if (const auto* product = getProduct(id))
            return product->data().thumbnailUrl;
    }
    return std::nullopt;
}

bool ProductManager::setIgnoreFileSizeMismatch(bool ignore)
{
    if (ignore == m_ignoreFileSizeMismatch)
        return false;
    // Stored before the walk, and read by addRecord, so products that arrive later are created
    // under the same setting.
    m_ignoreFileSizeMismatch = ignore;
    // A product whose only problems are size differences turns complete or incomplete: its
    // repairs entry must follow, or the counters and the repairs filter go stale.
    std::vector<const ProductData*> changed;
    for (const auto& product : m_products) {
        product->setIgnoreFileSizeMismatch(ignore);
        if (updateStatusSets(*product))
            changed.push_back(&product->data());
    }
    if (!changed.empty())
        notifyProductChanged(std::nullopt);
    // The repairs list follows them too.
    applySearchListChanges(changed);
    return true;
}

bool ProductManager::updateStatusSets(const Product& product)
{
    return m_statusSets.update(product.data());
}

// The way back from a product to the manager. A missing product is not asked about updates, but
// its status sets are still brought up to date, so that one whose install has gone can leave them.
// Each callback is copied before the call because it may replace itself.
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
    // Comes after the refresh, because the sets are worked out from the product's data, which the
    // refresh may just have changed.
    const bool statusChanged = updateStatusSets(product);
    if (hasUpdateChanged || statusChanged) {
        notifyProductChanged(product.id());
        noteSearchListChange(product);
    }
    // Told last, and independently of the list: a saved record can change without any effect on
    // status or updates.
    if (savedRecordChanged) {
        if (const auto callback = m_onSavedInfoChanged)
            callback();
    }
}

// ---- Versions, packages and contents -------------------------------------------------------------

ProductManager::VersionUpdateResult ProductManager::updateProductVersions(std::vector<ProductVersion> records)
{
    // The deadline is the largest time point and the clear count was taken a moment ago, so the
    // single slice runs to the end and always gives a result to dereference.
    auto update = beginVersionUpdate(std::move(records));
    return *addVersionSlice(update, std::chrono::steady_clock::time_point::max());
}

// Each update gets its own pass number. Products remember their place under that number, so places
// left from earlier updates do not count and nothing has to be wiped between them.
ProductManager::VersionsInSlices ProductManager::beginVersionUpdate(std::vector<ProductVersion> records)
{
    VersionsInSlices update;
    update.records = std::move(records);
    update.clearCount = m_clearCount;
    update.pass = ++m_passCount;
    return update;
}

// An empty optional means that time ran out and the same update must be passed in again; a value
// means it is finished. The work goes through three stages, storing the records, recomputing the
// affected products and recomputing some a second time, and the counters in the update let the
// next call resume where this one stopped.
std::optional<ProductManager::VersionUpdateResult> ProductManager::addVersionSlice(VersionsInSlices& update,
                                                                                   std::chrono::steady_clock::time_point deadline)
{
    // The products were cleared since the update began. An empty result, not an empty optional,
    // tells the caller to stop calling.
    if (update.clearCount != m_clearCount)
        return VersionUpdateResult{};
    auto& result = update.result;
    // A product is recomputed once kRefreshLag others have come after it, while its data is still
    // in the caches (a second walk over many products would read them all from memory again); a
    // record that comes for it later has it recomputed once more after the last record.
    constexpr std::size_t kRefreshLag = 32;
    // The position advances before the record is worked on and the clock is read afterwards, so
    // each call makes progress even when its deadline has already passed.
    while (update.stored < update.records.size()) {
        auto& record = update.records[update.stored++];
        // Copied first, because the record is moved into the store on the next line.
        const auto id = record.id;
        // A product's place marks it as affected: no set of ids to look up for each record.
        const auto stored = m_versions.addRecord(std::move(record), [&](Product& product, const ProductVersion& added) {
            const auto next = static_cast<std::uint32_t>(update.affected.size());
            // The product answers with its earlier place if it has one in this pass and takes the
            // offered one otherwise. With three affected so far, a new product gets 3 and is
            // appended, while one seen before may answer 1 and reuses that entry.
            const auto place = product.placeInPass(update.pass, next);
            if (place == next)
                update.affected.push_back({&product, product.id()});
            auto& affected = update.affected[place];
            affected.changed = product.setVersionRecord(added) || affected.changed;
            // A place below refreshed has already been recomputed, without this record. The flag
            // keeps it from being queued twice, however many further records come for it.
            if (place < update.refreshed && !affected.refreshAgain) {
                affected.refreshAgain = true;
                update.refreshAgain.push_back(place);
            }
        });
        // A record the store did not keep is neither counted nor reported as received.
        if (stored.record != nullptr) {
            ++result.storedCount;
            if (stored.wasRequested)
                result.requestedVersionsReceived.push_back(id);
        }
        // If one record affects 40 products with none refreshed yet, places 0 to 7 are recomputed
        // here and the last 32 wait.
        while (update.affected.size() - update.refreshed > kRefreshLag)
            refreshAffected(update, update.refreshed++);
        if (isPast(deadline))
            return std::nullopt;
    }
    update.records = {};

    while (update.refreshed < update.affected.size()) {
        refreshAffected(update, update.refreshed++);
        // Stopping pays only while something is left in this stage; otherwise the call falls
        // through to the next one instead of returning for nothing.
        if (isPast(deadline) && update.refreshed < update.affected.size())
            return std::nullopt;
    }
    while (!update.refreshAgain.empty()) {
        const auto place = update.refreshAgain.back();
        update.refreshAgain.pop_back();
        refreshAffected(update, place);
        if (isPast(deadline) && !update.refreshAgain.empty())
            return std::nullopt;
    }

    // Only the range of wanted versions from a product's last refresh counts. If the first wrote
    // two entries at 0 and a second wrote one at 10, only entry 10 reaches the result. The set
    // then removes versions wanted by several products.
    for (const auto& affected : update.affected) {
        if (affected.changed)
            result.changedProducts.push_back(affected.id);
        for (std::uint32_t i = 0; i < affected.wantedCount; ++i)
            appendOnce(result.wantedVersions, update.wantedSeen, update.wanted[affected.wantedBegin + i]);
    }
    if (update.statusChanged) {
        // Rebuilt before the notification, so that a listener reading the list finds it in its new
        // state.
        result.listChanged = rebuildUpdateLists();
        notifyProductChanged(std::nullopt);
    }
    // The result is a reference into the update, so without the move it would be copied. The
    // update is spent after this.
    return std::move(result);
}

// Recomputes one product and notes which stretch of the shared wanted list it wrote. A second
// refresh appends a new stretch and points the entry at it. The status sets are touched only if
// the product's update state changed.
void ProductManager::refreshAffected(VersionsInSlices& update, std::size_t place)
{
    auto& affected = update.affected[place];
    const auto wantedBegin = update.wanted.size();
    if (refreshHasUpdate(*affected.product, &update.wanted)) {
        affected.changed = true;
        update.statusChanged = updateStatusSets(*affected.product) || update.statusChanged;
    }
    affected.wantedBegin = static_cast<std::uint32_t>(wantedBegin);
    affected.wantedCount = static_cast<std::uint32_t>(update.wanted.size() - wantedBegin);
    affected.refreshAgain = false;
}

std::optional<ProductVersion> ProductManager::getProductVersion(ProductVersionId id) const
{
    const auto* found = m_versions.findRecord(id);
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

std::vector<ProductId> ProductManager::getVersionProducts(ProductVersionId id) const
{
    return m_versions.userIds(id);
}

bool ProductManager::setVersionPackages(ProductVersionId version, const std::vector<AssetPackage>& packages)
{
    return m_versions.setVersionPackages(version, packages);
}

bool ProductManager::setPackageAssets(AssetPackageId package, std::vector<PackageAsset> assets)
{
    return m_versions.setPackageAssets(package, std::move(assets));
}

std::optional<AssetPackage> ProductManager::getPackage(AssetPackageId id) const
{
    const auto* found = m_versions.findPackage(id);
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

const std::vector<PackageAsset>* ProductManager::getPackageAssets(AssetPackageId id) const noexcept
{
    return m_versions.findPackageAssets(id);
}

std::optional<std::span<const AssetPackageId>> ProductManager::getVersionPackageIds(ProductVersionId id) const
{
    return m_versions.versionPackageIds(id);
}

std::optional<bool> ProductManager::hasVersionContents(ProductVersionId id) const
{
    return m_versions.hasVersionContents(id);
}

std::optional<ProductAssets> ProductManager::getVersionContents(ProductVersionId id) const
{
    return m_versions.versionContents(id);
}

// An empty optional means that the product or the version's contents are not known; an empty list
// means that no asset passed the inspect filter. Mismatch marks are added only when the asked
// version is the one the product is located in.
std::optional<std::vector<ContentInfo>> ProductManager::getContentList(ProductId productId, ProductVersionId version) const
{
    const auto* product = getProduct(productId);
    if (product == nullptr)
        return std::nullopt;
    // The contents' assets walked in place: each path is copied once, into the list.
    auto walk = m_versions.walkVersionContents(version);
    if (!walk)
        return std::nullopt;

    // Mismatch indexes refer to the asset list of the version the product was found in.
    const std::vector<FileMismatch>* mismatches = nullptr;
    if (product->isLocated() && product->currentVersionId() == version)
        mismatches = product->mismatches();

    // The list in the assets' order, then put in order in place.
    std::vector<ContentInfo> list;
    list.reserve(walk->assetCount());
    std::vector<std::string_view> keys; // each path folded
    keys.reserve(walk->assetCount());
    std::string scratch;
    std::size_t next = 0;
    for (std::size_t index = 0; walk->next(); ++index) {
        std::optional<FileMismatchKind> kind;
        // The walk follows the asset index whether or not the asset passes the filter.
        if (mismatches != nullptr) {
            // Both sequences are walked side by side, which needs the mismatches in ascending
            // index order. With mismatches at 1 and 4, asset 0 gets none, 1 takes the first, 2 and
            // 3 get none and 4 takes the second.
            while (next < mismatches->size() && (*mismatches)[next].index < index)
                ++next;
            if (next < mismatches->size() && (*mismatches)[next].index == index) {
                kind = (*mismatches)[next].kind;
                // The asset stays in the list but carries no mark while size differences are
                // ignored.
                if (kind == FileMismatchKind::kFileSizeMismatch && m_ignoreFileSizeMismatch)
                    kind.reset();
                ++next;
            }
        }
        const auto& asset = walk->asset();
        if (!matchesInspectFilter(asset.path, scratch))
            continue;
        list.push_back({asset.path, asset.size, kind});
        // Pushed together with the item, so keys and list share positions. Only a view is kept:
        // the folded text has to stay in place until the order has been worked out.
        keys.push_back(walk->foldedPath());
    }

    // By path, case-insensitively; equal paths keep the assets' order.
    auto order = util::text::foldedTextOrder(keys);
    // Position i takes the item at order[i]: each cycle of the permutation is walked once.
    for (std::uint32_t start = 0; start < order.size(); ++start) {
        if (order[start] == start)
            continue;
        // Lifts out the item that the cycle would overwrite first. With c, a, b and order 1, 2, 0,
        // c is held aside, a moves to 0, b moves to 1, and c is put down at 2.
        auto first = std::move(list[start]);
        for (auto to = start;;) {
            // Each position is marked as settled by pointing it at itself, so the outer loop skips
            // it when it gets there.
            const auto from = std::exchange(order[to], to);
            if (from == start) {
                list[to] = std::move(first);
                break;
            }
            list[to] = std::move(list[from]);
            to = from;
        }
    }
    // The list is kept by the caller: no room for every asset when the filter left most out.
    if (list.size() < list.capacity() / 2)
        list.shrink_to_fit();
    return list;
}

// ---- Products cache ------------------------------------------------------------------------------

juce::ValueTree ProductManager::toValueTree() const
{
    auto root = makeSavedInfoRoot();
    appendSavedRecords(root, 0, std::chrono::steady_clock::time_point::max());
    return root;
}

// Appends from the given position on and returns the next one; the caller is done when that equals
// the number of products. At least one record is written per call, so with three products and an
// expired deadline the calls return 1, 2 and 3. The position counts in m_products, so it loses its
// meaning if the products are cleared between calls.
std::size_t ProductManager::appendSavedRecords(juce::ValueTree& root, std::size_t from,
                                               std::chrono::steady_clock::time_point deadline) const
{
    while (from < m_products.size()) {
        // The null argument is the undo manager: building the saved tree is not an undoable edit.
        root.appendChild(m_products[from++]->toValueTree(), nullptr);
        if (isPast(deadline))
            break;
    }
    return from;
}

// An invalid tree means that nothing was saved and counts as success. False is kept for a tree
// that cannot be read, and the records held before then stay untouched.
bool ProductManager::loadValueTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return true;
    auto records = readSavedInfos(tree);
    if (!records)
        return false;
    setSavedInfos(std::move(*records));
    return true;
}

// ---- Tracks ------------------------------------------------------------------------------------

ProductManager::Track* ProductManager::getOwnedTrack(PartnerId partner) noexcept
{
    return m_tracks.owned(partner);
}

std::optional<ProductManager::Track::State> ProductManager::getOwnedTrackState(PartnerId partner) const noexcept
{
    return m_tracks.ownedState(partner);
}

ProductManager::Track* ProductManager::getOperationTrack() noexcept
{
    return m_tracks.operation();
}

const ProductManager::Track* ProductManager::getOperationTrack() const noexcept
{
    return m_tracks.operation();
}

PagesTracker::PageRequest ProductManager::getSearchFirstPageRequest() const noexcept
{
    return m_tracks.searchFirstPageRequest();
}

std::optional<PagesTracker::PageRequest> ProductManager::getOwnedFirstPageRequest(PartnerId partner) const noexcept
{
    return m_tracks.ownedFirstPageRequest(partner);
}

std::optional<PagesTracker::PageRequest> ProductManager::getOperationFirstPageRequest() const noexcept
{
    return m_tracks.operationFirstPageRequest();
}

bool ProductManager::startTrack(PartnerId partner)
{
    return m_tracks.startOwned(partner);
}

void ProductManager::finishTrack(PartnerId partner)
{
    // Once the partner's owned list is in, its saved records still waiting name no product of the
    // account. Another partner's wait for that partner's list: it may be opened later in the run.
    if (!m_tracks.finishOwned(partner))
        return;
    std::erase_if(m_savedInfos, [partner](const auto& waiting) { return waiting.first.partnerId() == partner; });
    m_partnersWithEverySavedRecord.insert(partner);
}

const std::vector<ProductId>* ProductManager::getTrackProductIds(PartnerId partner) const noexcept
{
    return m_tracks.ownedProducts(partner);
}

// The one path for whole pages of any track. The track judges the page before a product is
// touched, so a refused page, like a missing track, changes no product and gives an empty
// optional. An empty first page is accepted and gives an empty result.
std::optional<NewProductsResult> ProductManager::addPage(Track* track, std::vector<Init> records,
                                                         const PagesTracker::PageInfo& page, PagePosition position,
                                                         NextPagePlan plan)
{
    if (track == nullptr)
        return std::nullopt;
    NewProductsResult result;
    if (position == PagePosition::kFirst) {
        switch (track->takeFirstPage(page)) {
        case Track::FirstPage::kRefused: return std::nullopt;
        case Track::FirstPage::kEmpty: break;
        // The page's surviving records, possibly none: the reader may have left every entry out.
        case Track::FirstPage::kAccepted: result = setupAndAddProducts(*track, std::move(records)); break;
        }
    } else {
        if (!track->takeNextPage(page))
            return std::nullopt;
        result = setupAndAddProducts(*track, std::move(records));
    }
    // Under the other plan, nextPage stays as setupAndAddProducts left it, set only for a locally
    // filtered list.
    if (plan == NextPagePlan::kWhilePagesRemain)
        result.nextPage = track->nextPageRequest();
    return result;
}

std::optional<NewProductsResult> ProductManager::addFirstPage(Track& track, std::vector<Init> records,
                                                              const PagesTracker::PageInfo& page)
{
    return addPage(&track, std::move(records), page, PagePosition::kFirst, NextPagePlan::kWhenFilteringLocally);
}

std::optional<NewProductsResult> ProductManager::addNextPage(Track& track, std::vector<Init> records,
                                                             const PagesTracker::PageInfo& page)
{
    return addPage(&track, std::move(records), page, PagePosition::kNext, NextPagePlan::kWhenFilteringLocally);
}

std::optional<NewProductsResult> ProductManager::addFirstPageAndPlanNext(Track& track, std::vector<Init> records,
                                                                         const PagesTracker::PageInfo& page)
{
    return addPage(&track, std::move(records), page, PagePosition::kFirst, NextPagePlan::kWhilePagesRemain);
}

std::optional<NewProductsResult> ProductManager::addNextPageAndPlanNext(Track& track, std::vector<Init> records,
                                                                        const PagesTracker::PageInfo& page)
{
    return addPage(&track, std::move(records), page, PagePosition::kNext, NextPagePlan::kWhilePagesRemain);
}

namespace {

std::vector<ProductId> idsOf(const std::vector<ProductManager::Init>& records)
{
    std::vector<ProductId> ids;
    ids.reserve(records.size());
    for (const auto& record : records)
        ids.push_back(record.id);
    return ids;
}

} // namespace

std::optional<NewProductsResult> ProductManager::addOwnedPage(PartnerId partner, std::vector<Init> records,
                                                              const PagesTracker::PageInfo& page, PagePosition position,
                                                              bool pageEnds)
{
    auto* track = m_tracks.owned(partner);
    // Read now, because the records are moved away by the next call.
    auto ids = idsOf(records);
    auto result = addPage(track, std::move(records), page, position, NextPagePlan::kWhenFilteringLocally);
    // This also covers a partner without a track, which addPage answers with an empty optional, so
    // the dereference below is never reached with a null track.
    if (!result)
        return result;
    return endOwnedSlice(partner, *track, std::move(*result), std::move(ids), pageEnds);
}

// Adds a further part of a page the track has already taken, so unlike addOwnedPage it passes no
// page information: taking the page once more would count it twice.
std::optional<NewProductsResult> ProductManager::addOwnedPageSlice(PartnerId partner, std::vector<Init> records,
                                                                   bool pageEnds)
{
    auto* track = m_tracks.owned(partner);
    if (track == nullptr)
        return std::nullopt;
    auto ids = idsOf(records);
    auto result = setupAndAddProducts(*track, std::move(records));
    return endOwnedSlice(partner, *track, std::move(result), std::move(ids), pageEnds);
}

NewProductsResult ProductManager::endOwnedSlice(PartnerId partner, Track& track, NewProductsResult result,
                                                std::vector<ProductId> ids, bool pageEnds)
{
    // A rejected record has an id but no product. Such ids are dropped, so the partner's owned
    // list names only products that exist.
    std::erase_if(ids, [this](ProductId id) { return getProduct(id) == nullptr; });
    m_tracks.addOwnedProducts(partner, ids);
    // The next page is asked for after the last slice only. When there is none the partner's list
    // is complete, and finishTrack may discard the saved records still waiting for it.
    if (pageEnds) {
        result.nextPage = track.nextPageRequest();
        if (!result.nextPage)
            finishTrack(partner);
    }
    return result;
}

std::optional<NewProductsResult> ProductManager::addFirstOwnedPage(PartnerId partner, std::vector<Init> records,
                                                                   const PagesTracker::PageInfo& page, bool pageEnds)
{
    return addOwnedPage(partner, std::move(records), page, PagePosition::kFirst, pageEnds);
}

std::optional<NewProductsResult> ProductManager::addNextOwnedPage(PartnerId partner, std::vector<Init> records,
                                                                  const PagesTracker::PageInfo& page, bool pageEnds)
{
    return addOwnedPage(partner, std::move(records), page, PagePosition::kNext, pageEnds);
}

// ---- Pages in slices -----------------------------------------------------------------------------

void ProductManager::reserveForList(std::int64_t totalCount, std::vector<ProductId>* ownedIds)
{
    // A list of 100,000 products makes these lists as long; grown by doubling, each would copy
    // itself and touch fresh memory for the whole of its new length inside one page. Made long
    // enough at the first page, the memory is touched a little with every page instead. A list
    // that has room for that many already stays: a search among known products adds none, and
    // growing it by the search's count would copy it whole in one step.
    constexpr std::int64_t kMostReserved = std::int64_t{1} << 20;
    // The total is the backend's figure, so it is bounded at both ends: -1 reserves nothing, 250
    // reserves 250, and 5,000,000 reserves 1,048,576. A longer list still works and simply grows
    // past that.
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(totalCount, 0, kMostReserved));
    const auto makeRoom = [count](auto& list) {
        if (list.capacity() < count)
            list.reserve(count);
    };
    makeRoom(m_products);
    makeRoom(m_productDataList);
    if (ownedIds != nullptr)
        makeRoom(*ownedIds);
}

// Only checks the page; the search track takes it in endPage. The list shown therefore stays as it
// is while the slices bring the products in.
std::optional<ProductManager::PageInSlices> ProductManager::beginSearchPage(std::vector<Init> records,
                                                                            const PagesTracker::PageInfo& page,
                                                                            bool isFirst)
{
    auto& track = m_tracks.search();
    if (isFirst) {
        switch (track.checkFirstPage(page)) {
        case Track::FirstPage::kRefused: return std::nullopt;
        // The page is still handed out, with no records to add, so that endPage can have the track
        // take it.
        case Track::FirstPage::kEmpty: records.clear(); break;
        case Track::FirstPage::kAccepted: break;
        }
    } else if (!track.checkNextPage(page)) {
        return std::nullopt;
    }
    // Until the track takes the page, no further page of it is to be asked for.
    track.pager.setRequestPending(true);
    if (isFirst)
        reserveForList(page.totalCount, nullptr);
    return makePageInSlices(std::nullopt, std::move(records), page, isFirst);
}

// Unlike a search page, an owned page is taken by its track right here, so endPage must not take
// it again.
std::optional<ProductManager::PageInSlices> ProductManager::beginOwnedPage(PartnerId partner, std::vector<Init> records,
                                                                           const PagesTracker::PageInfo& page,
                                                                           bool isFirst)
{
    auto* track = m_tracks.owned(partner);
    if (track == nullptr)
        return std::nullopt;
    if (isFirst) {
        switch (track->takeFirstPage(page)) {
        case Track::FirstPage::kRefused: return std::nullopt;
        case Track::FirstPage::kEmpty: records.clear(); break;
        case Track::FirstPage::kAccepted: break;
        }
    } else if (!track->takeNextPage(page)) {
        return std::nullopt;
    }
    if (isFirst)
        reserveForList(page.totalCount, m_tracks.ownedProductIds(partner));
    return makePageInSlices(partner, std::move(records), page, isFirst);
}

ProductManager::PageInSlices ProductManager::makePageInSlices(std::optional<PartnerId> ownedPartner,
                                                              std::vector<Init> records,
                                                              const PagesTracker::PageInfo& page, bool isFirst)
{
    PageInSlices pending;
    pending.ownedPartner = ownedPartner;
    pending.isFirst = isFirst;
    pending.info = page;
    pending.records = std::move(records);
    // Ties the page to the present set of products; addPageSlice and endPage refuse it once the
    // count has moved on.
    pending.clearCount = m_clearCount;
    if (!pending.records.empty())
        m_statusSets.addPartner(pending.records.front().id.partnerId());
    return pending;
}

// Works off records until the deadline and returns only what this call added; the running totals
// stay in the page. An empty optional means the page is void because of a clear or a missing
// track, and no further slice will help.
std::optional<ProductManager::PageSlice> ProductManager::addPageSlice(PageInSlices& page,
                                                                      std::chrono::steady_clock::time_point deadline)
{
    if (page.clearCount != m_clearCount)
        return std::nullopt;
    auto* track = page.ownedPartner ? m_tracks.owned(*page.ownedPartner) : &m_tracks.search();
    if (track == nullptr)
        return std::nullopt;
    PageSlice slice;
    // The loop below reads a record before it tests anything, so a finished or empty page has to
    // leave here.
    if (isPageAdded(page))
        return slice;
    const auto newBefore = page.result.newProducts.size();
    const auto restoredBefore = page.result.restoredProducts.size();
    // The sets belong to the page, not to the slice, so a version asked for by one slice is not
    // asked for again by the next.
    RecordsState state{&page.wanted, &page.wantedInstalled};
    // Everything a record costs is paid inside the loop, so the deadline bounds the slice: its
    // place among the owned products and the release of what is left of it included.
    do {
        auto& record = page.records[page.added++];
        if (auto* product = addRecord(*track, record, page.result, state)) {
            // Ids are kept, not pointers: endPage looks each product up again and passes over
            // those that are gone.
            page.listed.push_back(product->id());
            if (page.ownedPartner)
                m_tracks.addOwnedProducts(*page.ownedPartner, std::span(&page.listed.back(), 1));
        }
        record = {};
    } while (!isPageAdded(page) && std::chrono::steady_clock::now() < deadline);
    // Gathered over the slices, so that endPage sends a single notification for the whole page.
    page.statusChanged = page.statusChanged || state.statusChanged;
    if (isPageAdded(page))
        page.records = {};

    // Cuts off what this slice appended: with 12 new products before and 15 after, the last three
    // are returned.
    const auto tail = [](const std::vector<ProductId>& ids, std::size_t from) {
        return std::vector<ProductId>(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
    };
    slice.newProducts = tail(page.result.newProducts, newBefore);
    slice.restoredProducts = tail(page.result.restoredProducts, restoredBefore);
    return slice;
}

// Finishes a page whose records have all been added; one that still has records left is refused.
// For an owned page only the notification, the next request and possibly the end of the track
// remain. A search page is taken and listed here.
std::optional<NewProductsResult> ProductManager::endPage(PageInSlices page)
{
    if (page.clearCount != m_clearCount || !isPageAdded(page))
        return std::nullopt;
    if (page.ownedPartner) {
        auto* track = m_tracks.owned(*page.ownedPartner);
        if (track == nullptr)
            return std::nullopt;
        if (page.statusChanged)
            notifyProductChanged(std::nullopt);
        auto result = std::move(page.result);
        result.nextPage = track->nextPageRequest();
        if (!result.nextPage)
            finishTrack(*page.ownedPartner);
        return result;
    }

    auto& track = m_tracks.search();
    if (page.isFirst) {
        // The track may have moved on since the page was begun, so it judges the page again. If it
        // refuses, the products stay known but are not listed.
        if (track.takeFirstPage(page.info) == Track::FirstPage::kRefused)
            return std::nullopt;
        // The same bound as in reserveForList. The room is made only now because the track has
        // just taken the first page.
        if (track.results)
            track.results->visible.reserve(static_cast<std::size_t>(
                std::clamp<std::int64_t>(page.info.totalCount, 0, std::int64_t{1} << 20)));
    } else if (!track.takeNextPage(page.info)) {
        return std::nullopt;
    }
    if (page.statusChanged)
        notifyProductChanged(std::nullopt);
    std::vector<Product*> products;
    products.reserve(page.listed.size());
    for (const auto id : page.listed) {
        if (auto* product = getProduct(id))
            products.push_back(product);
    }
    listProducts(track, products);
    auto result = std::move(page.result);
    if (track.results && !track.pager.isRequestPending() && track.filtersLocally())
        result.nextPage = track.nextPageRequest();
    return result;
}

void ProductManager::beginOperationTrack(Track::Query query)
{
    m_tracks.beginOperation(std::move(query));
}

void ProductManager::dropOperationTrack() noexcept
{
    m_tracks.dropOperation();
}

const ProductManager::Track::Query* ProductManager::getOperationQuery() const noexcept
{
    const auto* operation = m_tracks.operation();
    return operation != nullptr ? &operation->query : nullptr;
}

std::optional<NewProductsResult> ProductManager::addFirstOperationPage(std::vector<Init> records,
                                                                       const PagesTracker::PageInfo& page)
{
    // An operation asks for pages as long as any remain, whether or not its list is filtered
    // locally. Without an operation the track is null and addPage gives an empty optional.
    return addPage(m_tracks.operation(), std::move(records), page, PagePosition::kFirst, NextPagePlan::kWhilePagesRemain);
}

std::optional<NewProductsResult> ProductManager::addNextOperationPage(std::vector<Init> records,
                                                                      const PagesTracker::PageInfo& page)
{
    return addPage(m_tracks.operation(), std::move(records), page, PagePosition::kNext, NextPagePlan::kWhilePagesRemain);
}

bool ProductManager::isOperationComplete() const noexcept
{
    // With no operation the answer is false, so a caller cannot tell a dropped operation from an
    // unfinished one by this alone.
    const auto* operation = m_tracks.operation();
    return operation != nullptr && operation->isComplete();
}

ProductManager::Track::PageRequests ProductManager::getPageRequestForItem(std::int64_t itemIndex)
{
    return m_tracks.search().pageRequestsForItem(itemIndex);
}

bool ProductManager::advanceDisplayPage(const PagesTracker::PageRequest& request)
{
    return m_tracks.search().advanceDisplayPage(request);
}

} // namespace velk::model::details
