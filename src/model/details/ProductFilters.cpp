// The product manager's list filters, update rules, product groups and list sizes.

#include "model/details/Product.h"
#include "model/details/ProductManager.h"
#include "util/text/StringHelpers.h"

#include <algorithm>
#include <utility>

namespace velk::model::details {

namespace text = util::text;

namespace {

bool isClassicSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char toUpperClassic(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/** The search text the backend is asked for: control characters removed and white space
    collapsed. Removing first keeps a removed character from leaving two blanks, or a blank at an
    end, behind. */
std::string normalizeSearchText(std::string text)
{
    std::erase_if(text, [](char c) { return text::isControlClassic(c) && !isClassicSpace(c); });
    return text::collapseWhitespace(std::move(text));
}

/** Upper-cased without white space: the form inspect texts and paths are compared in. */
void normalizeInspectText(std::string_view from, std::string& to)
{
    to.resize(from.size());
    std::size_t length = 0;
    for (const char c : from) {
        if (!isClassicSpace(c))
            to[length++] = toUpperClassic(c);
    }
    to.resize(length);
}

/** Whether a local status filter keeps the product. Absent counts as kAvailable. */
bool passesStatusFilter(std::optional<ProductExclusiveStatusFilter> filter, const ProductData& data) noexcept
{
    switch (filter.value_or(ProductExclusiveStatusFilter::kAvailable)) {
    case ProductExclusiveStatusFilter::kUpdates: return data.hasUpdate;
    case ProductExclusiveStatusFilter::kRepairs: return data.install.exists == ProductExists::kIncomplete;
    case ProductExclusiveStatusFilter::kInstalled: return data.install.exists != ProductExists::kMissing;
    default: return data.isOwned && data.install.exists == ProductExists::kMissing;
    }
}

template<typename Value>
bool setCriterion(std::optional<Value>& criterion, Value value)
{
    if (criterion == value)
        return false;
    criterion = value;
    return true;
}

template<typename Value>
bool clearCriterion(std::optional<Value>& criterion)
{
    if (!criterion)
        return false;
    criterion.reset();
    return true;
}

} // namespace

bool ProductManager::setSearchFilter(std::string_view typed)
{
    m_searchFilter = text::truncateText(typed);
    auto normalized = normalizeSearchText(m_searchFilter);
    if (normalized == m_tracks.search().query.searchText)
        return false;
    m_tracks.search().query.searchText = std::move(normalized);
    return true;
}

bool ProductManager::setInspectSearchFilter(std::string_view typed)
{
    if (typed == m_inspectFilter)
        return false;
    m_inspectFilter = typed;
    std::string normalized;
    normalizeInspectText(m_inspectFilter, normalized);
    if (normalized == m_inspectFilterNormalized)
        return false;
    m_inspectFilterNormalized = std::move(normalized);
    return true;
}

bool ProductManager::matchesInspectFilter(std::string_view path, std::string& scratch) const
{
    if (m_inspectFilterNormalized.empty())
        return true;
    normalizeInspectText(path, scratch);
    return scratch.find(m_inspectFilterNormalized) != std::string::npos;
}

bool ProductManager::setExclusiveStatusFilter(ProductExclusiveStatusFilter filter)
{
    return setCriterion(m_tracks.search().query.statusFilter, filter);
}

bool ProductManager::clearExclusiveStatusFilter()
{
    return clearCriterion(m_tracks.search().query.statusFilter);
}

std::optional<ProductExclusiveStatusFilter> ProductManager::getExclusiveStatusFilter() const noexcept
{
    return m_tracks.search().query.statusFilter;
}

bool ProductManager::setOrderBy(ProductOrderBy order)
{
    return setCriterion(m_tracks.search().query.orderBy, order);
}

bool ProductManager::clearOrderBy()
{
    return clearCriterion(m_tracks.search().query.orderBy);
}

std::optional<ProductOrderBy> ProductManager::getOrderBy() const noexcept
{
    return m_tracks.search().query.orderBy;
}

bool ProductManager::setGroupFilter(ProductGroupId group)
{
    return setCriterion(m_tracks.search().query.groupFilter, group);
}

bool ProductManager::clearGroupFilter()
{
    return clearCriterion(m_tracks.search().query.groupFilter);
}

std::optional<ProductGroupId> ProductManager::getGroupFilter() const noexcept
{
    return m_tracks.search().query.groupFilter;
}

const ProductManager::Track::Query& ProductManager::getSearchQuery() const noexcept
{
    return m_tracks.search().query;
}

// ---- Update rules ------------------------------------------------------------------------------

bool ProductManager::refreshHasUpdate(Product& product, std::vector<ProductVersionId>* wanted)
{
    const auto installed = product.installedVersion();
    if (product.data().install.exists == ProductExists::kMissing || !installed)
        return false;

    bool candidate = false;
    if (m_showNonFeaturedUpdates) {
        candidate = *installed < product.data().targetVersion;
    } else {
        // Newest first: the first newer featured version the account may have decides.
        const auto wantedBefore = wanted != nullptr ? wanted->size() : 0;
        for (const auto& description : product.versionDescriptions()) {
            if (!description.hasAccess || description.version <= *installed)
                continue;
            const auto* record = m_versions.findRecord(description.id);
            if (record == nullptr) {
                if (wanted != nullptr)
                    wanted->push_back(description.id);
            } else if (record->featured) {
                candidate = true;
                break;
            }
        }
        if (candidate && wanted != nullptr)
            wanted->resize(wantedBefore);
    }
    return product.updateHasUpdate(candidate);
}

std::optional<ProductManager::SetShowNonFeaturedVerionsResult> ProductManager::setShowNonFeaturedUpdates(bool show)
{
    auto walk = beginShowNonFeaturedUpdates(show);
    if (!walk)
        return std::nullopt;
    return addShowNonFeaturedSlice(*walk, std::chrono::steady_clock::time_point::max());
}

std::optional<ProductManager::NonFeaturedSwitchInSlices> ProductManager::beginShowNonFeaturedUpdates(bool show)
{
    if (show == m_showNonFeaturedUpdates)
        return std::nullopt;
    m_showNonFeaturedUpdates = show;
    NonFeaturedSwitchInSlices walk;
    walk.show = show;
    walk.switchCount = ++m_nonFeaturedSwitchCount;
    walk.clearCount = m_clearCount;
    return walk;
}

std::optional<ProductManager::SetShowNonFeaturedVerionsResult>
ProductManager::addShowNonFeaturedSlice(NonFeaturedSwitchInSlices& walk, std::chrono::steady_clock::time_point deadline)
{
    auto& result = walk.result;
    if (walk.clearCount != m_clearCount) {
        // The products that went are forgotten; the kept ones may not have been reached: the walk
        // starts over on those left.
        SetShowNonFeaturedVerionsResult kept;
        for (const auto id : result.changedProducts) {
            if (getProduct(id) != nullptr)
                kept.changedProducts.insert(id);
        }
        result = std::move(kept);
        walk.wantedSeen.clear();
        walk.walked = 0;
        walk.clearCount = m_clearCount;
    }
    if (walk.switchCount != m_nonFeaturedSwitchCount) {
        // The newer walk recomputes every product by the rule in force; what this one wanted is
        // for a rule gone.
        result.wantedVersions.clear();
        return std::move(result);
    }

    // The installed sets hold exactly the products on disk: walked in arrival order instead, which
    // reads the products in the order they lie in memory. Products added meanwhile follow the
    // rule already; they are walked all the same.
    const bool walks = walk.walked < m_products.size();
    // Reading the clock costs more than most products: it is read after the first product, then
    // after twice as many as before each time, up to every 64th.
    std::size_t stride = 1;
    std::size_t untilClock = 1;
    std::vector<ProductVersionId> wanted;
    while (walk.walked < m_products.size()) {
        auto& product = *m_products[walk.walked++];
        if (product.data().install.exists != ProductExists::kMissing) {
            wanted.clear();
            if (refreshHasUpdate(product, walk.show ? nullptr : &wanted)) {
                result.changedProducts.insert(product.id());
                updateStatusSets(product);
            }
            for (const auto version : wanted) {
                if (walk.wantedSeen.insert(version))
                    result.wantedVersions.push_back(version);
            }
        }
        if (--untilClock == 0) {
            if (isPast(deadline) && walk.walked < m_products.size())
                return std::nullopt;
            stride = std::min<std::size_t>(stride * 2, 64);
            untilClock = stride;
        }
    }
    // The lists are rebuilt in a slice of their own when the walk used up this one.
    if (walks && isPast(deadline))
        return std::nullopt;

    const auto& search = m_tracks.search();
    if (search.query.statusFilter == ProductExclusiveStatusFilter::kUpdates && search.results->updateCandidates.empty()) {
        result.listAction = ListAction::kNewSearchNeeded;
        // The operation track is rebuilt all the same.
        if (auto* operation = m_tracks.operation();
            operation != nullptr && operation->query.statusFilter == ProductExclusiveStatusFilter::kUpdates)
            rebuildFromUpdateCandidates(*operation);
    } else if (rebuildUpdateLists()) {
        result.listAction = ListAction::kListChanged;
    }
    return std::move(result);
}

// ---- Local filters -----------------------------------------------------------------------------

void ProductManager::applyLocalfilters(Track& track)
{
    if (!track.filtersLocally())
        return;
    const auto filter = track.query.statusFilter;
    std::erase_if(track.results->visible, [&](const ProductData* data) { return !passesStatusFilter(filter, *data); });
}

void ProductManager::filterPageProducts(Track& track, std::size_t first, std::span<const ProductData* const> relisted)
{
    if (!track.filtersLocally())
        return;
    // A page filters the products it brings; re-filtering the whole list on every page would cost
    // the list's length per page.
    const auto filter = track.query.statusFilter;
    auto& visible = track.results->visible;
    const auto tail = std::remove_if(visible.begin() + static_cast<std::ptrdiff_t>(first), visible.end(),
                                     [&](const ProductData* data) { return !passesStatusFilter(filter, *data); });
    visible.erase(tail, visible.end());
    refilterListedProducts(track, relisted, nullptr);
}

bool ProductManager::refilterListedProducts(Track& track, std::span<const ProductData* const> changed,
                                            std::vector<ProductId>* left)
{
    if (!track.filtersLocally() || changed.empty())
        return false;
    auto& lists = *track.results;
    auto& visible = lists.visible;
    const auto filter = track.query.statusFilter;
    // The visible list keeps the arrival order: its products' places rise along it.
    const auto placeOf = [&](const ProductData* data) {
        const auto* place = lists.ids.find(data->id);
        return place != nullptr ? *place : std::uint32_t{0};
    };

    struct Join {
        std::size_t at; ///< the index in the list before any change that it goes in front of
        std::uint32_t place;
        const ProductData* data;
    };
    std::vector<Join> joins;
    std::vector<std::size_t> leaves; // indexes in the list before any change
    for (const auto* data : changed) {
        const auto* place = lists.ids.find(data->id);
        if (place == nullptr)
            continue; // not listed yet: its page filters it
        const auto at = static_cast<std::size_t>(
            std::ranges::partition_point(visible, [&](const ProductData* shown) { return placeOf(shown) < *place; })
            - visible.begin());
        const bool isShown = at < visible.size() && visible[at] == data;
        const bool passes = passesStatusFilter(filter, *data);
        if (passes && !isShown)
            joins.push_back({at, *place, data});
        else if (!passes && isShown)
            leaves.push_back(at);
    }
    // A product named twice is moved once.
    std::ranges::sort(joins, {}, &Join::place);
    joins.erase(std::ranges::unique(joins, {}, &Join::place).begin(), joins.end());
    std::ranges::sort(leaves);
    leaves.erase(std::ranges::unique(leaves).begin(), leaves.end());
    if (joins.empty() && leaves.empty())
        return false;

    if (!leaves.empty()) {
        if (left != nullptr) {
            for (const auto at : leaves)
                left->push_back(visible[at]->id);
        }
        std::size_t to = leaves.front();
        auto leaving = leaves.begin();
        for (std::size_t from = leaves.front(); from < visible.size(); ++from) {
            if (leaving != leaves.end() && *leaving == from)
                ++leaving;
            else
                visible[to++] = visible[from];
        }
        visible.resize(to);
        // A joining product goes in front of the same product as before: its index drops by the
        // products that left before it.
        for (auto& join : joins)
            join.at -= static_cast<std::size_t>(std::ranges::lower_bound(leaves, join.at) - leaves.begin());
    }
    if (!joins.empty()) {
        // Merged from the end: every product after the first joining one moves once.
        std::size_t from = visible.size();
        visible.resize(visible.size() + joins.size());
        std::size_t to = visible.size();
        for (auto join = joins.rbegin(); join != joins.rend(); ++join) {
            while (from > join->at)
                visible[--to] = visible[--from];
            visible[--to] = join->data;
        }
    }
    return true;
}

void ProductManager::noteSearchListChange(const Product& product)
{
    if (!m_tracks.search().filtersLocally())
        return;
    if (m_listChangeHolds > 0) {
        m_heldListChanges.push_back(product.id());
        return;
    }
    const ProductData* changed = &product.data();
    applySearchListChanges(std::span(&changed, 1));
}

void ProductManager::applySearchListChanges(std::span<const ProductData* const> changed)
{
    std::vector<ProductId> left;
    if (!refilterListedProducts(m_tracks.search(), changed, &left))
        return;
    // Copies: a callback may replace itself.
    if (const auto callback = m_onProductLeftList) {
        for (const auto id : left)
            callback(id);
    }
    if (const auto callback = m_onSearchListChanged)
        callback();
}

ProductManager::ListChangesHold::ListChangesHold(ProductManager& manager) noexcept : m_manager(&manager)
{
    ++m_manager->m_listChangeHolds;
}

ProductManager::ListChangesHold::~ListChangesHold()
{
    m_manager->endListChangesHold();
}

ProductManager::ListChangesHold ProductManager::holdListChanges() noexcept
{
    return ListChangesHold(*this);
}

void ProductManager::endListChangesHold()
{
    if (--m_listChangeHolds > 0 || m_heldListChanges.empty())
        return;
    std::vector<const ProductData*> changed;
    changed.reserve(m_heldListChanges.size());
    for (const auto id : std::exchange(m_heldListChanges, {})) {
        if (const auto* product = getProduct(id))
            changed.push_back(&product->data());
    }
    applySearchListChanges(changed);
}

void ProductManager::rebuildFromUpdateCandidates(Track& track)
{
    if (!track.results)
        return;
    track.results->visible = track.results->updateCandidates;
    applyLocalfilters(track);
}

bool ProductManager::rebuildUpdateLists()
{
    if (auto* operation = m_tracks.operation();
        operation != nullptr && operation->query.statusFilter == ProductExclusiveStatusFilter::kUpdates)
        rebuildFromUpdateCandidates(*operation);
    auto& search = m_tracks.search();
    if (search.query.statusFilter != ProductExclusiveStatusFilter::kUpdates)
        return false;
    rebuildFromUpdateCandidates(search);
    return true;
}

// ---- Groups ------------------------------------------------------------------------------------

bool ProductManager::setProductGroups(PartnerId partner, std::vector<ProductGroupData> groups)
{
    std::ranges::stable_sort(groups, [](const ProductGroupData& a, const ProductGroupData& b) {
        if (a.sortWeight != b.sortWeight)
            return a.sortWeight > b.sortWeight;
        return text::lessCaseInsensitive(a.name, b.name);
    });
    auto [stored, inserted] = m_productGroups.try_emplace(partner, std::move(groups));
    if (!inserted) {
        if (stored->second == groups)
            return false;
        stored->second = std::move(groups);
    }
    if (const auto filter = m_tracks.search().query.groupFilter;
        filter && std::ranges::find(stored->second, *filter, &ProductGroupData::id) == stored->second.end())
        m_tracks.search().query.groupFilter.reset();
    return true;
}

const std::vector<ProductGroupData>* ProductManager::getProductGroups(PartnerId partner) const noexcept
{
    const auto found = m_productGroups.find(partner);
    if (found == m_productGroups.end() || found->second.empty())
        return nullptr;
    return &found->second;
}

// ---- List sizes --------------------------------------------------------------------------------

ProductsSize ProductManager::getProductsSize(PartnerId partner) const
{
    const auto& search = m_tracks.search();
    const auto& query = search.query;
    if (!query.statusFilter || !isLocalFilter(*query.statusFilter))
        return {search.pager.totalCount(), true, false, std::nullopt, search.expectedPageSize()};

    if (!query.searchText.empty() || query.groupFilter)
        return clampVisibleCount(static_cast<std::int64_t>(search.results->visible.size()), isSearchComplete());

    // The size of the filter's set; for kAvailable, the backend's products not on disk.
    const auto count = m_statusSets.count(partner, *query.statusFilter);
    const auto installed = m_statusSets.count(partner, ProductExclusiveStatusFilter::kInstalled);
    if (!installed)
        return clampVisibleCount(0, true);
    return clampVisibleCount(count.value_or(std::max<std::int64_t>(search.pager.totalCount() - *installed, 0)), true);
}

ProductsSize ProductManager::clampVisibleCount(std::int64_t count, bool isFinal) const
{
    const auto& search = m_tracks.search();
    ProductsSize size{count, isFinal, search.filtersLocally(), std::nullopt, search.expectedPageSize()};
    if (count > 0 && search.isDisplayPagerEnabled)
        size.visibleCount = std::min(count, search.displayPager.itemsReceived());
    return size;
}

bool ProductManager::isFilteredListEmpty(PartnerId partner) const noexcept
{
    const auto filter = m_tracks.search().query.statusFilter;
    if (!filter)
        return false;
    return m_statusSets.count(partner, *filter) == 0;
}

} // namespace velk::model::details
