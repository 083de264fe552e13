#pragma once

#include "model/ContentInfo.h"
#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/ProductData.h"
#include "model/ProductVersion.h"
#include "model/ProductVersionDescription.h"
#include "model/ProductsSize.h"
#include "model/details/AssetPackage.h"
#include "model/details/PagesTracker.h"
#include "model/details/ProductAssets.h"
#include "model/details/ProductGroupData.h"
#include "model/details/ProductStatusSets.h"
#include "model/details/ProductTrack.h"
#include "model/details/ProductTracks.h"
#include "model/details/ProductsCacheTree.h"
#include "model/details/VersionStore.h"
#include "util/FlatHashMap.h"

#include <juce_data_structures/juce_data_structures.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velk::model::details {

class Product;

/** Holds the products of the current product lists (and those the product service keeps for its
    tasks) and everything derived from the catalogue: the products by id in arrival order, the
    per-partner status sets, the version records, the package and asset lists of versions, the
    tracks that page through the backend's lists, the list filters, the product groups and the
    saved records waiting for their products. Its parts: the tracks (ProductTracks), the status
    sets (ProductStatusSets) and the version, package and asset store (VersionStore).

    One manager lives inside the product service. Every member runs on the message thread; nothing
    is locked. The manager owns its products; pointers it hands out (products, product data, lists)
    stay valid until clear() drops the product or the list changes. Its three callbacks run
    synchronously inside the operation that triggers them and must not call back into that
    operation. Inconsistent input is refused with an empty or false result; nothing throws. */
class ProductManager {
public:
    /** One paged walk through a backend product list (see ProductTrack). */
    using Track = ProductTrack;

    /** One catalogue product as the manager receives it. A plain value. */
    struct Init {
        ProductId id; ///< partner id in the high 32 bits, product variant id in the low 32
        std::string name;
        std::string brandName;
        bool separateProductsByBrand = false; ///< copied from the product's partner
        std::optional<std::string> thumbnailUrl;
        std::optional<std::string> purchaseUrl;
        std::optional<std::string> variantName; ///< the variant's own name
        bool flat = false;
        ProductVersionId targetVersionId; ///< the version offered for download
        std::vector<ProductVersionDescription> versions; ///< highest version first

        friend bool operator==(const Init&, const Init&) = default;
    };

    /** What adding a page of products did and what it needs. */
    struct NewProductsResult {
        std::vector<ProductId> newProducts;      ///< created by this call, in page order
        std::vector<ProductId> thumbnailChanged; ///< search track: thumbnail address new or changed
        std::vector<ProductId> restoredProducts; ///< a saved record put them on disk
        std::vector<ProductVersionId> versionsToFetch; ///< version records wanted, each once
        /** The part of versionsToFetch that is the installed version of its product. */
        std::vector<ProductVersionId> installedVersionsToFetch;
        std::optional<PagesTracker::PageRequest> nextPage; ///< to fetch at once

        friend bool operator==(const NewProductsResult&, const NewProductsResult&) = default;
    };

    /** What storing version records did. */
    struct VersionUpdateResult {
        std::int64_t storedCount = 0;                  ///< records not known before
        std::vector<ProductId> changedProducts; ///< version figures or has-update changed, in arrival order
        std::vector<ProductVersionId> wantedVersions;  ///< records the update rules still need
        /** Installed versions of restored products that were asked for and arrived now. */
        std::vector<ProductVersionId> requestedVersionsReceived;
        bool listChanged = false; ///< the search track's visible list was rebuilt
    };

    /** What the product list must do after a change of the update rule. */
    enum class ListAction : std::int64_t {
        kListChanged = 0,     ///< the visible list was rebuilt here
        kNewSearchNeeded = 1, ///< the list had no update candidates: search again
    };

    /** What switching non-featured updates changed. */
    struct SetShowNonFeaturedVerionsResult {
        util::FlatHashSet<ProductId> changedProducts; ///< whose has-update flag changed
        std::vector<ProductVersionId> wantedVersions;  ///< records the featured rule needs
        /** Only while the search track filters by kUpdates. */
        std::optional<ListAction> listAction;
    };

    /** Sizes of a partner's three status sets: the counters the views show. */
    using StatusSetSizes = ProductStatusSets::Sizes;

    /** Called when the saved record of a product changed (the products cache should be written). */
    using SavedInfoChangedCallback = std::function<void()>;
    /** Called when one product (with its id) or the status sets of a page (without) changed. */
    using ProductChangedCallback = std::function<void(std::optional<ProductId>)>;
    /** Called with version ids whose records the update rules need. */
    using VersionsNeededCallback = std::function<void(std::vector<ProductVersionId>)>;
    /** Called when a product's new state took it out of the search list's local status filter. */
    using ProductLeftListCallback = std::function<void(ProductId)>;
    /** Called once when products joined or left the search list as their states changed (after
        the left-the-list callback of each that left). */
    using SearchListChangedCallback = std::function<void()>;

    /** An empty manager: no products, no callbacks, both switches off, a search track of pages of
        128 without filters. */
    ProductManager();
    ~ProductManager();
    ProductManager(const ProductManager&) = delete;
    ProductManager& operator=(const ProductManager&) = delete;

    // ---- Callbacks -------------------------------------------------------------------------

    /** Replaces the saved-record callback; an empty callable removes it. */
    void setOnSavedInfoChanged(SavedInfoChangedCallback callback);
    /** Replaces the product-changed callback; an empty callable removes it. */
    void setOnProductChanged(ProductChangedCallback callback);
    /** Replaces the versions-needed callback; an empty callable removes it. */
    void setOnVersionsNeeded(VersionsNeededCallback callback);
    /** Replaces the left-the-list callback; an empty callable removes it. */
    void setOnProductLeftList(ProductLeftListCallback callback);
    /** Replaces the search-list-changed callback; an empty callable removes it. */
    void setOnSearchListChanged(SearchListChangedCallback callback);

    /** While one lives, the search list does not follow the products whose states change: it
        takes them in one pass when the last one ends (a burst of changes costs one pass over the
        list, not one each). Made by holdListChanges(); must not outlive the manager. */
    class [[nodiscard]] ListChangesHold {
    public:
        ~ListChangesHold();
        ListChangesHold(const ListChangesHold&) = delete;
        ListChangesHold& operator=(const ListChangesHold&) = delete;

    private:
        friend class ProductManager;
        explicit ListChangesHold(ProductManager& manager) noexcept;
        ProductManager* m_manager;
    };
    /** Holds the search list's changes until the hold ends (see ListChangesHold). */
    [[nodiscard]] ListChangesHold holdListChanges() noexcept;

    // ---- Products --------------------------------------------------------------------------

    /** The thumbnail addresses products last arrived with through the search track. Nearly every
        one is the address the product's data shows: such a product is only noted, so the address
        is not held twice. */
    struct ThumbnailAddresses {
        util::FlatHashSet<ProductId> shown;            ///< the address is the one the data shows
        util::FlatHashMap<ProductId, std::string> own; ///< an address the data does not show
    };

    /** What clear() let go of: nothing in the manager refers to it any more, so the caller may
        destroy it where it likes (a whole catalogue's worth takes tens of milliseconds). */
    struct Dropped {
        std::vector<std::unique_ptr<Product>> products;
        VersionStore versions;
        ThumbnailAddresses thumbnails;
    };
    /** Forgets the catalogue except the products in keep, which stay in their order with their
        version records: resets the search track (its query stays), drops the owned and operation
        tracks, the groups, the thumbnails, the package and asset lists, and rebuilds the status
        sets from the kept products. Saved records, filter texts and switches stay. Returns the
        products dropped and the stores they were described in. */
    Dropped clear(const std::unordered_set<ProductId>& keep = {});

    /** The product, or null. Owned by the manager. */
    [[nodiscard]] Product* getProduct(ProductId id) noexcept;
    /** The product, or null. Owned by the manager. */
    [[nodiscard]] const Product* getProduct(ProductId id) const noexcept;
    /** The same lookup as getProduct. */
    [[nodiscard]] Product* findProduct(const ProductId& id) noexcept { return getProduct(id); }
    /** The same lookup as getProduct. */
    [[nodiscard]] const Product* findProduct(const ProductId& id) const noexcept { return getProduct(id); }

    /** Every product's data in arrival order. */
    [[nodiscard]] std::span<const ProductData* const> getAllProducts() const noexcept;
    /** The search track's visible list (after local filtering), in arrival order. */
    [[nodiscard]] std::span<const ProductData* const> getVisibleProducts() const noexcept;
    /** The search track's list before local filtering, in arrival order. */
    [[nodiscard]] std::vector<ProductId> getUnfilteredSearchProducts() const;
    /** The operation track's visible list; nothing while there is no operation track. */
    [[nodiscard]] std::optional<std::span<const ProductData* const>> getOperationProducts() const noexcept;

    /** Creates or updates the products of a page's records on a track of this manager, lists them
        on the track (local filter applied to them), restores their saved records and collects the
        version records they need. Used by the page operations below. */
    NewProductsResult setupAndAddProducts(Track& track, std::vector<Init> records);

    /** Whether the id is among the partners of which an owned product arrived. */
    [[nodiscard]] bool hasOwnedProducts(PartnerId partner) const noexcept;
    /** The partners with product actions enabled: those of which an owned product arrived. */
    [[nodiscard]] const std::unordered_set<PartnerId>& getProductActionsEnabledPartners() const noexcept
    {
        return m_ownedPartners;
    }

    /** The sizes of the partner's status sets; all 0 for a partner without sets. */
    [[nodiscard]] StatusSetSizes getStatusSetSizes(PartnerId partner) const noexcept;

    /** The thumbnail address a product last arrived with through the search track. */
    [[nodiscard]] std::optional<std::string> getThumbnailUrl(ProductId id) const;

    /** Stores the flag on every product (their install data is recomputed) and updates the status
        sets, calling the product-changed callback once without id when they changed. False when
        the flag was already set so. */
    bool setIgnoreFileSizeMismatch(bool ignore);
    /** Whether files of the wrong size are ignored (false at start). */
    [[nodiscard]] bool getIgnoreFileSizeMismatch() const noexcept { return m_ignoreFileSizeMismatch; }

    // ---- Versions, packages and contents ---------------------------------------------------

    /** Stores records not known yet, hands them to the products that list their versions and
        recomputes those products' has-update flags; when a status set changed, a search or
        operation track filtering kUpdates is rebuilt from its candidates and the product-changed
        callback runs once without id. */
    VersionUpdateResult updateProductVersions(std::vector<ProductVersion> records);

    /** Version records on their way into the manager a slice at a time: begun by
        beginVersionUpdate, fed to addVersionSlice until it gives the result. A plain value the
        caller holds; it points at products of the manager, so it is dropped with clear(). */
    struct VersionsInSlices {
        std::vector<ProductVersion> records;
        std::size_t stored = 0; ///< records handed over so far
        /** A product a record was handed to. */
        struct Affected {
            Product* product = nullptr;
            ProductId id;
            std::uint32_t wantedBegin = 0; ///< its last recomputation's wanted versions in `wanted`
            std::uint32_t wantedCount = 0;
            bool changed = false;      ///< its version figures or has-update flag changed
            bool refreshAgain = false; ///< a record came after its recomputation
        };
        std::vector<Affected> affected;   ///< in the order their first record came
        std::uint64_t pass = 0;           ///< the update's pass over the products (Product::placeInPass)
        std::size_t refreshed = 0;        ///< affected products recomputed in order so far
        std::vector<std::uint32_t> refreshAgain; ///< places of products to recompute once more
        std::vector<ProductVersionId> wanted;    ///< what the recomputations wanted, in runs
        util::FlatHashSet<ProductVersionId> wantedSeen;
        bool statusChanged = false;
        VersionUpdateResult result;
        std::uint64_t clearCount = 0;
    };
    /** Begins storing the records a slice at a time (see updateProductVersions). */
    [[nodiscard]] VersionsInSlices beginVersionUpdate(std::vector<ProductVersion> records);
    /** Goes on with the update, one record or product at least, until the deadline has passed.
        Once every record is stored and every product concerned recomputed, it ends as
        updateProductVersions does (lists rebuilt, the product-changed callback) and gives its
        result; nothing while work remains. When clear() ran since the update began, the rest is
        dropped and the result is empty. */
    std::optional<VersionUpdateResult> addVersionSlice(VersionsInSlices& update,
                                                       std::chrono::steady_clock::time_point deadline);

    /** The stored record of the version, or nothing. */
    [[nodiscard]] std::optional<ProductVersion> getProductVersion(ProductVersionId id) const;
    /** The ids of the products that list the version, in arrival order; empty when none does. */
    [[nodiscard]] std::vector<ProductId> getVersionProducts(ProductVersionId id) const;

    /** Stores the version's package ids (in the given order) when it has none yet, and every
        package record not known yet. Whether anything was stored. */
    bool setVersionPackages(ProductVersionId version, const std::vector<AssetPackage>& packages);
    /** Stores a package's asset list when it has none yet. Whether it was stored. */
    bool setPackageAssets(AssetPackageId package, std::vector<PackageAsset> assets);
    /** The stored package record, or nothing. */
    [[nodiscard]] std::optional<AssetPackage> getPackage(AssetPackageId id) const;
    /** The stored asset list, or null. */
    [[nodiscard]] const std::vector<PackageAsset>* getPackageAssets(AssetPackageId id) const noexcept;
    /** The version's package ids; nothing when its package list is not known. */
    [[nodiscard]] std::optional<std::span<const AssetPackageId>> getVersionPackageIds(ProductVersionId id) const;
    /** Nothing without the version's package list; else whether every package has its assets. */
    [[nodiscard]] std::optional<bool> hasVersionContents(ProductVersionId id) const;
    /** The version's assets joined by package (see fromBackendProductContents); nothing while the
        package list or a package's assets are missing. */
    [[nodiscard]] std::optional<ProductAssets> getVersionContents(ProductVersionId id) const;
    /** The files of a version of a product that match the inspect filter, sorted by path without
        regard to case, each marked with its mismatch when the product is located in that version.
        Nothing for an unknown product or incomplete contents. */
    [[nodiscard]] std::optional<std::vector<ContentInfo>> getContentList(ProductId product, ProductVersionId version) const;

    // ---- Products cache ---------------------------------------------------------------------

    /** The products cache tree: "ProductManagerSavedInfo" with one record per product, in order. */
    [[nodiscard]] juce::ValueTree toValueTree() const;
    /** Appends the records of the products from the index on (in arrival order) to a tree made
        by makeSavedInfoRoot, one product at least, until the deadline has passed. Returns the
        index of the first product not appended; at getAllProducts().size() the tree is whole. */
    std::size_t appendSavedRecords(juce::ValueTree& root, std::size_t from,
                                   std::chrono::steady_clock::time_point deadline) const;
    /** Takes the records of a products cache tree as the saved records waiting for their products.
        An invalid (empty) tree changes nothing and succeeds; a malformed one fails and keeps the
        records waiting before. */
    [[nodiscard]] bool loadValueTree(const juce::ValueTree& tree);
    /** Takes records read by readSavedInfos as the saved records waiting for their products. */
    void setSavedInfos(SavedInfos records) { m_savedInfos = std::move(records); }
    /** The number of saved records still waiting for their products. */
    [[nodiscard]] std::size_t getWaitingSavedInfoCount() const noexcept { return m_savedInfos.size(); }
    /** The partners of which the products hold the saved record of every product the account
        has: those whose owned list is in (finishTrack), until the next clear. A tree of the
        products lacks the records of the other partners' products still to come (a partner not
        opened in this run, say), which only the products cache file keeps. */
    [[nodiscard]] const std::unordered_set<PartnerId>& getPartnersWithEverySavedRecord() const noexcept
    {
        return m_partnersWithEverySavedRecord;
    }

    // ---- Filters, update rules and groups ----------------------------------------------------

    /** Stores the text as typed (its first 255 characters) and puts its normalised form (white
        space collapsed, control characters removed) into the search query. Whether the query
        changed. */
    bool setSearchFilter(std::string_view text);
    /** The search text as typed (cut to 255 characters). */
    [[nodiscard]] const std::string& getSearchFilter() const noexcept { return m_searchFilter; }

    /** Stores the inspect-view text; its normalised form (upper-cased, without white space) selects
        the paths getContentList lists. Whether the normalised form changed. */
    bool setInspectSearchFilter(std::string_view text);
    /** The inspect-view text as typed. */
    [[nodiscard]] const std::string& getInspectSearchFilter() const noexcept { return m_inspectFilter; }

    /** Sets the search query's status filter. Whether it changed. */
    bool setExclusiveStatusFilter(ProductExclusiveStatusFilter filter);
    /** Removes the status filter. Whether one was set. */
    bool clearExclusiveStatusFilter();
    [[nodiscard]] std::optional<ProductExclusiveStatusFilter> getExclusiveStatusFilter() const noexcept;
    /** Sets the search query's order. Whether it changed. */
    bool setOrderBy(ProductOrderBy order);
    /** Removes the order. Whether one was set. */
    bool clearOrderBy();
    [[nodiscard]] std::optional<ProductOrderBy> getOrderBy() const noexcept;
    /** Sets the search query's product group. Whether it changed. */
    bool setGroupFilter(ProductGroupId group);
    /** Removes the group filter. Whether one was set. */
    bool clearGroupFilter();
    [[nodiscard]] std::optional<ProductGroupId> getGroupFilter() const noexcept;
    /** The search track's query (normalised text, order, status and group filters). */
    [[nodiscard]] const Track::Query& getSearchQuery() const noexcept;

    /** Switches the update rule (non-featured versions count too, or only featured ones) and
        recomputes the has-update flag of every installed product. Nothing when unchanged. */
    std::optional<SetShowNonFeaturedVerionsResult> setShowNonFeaturedUpdates(bool show);

    /** A switch of the update rule on its way through the products a slice at a time: begun by
        beginShowNonFeaturedUpdates, fed to addShowNonFeaturedSlice until it gives the result. A
        plain value the caller holds. */
    struct NonFeaturedSwitchInSlices {
        bool show = false;
        std::size_t walked = 0;        ///< products (in arrival order) recomputed so far
        std::uint64_t switchCount = 0; ///< the manager's switch count when this one began
        std::uint64_t clearCount = 0;
        util::FlatHashSet<ProductVersionId> wantedSeen;
        SetShowNonFeaturedVerionsResult result;
    };
    /** Switches the update rule at once (products added from now on follow it) and begins
        recomputing the products a slice at a time. Nothing when unchanged. */
    [[nodiscard]] std::optional<NonFeaturedSwitchInSlices> beginShowNonFeaturedUpdates(bool show);
    /** Goes on recomputing the products, one at least, until the deadline has passed; once every
        product is done it rebuilds the lists as setShowNonFeaturedUpdates does (in a slice of its
        own when the walk used up the time) and gives the result; nothing while work remains.
        A newer switch ends the walk at once: its result names only the products it changed (the
        newer walk recomputes every product, those included). After clear() the walk starts
        over on the products left, forgetting those that went. */
    std::optional<SetShowNonFeaturedVerionsResult> addShowNonFeaturedSlice(NonFeaturedSwitchInSlices& walk,
                                                                           std::chrono::steady_clock::time_point deadline);
    /** Whether non-featured versions count as updates (false at start). */
    [[nodiscard]] bool getShowNonFeaturedUpdates() const noexcept { return m_showNonFeaturedUpdates; }

    /** Drops from a track's visible list every product its local status filter rejects; nothing
        for a track without one. */
    void applyLocalfilters(Track& track);

    /** Stores a partner's groups sorted by weight (highest first), then by name without regard to
        case; clears a group filter that names no group of the new list. False when the sorted list
        equals the stored one. */
    bool setProductGroups(PartnerId partner, std::vector<ProductGroupData> groups);
    /** The partner's groups; null when there are none. */
    [[nodiscard]] const std::vector<ProductGroupData>* getProductGroups(PartnerId partner) const noexcept;

    /** The size of the product list: the backend's total without a local status filter; with
        one, the partner's matching counter (the visible list's size while a search text or group
        filter narrows the list), clamped to the display pages revealed. */
    [[nodiscard]] ProductsSize getProductsSize(PartnerId partner) const;
    /** The size of a list filtered here: count and isFinal as given, and, while the search track
        reveals display pages, the items revealed so far (at most count) as visibleCount. */
    [[nodiscard]] ProductsSize clampVisibleCount(std::int64_t count, bool isFinal) const;
    /** Whether the status filter is set and the partner's counters show it selects nothing. */
    [[nodiscard]] bool isFilteredListEmpty(PartnerId partner) const noexcept;

    // ---- Tracks ------------------------------------------------------------------------------

    /** The product list's track (its pager takes the pending mark of a posted request). */
    [[nodiscard]] Track& getSearchTrack() noexcept { return m_tracks.search(); }
    /** The product list's track. */
    [[nodiscard]] const Track& getSearchTrack() const noexcept { return m_tracks.search(); }
    /** The partner's owned track, or null. */
    [[nodiscard]] Track* getOwnedTrack(PartnerId partner) noexcept;
    /** The state of the partner's owned track; nothing when it has none. */
    [[nodiscard]] std::optional<Track::State> getOwnedTrackState(PartnerId partner) const noexcept;
    /** The operation track, or null. */
    [[nodiscard]] Track* getOperationTrack() noexcept;
    /** The operation track, or null. */
    [[nodiscard]] const Track* getOperationTrack() const noexcept;

    /** The first page of the search track, at its page size. */
    [[nodiscard]] PagesTracker::PageRequest getSearchFirstPageRequest() const noexcept;
    /** The first page of the partner's owned track while it is fetching. */
    [[nodiscard]] std::optional<PagesTracker::PageRequest> getOwnedFirstPageRequest(PartnerId partner) const noexcept;
    /** The first page of the operation track while it exists. */
    [[nodiscard]] std::optional<PagesTracker::PageRequest> getOperationFirstPageRequest() const noexcept;

    /** Creates the partner's owned track when missing and, when it is idle, starts fetching it.
        Whether it started now. */
    bool startTrack(PartnerId partner);
    /** Marks the partner's owned track finished and resets it; the partner's saved records still
        waiting name no product of the account and are dropped. Those of other partners wait for
        their own owned lists. */
    void finishTrack(PartnerId partner);
    /** The ids of the products the partner's owned track brought, in arrival order; null when it
        has brought none (or there is no such track). */
    [[nodiscard]] const std::vector<ProductId>* getTrackProductIds(PartnerId partner) const noexcept;

    /** Takes the first page of a list on a track of this manager (see Track::takeFirstPage) and
        adds its products. Nothing when the page is refused; an empty result for an empty list. */
    std::optional<NewProductsResult> addFirstPage(Track& track, std::vector<Init> records,
                                                  const PagesTracker::PageInfo& page);
    /** Takes the next page of a list (see Track::takeNextPage) and adds its products. Nothing when
        the page is refused. */
    std::optional<NewProductsResult> addNextPage(Track& track, std::vector<Init> records,
                                                 const PagesTracker::PageInfo& page);
    /** addFirstPage, then nextPage is the page after the last one received while pages remain. */
    std::optional<NewProductsResult> addFirstPageAndPlanNext(Track& track, std::vector<Init> records,
                                                             const PagesTracker::PageInfo& page);
    /** addNextPage, then nextPage is the page after the last one received while pages remain. */
    std::optional<NewProductsResult> addNextPageAndPlanNext(Track& track, std::vector<Init> records,
                                                            const PagesTracker::PageInfo& page);
    /** The first page of the partner's owned products, planned as above; the track is finished
        once no page remains. Nothing when the partner has no owned track. A page may come in
        slices: records then holds the first one, pageEnds is false, and the others follow through
        addOwnedPageSlice; the next page is planned (or the track finished) with the last. */
    std::optional<NewProductsResult> addFirstOwnedPage(PartnerId partner, std::vector<Init> records,
                                                       const PagesTracker::PageInfo& page, bool pageEnds = true);
    /** A next page of the partner's owned products, likewise. */
    std::optional<NewProductsResult> addNextOwnedPage(PartnerId partner, std::vector<Init> records,
                                                      const PagesTracker::PageInfo& page, bool pageEnds = true);
    /** A further slice of the owned page the partner's track took last (see addFirstOwnedPage).
        Nothing when the partner has no owned track. */
    std::optional<NewProductsResult> addOwnedPageSlice(PartnerId partner, std::vector<Init> records, bool pageEnds);

    // ---- Pages in slices ---------------------------------------------------------------------

    /** A page of the search track or of an owned track on its way into the manager a slice at a
        time: begun by beginSearchPage or beginOwnedPage, fed by addPageSlice until every record is
        in, ended by endPage. A plain value the caller holds; the manager keeps nothing of it. */
    struct PageInSlices {
        std::optional<PartnerId> ownedPartner; ///< the owned track's partner; none for the search track
        bool isFirst = false;
        PagesTracker::PageInfo info;
        std::vector<Init> records;
        std::size_t added = 0;          ///< records handed over so far
        std::uint64_t clearCount = 0;   ///< the manager's clear() count when the page began
        std::vector<ProductId> listed;  ///< the products of the records handed over, in page order
        NewProductsResult result;       ///< of every slice so far
        util::FlatHashSet<ProductVersionId> wanted;
        util::FlatHashSet<ProductVersionId> wantedInstalled;
        bool statusChanged = false;
    };

    /** What one slice of a page added. */
    struct PageSlice {
        std::vector<ProductId> newProducts;      ///< created by this slice, in page order
        std::vector<ProductId> restoredProducts; ///< a saved record put them on disk
    };

    /** Begins a page of the search track: checks it as addFirstPage or addNextPage would, but the
        track takes it only in endPage, so the visible list stays as it was until then; meanwhile
        the track's pager counts a request under way, so no further page is planned. Nothing when
        the page would be refused; a first page of an empty list begins with no records. */
    std::optional<PageInSlices> beginSearchPage(std::vector<Init> records, const PagesTracker::PageInfo& page,
                                                bool isFirst);
    /** Begins a page of the partner's owned products: its track takes it now (as addFirstOwnedPage
        or addNextOwnedPage would). Nothing when the partner has no owned track or the track
        refuses the page. */
    std::optional<PageInSlices> beginOwnedPage(PartnerId partner, std::vector<Init> records,
                                               const PagesTracker::PageInfo& page, bool isFirst);
    /** Adds the page's next records, one at least, until the deadline has passed (products created
        or updated, saved records restored, version records wanted), as setupAndAddProducts does;
        the products of an owned page join those its track brought at once. Nothing when clear()
        ran since the page began: the rest of the page is to be dropped. */
    std::optional<PageSlice> addPageSlice(PageInSlices& page, std::chrono::steady_clock::time_point deadline);
    /** Whether every record of the page was handed over. */
    [[nodiscard]] static bool isPageAdded(const PageInSlices& page) noexcept { return page.added >= page.records.size(); }
    /** Ends a page whose records are all in: the search track takes the page now and lists its
        products (local filter applied; the next page planned as addFirstPage or addNextPage
        plans it); an owned track plans its next page or is finished. The product-changed callback
        runs once when a status set changed. The result lists the whole page. Nothing when clear()
        ran since the page began, or the search track refuses the page after all. */
    std::optional<NewProductsResult> endPage(PageInSlices page);

    /** Replaces the operation track by a new one with a copy of the query. */
    void beginOperationTrack(Track::Query query);
    /** Removes the operation track with its lists. */
    void dropOperationTrack() noexcept;
    /** The operation track's query, or null. */
    [[nodiscard]] const Track::Query* getOperationQuery() const noexcept;
    /** The first page of the operation track, planned as above; nothing without one. */
    std::optional<NewProductsResult> addFirstOperationPage(std::vector<Init> records, const PagesTracker::PageInfo& page);
    /** A next page of the operation track, planned as above; nothing without one. */
    std::optional<NewProductsResult> addNextOperationPage(std::vector<Init> records, const PagesTracker::PageInfo& page);

    /** Whether the search track received every page. */
    [[nodiscard]] bool isSearchComplete() const noexcept { return m_tracks.search().isComplete(); }
    /** Whether the operation track exists and received every page. */
    [[nodiscard]] bool isOperationComplete() const noexcept;

    /** Records the item as the search track's last visible one and gives the page to fetch and the
        display page to reveal for it (see Track::pageRequestsForItem). */
    Track::PageRequests getPageRequestForItem(std::int64_t itemIndex);
    /** Reveals the next display page of the search track (see Track::advanceDisplayPage). */
    bool advanceDisplayPage(const PagesTracker::PageRequest& request);
    /** Whether the display page of an item (from getPageRequestForItem) lies just past the pages
        revealed; it is revealed then. The same as advanceDisplayPage. */
    bool needsPageForItem(const PagesTracker::PageRequest& displayPage) { return advanceDisplayPage(displayPage); }

private:
    /** Whether a slice's deadline has passed; the latest time point means no deadline, and the
        clock is not read for it. */
    [[nodiscard]] static bool isPast(std::chrono::steady_clock::time_point deadline)
    {
        return deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= deadline;
    }

    /** Where a page lies in its list. */
    enum class PagePosition { kFirst, kNext };
    /** When a result names the next page: only when the track filters locally (the product list
        then fetches on at once), or whenever pages remain. */
    enum class NextPagePlan { kWhenFilteringLocally, kWhilePagesRemain };

    /** What adding the records of one page collects besides its result. */
    struct RecordsState {
        util::FlatHashSet<ProductVersionId>* wanted;
        util::FlatHashSet<ProductVersionId>* wantedInstalled;
        bool statusChanged = false;
    };

    Product* addProduct(std::unique_ptr<Product> product);
    /** Makes room for a list of that many products (and in the owned track's ids, when given). */
    void reserveForList(std::int64_t totalCount, std::vector<ProductId>* ownedIds);
    /** The slices' state of a page its track accepted (owned pages name their partner). */
    PageInSlices makePageInSlices(std::optional<PartnerId> ownedPartner, std::vector<Init> records,
                                  const PagesTracker::PageInfo& page, bool isFirst);
    /** Creates or updates the record's product, restores its saved record and notes what it needs
        (the part of setupAndAddProducts that does not list it). Null for a rejected record. */
    Product* addRecord(const Track& track, Init& record, NewProductsResult& result, RecordsState& state);
    /** Lists the products on a listing track (each once; one listed before is re-filtered) and
        drops those its local filter rejects; nothing for a track without lists. */
    void listProducts(Track& track, std::span<Product* const> products);
    /** Applies the saved record waiting for the product, if any, and drops it. Whether it changed
        the product. */
    bool restoreSavedInfo(Product& product);
    /** Puts the product into or out of its partner's status sets. Whether a set changed. */
    bool updateStatusSets(const Product& product);
    /** Rebuilds the visible list of the search and operation tracks filtering kUpdates from
        their candidates. Whether the search track's list was rebuilt. */
    bool rebuildUpdateLists();
    /** Recomputes the has-update flag of a product on disk with a known installed version by the
        current rule; wanted collects records the featured rule lacks. Whether the flag changed. */
    bool refreshHasUpdate(Product& product, std::vector<ProductVersionId>* wanted);
    /** Recomputes the has-update flag of the update's affected product at the place, noting what
        it wants and whether it changed. */
    void refreshAffected(VersionsInSlices& update, std::size_t place);
    void onProductStateChanged(Product& product, bool savedRecordChanged, bool installDataChanged);
    /** Drops the rejected products from the visible list of a track filtering locally from
        position first on; those already listed before that the page brought again join or leave
        it as their states now say. */
    void filterPageProducts(Track& track, std::size_t first, std::span<const ProductData* const> relisted);
    /** Puts the products among `changed` that the track listed into its visible list or out of it,
        as its local filter now says: one that joins takes its place in arrival order. Each
        product costs a binary search of the list, and all of them one pass over its tail. The
        ids of those that left go to `left` when given. Whether the list changed. */
    bool refilterListedProducts(Track& track, std::span<const ProductData* const> changed, std::vector<ProductId>* left);
    /** The product's new state may take it into or out of the search list: it does so now, or
        when the last hold ends. */
    void noteSearchListChange(const Product& product);
    /** Refilters the search list's products among `changed` and reports what changed. */
    void applySearchListChanges(std::span<const ProductData* const> changed);
    void endListChangesHold();
    void rebuildFromUpdateCandidates(Track& track);
    /** The one path of every page: the track takes the page (see Track::takeFirstPage and
        takeNextPage) and its products are added. Nothing for a null track or a refused page; an
        empty result for an empty list. */
    std::optional<NewProductsResult> addPage(Track* track, std::vector<Init> records, const PagesTracker::PageInfo& page,
                                             PagePosition position, NextPagePlan plan);
    std::optional<NewProductsResult> addOwnedPage(PartnerId partner, std::vector<Init> records,
                                                  const PagesTracker::PageInfo& page, PagePosition position,
                                                  bool pageEnds);
    /** Counts the slice's products among those the owned track brought; with the page's last
        slice, plans the next page or finishes the track. */
    NewProductsResult endOwnedSlice(PartnerId partner, Track& track, NewProductsResult result,
                                    std::vector<ProductId> ids, bool pageEnds);
    /** Notes the address a product arrived with through the search track. Whether it is new or
        differs from the one noted before. */
    bool noteThumbnail(const Product& product, std::string address);
    [[nodiscard]] bool matchesInspectFilter(std::string_view path, std::string& scratch) const;
    void notifyProductChanged(std::optional<ProductId> id) const;

    SavedInfoChangedCallback m_onSavedInfoChanged;
    ProductChangedCallback m_onProductChanged;
    VersionsNeededCallback m_onVersionsNeeded;
    ProductLeftListCallback m_onProductLeftList;
    SearchListChangedCallback m_onSearchListChanged;
    std::uint32_t m_listChangeHolds = 0;        ///< holds alive (see ListChangesHold)
    std::vector<ProductId> m_heldListChanges;   ///< products whose states changed while held
    SavedInfos m_savedInfos;
    /** The state-changed callback every product shares (Product::StateChangedCallback). */
    std::function<void(Product&, bool savedRecordChanged, bool installDataChanged)> m_productStateChanged;
    std::unordered_set<PartnerId> m_partnersWithEverySavedRecord; ///< see getPartnersWithEverySavedRecord
    std::vector<std::unique_ptr<Product>> m_products; ///< in arrival order
    util::FlatHashMap<ProductId, Product*> m_productsById;
    std::unordered_set<PartnerId> m_ownedPartners;
    std::unordered_map<PartnerId, std::vector<ProductGroupData>> m_productGroups;
    std::vector<const ProductData*> m_productDataList; ///< same order as m_products
    std::string m_searchFilter;
    ProductTracks m_tracks;
    ProductStatusSets m_statusSets;
    ThumbnailAddresses m_thumbnails;
    VersionStore m_versions;
    std::string m_inspectFilter;
    std::string m_inspectFilterNormalized;
    bool m_ignoreFileSizeMismatch = false;
    bool m_showNonFeaturedUpdates = false;
    std::uint64_t m_nonFeaturedSwitchCount = 0; ///< switches of the update rule: an older walk is stale
    std::uint64_t m_clearCount = 0; ///< runs of clear(): a page begun before one is stale
    std::uint64_t m_passCount = 0;  ///< passes numbered so far (Product::placeInPass)
};

} // namespace velk::model::details
