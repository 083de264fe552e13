// The binder's product card list: one card per list slot, element trees only for the cards in
// view, moved between cards through a pool.

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"
#include "util/model/detail/ProductsServiceRmlDataBinderNotifications.h"

#include "debug/Log.h"
#include "model/ProductsService.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ProductCard.h"
#include "util/rml/ProductCardService.h"
#include "util/rml/Visibility.h"

#include <Rml/ComputedValues.h>
#include <Rml/Context.h>
#include <Rml/Element.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velk::util::model {
namespace {

/** The id of a loading placeholder in slot `slot`: partner 0, variant 2^31 + slot. */
velk::model::ProductId placeholderId(std::int64_t slot)
{
    return velk::model::ProductId{(std::uint64_t{1} << 31) + static_cast<std::uint64_t>(slot)};
}

/** Whether `id` is the placeholder of a slot in [first, past). */
bool isPlaceholderIn(velk::model::ProductId id, std::int64_t first, std::int64_t past)
{
    return id.value >= placeholderId(first).value && id.value < placeholderId(past).value;
}

constexpr std::int64_t kRefreshPlaceholders = 128;
/** The slots a list attaches before its grid is known (a new list, a change of layout): enough to
    fill a view and measure its rows. */
constexpr std::size_t kFirstAttachedSlots = 256;
/** The cards in view a frame gives a tree: binding, styling and laying one out is the bulk of a
    frame's work after the list changed, so a view of new cards fills over a few frames. */
constexpr std::size_t kTreesPerFrame = 12;
/** The cards that left the list a view refresh destroys: a fraction of a millisecond's work, the
    merging of the chunks they free included. */
constexpr std::size_t kRetiredCardsPerRefresh = 1024;

/** The first slot of [first, last) for which `holds` is true, or `last`; `holds` is false up to
    some slot and true from there on. */
template<typename Holds>
std::size_t firstSlotWhere(std::size_t first, std::size_t last, Holds&& holds)
{
    while (first < last) {
        const std::size_t middle = first + (last - first) / 2;
        if (holds(middle))
            last = middle;
        else
            first = middle + 1;
    }
    return first;
}

/** How many slots the list shows for `listed` products. */
std::int64_t slotCount(const velk::model::ProductsSize& size, std::int64_t listed)
{
    if (size.pageSize <= 0)
        return listed;
    if (size.visibleCount)
        return *size.visibleCount;
    if (size.isFinal && size.isStatusFiltered) {
        const std::int64_t pages = (listed + size.pageSize - 1) / size.pageSize;
        return std::min(size.count, size.pageSize * pages);
    }
    return listed;
}

} // namespace

void ProductsServiceRmlDataBinder::PImpl::detachProductCard(rml::ProductCard& card)
{
    if (auto tree = card.detachElement())
        cardElementPool.push_back(std::move(tree));
    card.detachFromContainer();
}

rml::ProductCard* ProductsServiceRmlDataBinder::PImpl::findProductCard(ProductId id)
{
    if (const auto found = productCards.find(id); found != productCards.end())
        return found->second.get();
    if (const auto found = nonFilteredProductCards.find(id); found != nonFilteredProductCards.end())
        return found->second.get();
    return nullptr;
}

void ProductsServiceRmlDataBinder::PImpl::clearProductCards()
{
    productCards.clear();
    productCardOrder.clear();
    nonFilteredProductCards.clear();
    retiredProductCards.clear();
    cardElementPool.clear();
    cardsWithTrees.clear();
    cardSlotPrototype.reset();
    attachedSlotFirst = attachedSlotEnd = 0;
    placedGrid.reset();
    if (productsContainerCards != nullptr)
        setSlotMargins(std::nullopt);
}

bool ProductsServiceRmlDataBinder::PImpl::recreateProductCardElements()
{
    if (productsContainerCards == nullptr)
        return false;
    // The service keeps no list before its local filters: the listed products stand for it.
    const std::vector<ProductId> listed = cardService->getListedProducts();
    const auto listedCount = static_cast<std::int64_t>(listed.size());
    const bool refreshing = cardService->isRefreshingAllProducts();
    const auto size = cardService->getProductsSize();
    // The slots shown: the listed products and the placeholders of those still to come; while a
    // refresh of an empty list is out, a page of placeholders.
    const std::int64_t slots = !listed.empty() ? slotCount(size, listedCount) : (refreshing ? kRefreshPlaceholders : 0);
    const auto idAt = [&](std::size_t slot) {
        return slot < listed.size() ? listed[slot] : placeholderId(static_cast<std::int64_t>(slot));
    };
    bool changed = false;
    const bool layoutChanged = cardsAreRows == data.isGridView;
    // After a change of layout the product first in view stays first (the one before a switch
    // that has not been shown yet stays).
    if (layoutChanged && !viewAnchor)
        viewAnchor = placedSlotInView();
    const std::vector<ProductId> previousOrder = std::exchange(productCardOrder, {});
    const std::size_t previousCount = previousOrder.size();
    const std::size_t previousFirst = attachedSlotFirst;
    const std::size_t previousEnd = std::min(attachedSlotEnd, previousCount);

    // A slot that shows the product it showed keeps its card in the card map, untouched: a page
    // added to a long list costs its own cards, not the list's. The cards of the unchanged head
    // also keep their elements in place. After a change of layout every card goes.
    const std::size_t keptRange = layoutChanged ? 0 : std::min(previousCount, static_cast<std::size_t>(slots));
    const auto keepsCard = [&](std::size_t slot) { return slot < keptRange && previousOrder[slot] == idAt(slot); };
    std::size_t head = 0;
    while (keepsCard(head))
        ++head;
    std::size_t keptCount = head;
    for (std::size_t slot = head; slot < keptRange; ++slot)
        keptCount += keepsCard(slot) ? 1 : 0;

    // The other cards join the set-aside ones; the larger map takes the other's entries.
    const auto setAside = [&](ProductCardMap cards) {
        const bool asideIsSmaller = cards.size() > nonFilteredProductCards.size();
        if (asideIsSmaller)
            std::swap(cards, nonFilteredProductCards);
        for (auto& [id, card] : cards) {
            const auto [entry, inserted] = nonFilteredProductCards.try_emplace(id, std::move(card));
            if (inserted || !card)
                continue;
            // A set-aside card of that id stays; the listed one goes.
            if (asideIsSmaller)
                std::swap(entry->second, card);
            detachProductCard(*card);
        }
    };
    if (keptCount * 2 < productCards.size()) {
        ProductCardMap kept;
        kept.reserve(static_cast<std::size_t>(slots));
        for (std::size_t slot = 0; slot < keptRange; ++slot)
            if (keepsCard(slot))
                kept.insert(productCards.extract(previousOrder[slot]));
        setAside(std::exchange(productCards, std::move(kept)));
    } else {
        ProductCardMap moved;
        for (std::size_t slot = head; slot < previousCount; ++slot)
            if (!keepsCard(slot))
                moved.insert(productCards.extract(previousOrder[slot]));
        setAside(std::move(moved));
    }
    // Cards leave from the end of the attached slots: the container finds its last child at once.
    // Only the head's attached cards stay; the kept cards after it are attached again in order.
    for (std::size_t slot = previousEnd; slot-- > std::max(previousFirst, head);) {
        if (rml::ProductCard* card = findProductCard(previousOrder[slot]))
            detachProductCard(*card);
    }
    // Only the attached slots' cards hold elements and only cards in view trees; set-aside cards
    // were detached when set aside. A walk of every card would cost a cache miss each.
    for (const ProductId id : cardsWithTrees) {
        if (rml::ProductCard* card = findProductCard(id);
            card != nullptr && (!productCards.contains(id) || static_cast<std::size_t>(card->getIndex()) >= head))
            detachProductCard(*card);
    }
    if (layoutChanged) {
        // The layout changed: the cards and the pooled trees, the pool's also while no card is
        // left, come from the other layout's template.
        retiredProductCards.push_back(std::exchange(nonFilteredProductCards, {}));
        cardElementPool.clear();
        cardsAreRows = !data.isGridView;
        placedGrid.reset();
        changed = true;
    }

    // The cards of products no longer listed go (detached above), over the next view refreshes;
    // those the new slots show stay for them, and listed products past the slots stay aside.
    if (!nonFilteredProductCards.empty()) {
        std::unordered_set<ProductId> wanted;
        for (std::size_t slot = head; slot < static_cast<std::size_t>(slots); ++slot)
            if (!keepsCard(slot))
                wanted.insert(idAt(slot));
        wanted.insert(listed.begin() + std::min(listed.size(), static_cast<std::size_t>(slots)), listed.end());
        if (wanted.size() * 2 < nonFilteredProductCards.size()) {
            // Most cards go: those that stay move out and the map retires whole.
            ProductCardMap staying;
            for (const ProductId id : wanted)
                if (auto entry = nonFilteredProductCards.extract(id))
                    staying.insert(std::move(entry));
            retiredProductCards.push_back(std::exchange(nonFilteredProductCards, std::move(staying)));
            changed = true;
        }
        for (auto entry = nonFilteredProductCards.begin(); entry != nonFilteredProductCards.end();) {
            const auto next = std::next(entry);
            if (!wanted.contains(entry->first)) {
                if (retiredProductCards.empty())
                    retiredProductCards.emplace_back();
                retiredProductCards.back().insert(nonFilteredProductCards.extract(entry));
                changed = true;
            }
            entry = next;
        }
    }

    if (!cardSlotPrototype || cardSlotPrototype->IsClassSet("product-row") == data.isGridView)
        cardSlotPrototype = rml::ProductCard::makeSlotElement(!data.isGridView);

    productsContainerCards->SetClass("list-view", !data.isGridView);
    productsContainerCards->SetClass("grid-view", data.isGridView);

    if (listed.empty() && refreshing) {
        // Only the placeholders of the refresh's slots stayed.
        QUARN_CHECK(std::ranges::all_of(nonFilteredProductCards, [](const auto& entry) {
            return isPlaceholderIn(entry.first, 0, kRefreshPlaceholders);
        }));
    }
    // A map that holds cards grows as it needs: reserving each page's count would rehash it whole
    // at each page.
    if (productCards.empty())
        productCards.reserve(static_cast<std::size_t>(slots));
    productCardOrder.reserve(static_cast<std::size_t>(slots));
    // A kept card's look changes only when a refresh begins or ends: then its listed products
    // become placeholders or stop being ones.
    const bool refreshChanged = std::exchange(listedCardsAreRefreshing, refreshing) != refreshing;
    for (std::size_t slot = 0; slot < static_cast<std::size_t>(slots); ++slot) {
        const ProductId id = idAt(slot);
        const bool placeholder = refreshing || slot >= listed.size();
        if (keepsCard(slot)) {
            if (refreshChanged)
                productCards.at(id)->setPlaceholder(placeholder);
            productCardOrder.push_back(id);
            continue;
        }
        const bool duplicate = productCards.contains(id);
        QUARN_CHECK(!duplicate);
        auto entry = nonFilteredProductCards.extract(id);
        if (duplicate) {
            // The same product in two slots: the later slot's card is discarded.
            if (entry)
                detachProductCard(*entry.mapped());
            continue;
        }
        rml::ProductCard* card = nullptr;
        if (entry) {
            card = productCards.insert(std::move(entry)).position->second.get();
        } else {
            card = productCards
                       .emplace(id, std::make_unique<rml::ProductCard>(controller, id, !data.isGridView, cardService))
                       .first->second.get();
            changed = true;
        }
        card->setPlaceholder(placeholder);
        card->setIndex(static_cast<std::int64_t>(slot));
        productCardOrder.push_back(id);
    }
    // Set-aside cards hold no slot: a kept head card past the last slot leaves the list too.
    for (auto& [id, card] : nonFilteredProductCards)
        detachProductCard(*card);

    // The slots near the view keep their place: those attached before, and when they reached the
    // end of the list, the new slots after them. A new list or layout starts at its top.
    const std::size_t count = productCardOrder.size();
    std::size_t first = 0;
    std::size_t end = std::min(count, kFirstAttachedSlots);
    if (!layoutChanged && previousFirst < previousEnd && previousFirst < count) {
        first = previousFirst;
        end = previousEnd >= previousCount ? std::max(previousEnd, first + kFirstAttachedSlots) : previousEnd;
        end = std::min(count, end);
    }
    // The head cards attached before are in the container in slot order, from `previousFirst`.
    std::size_t headEnd = previousFirst;
    while (headEnd < previousEnd && headEnd < count && productCardOrder[headEnd] == previousOrder[headEnd]
           && productCards.at(productCardOrder[headEnd])->getElement() != nullptr)
        ++headEnd;
    for (std::size_t slot = headEnd; slot-- > previousFirst;)
        if (first != previousFirst || slot >= end)
            detachProductCard(*productCards.at(productCardOrder[slot]));
    attachedSlotFirst = first;
    attachedSlotEnd = first == previousFirst ? std::min(headEnd, end) : first;
    attachSlots(first, end);
    setSlotMargins(placedGrid);

    controller->requestProductViewRefresh();
    if (data.productsSize != size.count) {
        data.productsSize = size.count;
        markDirty("productsSize");
    }
    if (data.productsSizeIsFinal != size.isFinal) {
        data.productsSizeIsFinal = size.isFinal;
        markDirty("productsSizeIsFinal");
    }
    updateProductsSearch(size);
    return changed;
}

void ProductsServiceRmlDataBinder::PImpl::updateProductsSearch(const velk::model::ProductsSize& size)
{
    if (size.isSearchFailed) {
        // The hint follows the cause: only a server that could not be reached blames the connection.
        using velk::model::FailedRequest;
        const auto sentence = binder::requestFailureSentence(
            FailedRequest::kProducts, service->getRequestFailureCause(FailedRequest::kProducts));
        const std::string_view hint = sentence.empty() ? binder::kProductsNotLoadedHint : sentence;
        if (data.productsNotLoadedHint != hint) {
            data.productsNotLoadedHint = std::string(hint);
            markDirty("productsNotLoadedHint");
        }
    }
    if (data.productsSearchFailed != size.isSearchFailed) {
        data.productsSearchFailed = size.isSearchFailed;
        markDirty("productsSearchFailed");
    }
    if (data.productsSearchText != size.searchText) {
        data.productsSearchText = size.searchText;
        markDirty("productsSearchText");
    }
}

namespace {

/** The view the list scrolls in. */
struct ListView {
    Rml::Element* view;

    /** Whether the view may scroll: its overflow allows it. */
    [[nodiscard]] bool scrollable() const
    {
        const auto overflow = view != nullptr ? view->GetComputedValues().overflow_y() : Rml::Style::Overflow::Visible;
        return overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll;
    }
    /** Whether the view scrolls: it may, and its content is taller than it. */
    [[nodiscard]] bool scrolls() const { return scrollable() && view->GetScrollHeight() > view->GetClientHeight(); }
    [[nodiscard]] float top() const { return view->GetAbsoluteOffset(Rml::BoxArea::Border).y; }
    [[nodiscard]] float bottom() const { return top() + view->GetClientHeight(); }
};

} // namespace

std::optional<ProductsServiceRmlDataBinder::PImpl::SlotGrid> ProductsServiceRmlDataBinder::PImpl::measureSlotGrid()
{
    if (productsContainerCards == nullptr || attachedSlotFirst >= std::min(attachedSlotEnd, productCardOrder.size()))
        return std::nullopt;
    const auto element = [this](std::size_t slot) { return productCards.at(productCardOrder[slot])->getElement(); };
    Rml::Element* first = element(attachedSlotFirst);
    if (first == nullptr)
        return std::nullopt;
    const Rml::Box& box = first->GetBox();
    SlotGrid grid;
    grid.pitch = box.GetSize(Rml::BoxArea::Margin).y;
    grid.height = box.GetSize(Rml::BoxArea::Content).y;
    if (grid.pitch <= 0.0f)
        return std::nullopt; // not laid out
    // The attached slots start a row: its slots share their top, the next row's lie a pitch below.
    const float top = first->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    for (std::size_t slot = attachedSlotFirst + 1; slot < attachedSlotEnd; ++slot) {
        Rml::Element* next = element(slot);
        const float nextTop = next != nullptr ? next->GetAbsoluteOffset(Rml::BoxArea::Border).y : top;
        if (nextTop > top + 0.5f) {
            grid.pitch = nextTop - top;
            break;
        }
        ++grid.columns;
    }
    grid.rowZero = top - productsContainerCards->GetBox().GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Top);
    return grid;
}

void ProductsServiceRmlDataBinder::PImpl::attachSlots(std::size_t first, std::size_t end)
{
    const auto cardAt = [this](std::size_t slot) -> rml::ProductCard& { return *productCards.at(productCardOrder[slot]); };
    const std::size_t previousEnd = std::min(attachedSlotEnd, productCardOrder.size());
    const std::size_t keptFirst = std::max(first, attachedSlotFirst);
    const std::size_t keptEnd = std::min(end, previousEnd);
    const bool keeps = keptFirst < keptEnd;
    // Slots leave from the end: the container finds its last child at once.
    for (std::size_t slot = previousEnd; slot-- > attachedSlotFirst;) {
        if (keeps && slot >= keptFirst && slot < keptEnd)
            continue;
        rml::ProductCard& card = cardAt(slot);
        if (auto tree = card.detachElement())
            cardElementPool.push_back(std::move(tree));
        card.dropElement();
    }
    Rml::Element* firstKept = keeps ? cardAt(keptFirst).getElement() : nullptr;
    for (std::size_t slot = first; slot < end; ++slot) {
        if (keeps && slot >= keptFirst && slot < keptEnd)
            continue;
        cardAt(slot).attachTo(productsContainerCards, cardSlotPrototype.get(), slot < keptFirst ? firstKept : nullptr);
    }
    attachedSlotFirst = first;
    attachedSlotEnd = end;
}

void ProductsServiceRmlDataBinder::PImpl::setSlotMargins(const std::optional<SlotGrid>& grid)
{
    float above = 0.0f;
    float below = 0.0f;
    if (grid && grid->columns > 0 && grid->pitch > 0.0f) {
        above = static_cast<float>(grid->rows(attachedSlotFirst)) * grid->pitch;
        below = static_cast<float>(grid->rows(productCardOrder.size()) - grid->rows(attachedSlotEnd)) * grid->pitch;
    }
    productsContainerCards->SetProperty("margin-top", fmt::format("{}px", above));
    productsContainerCards->SetProperty("margin-bottom", fmt::format("{}px", below));
}

bool ProductsServiceRmlDataBinder::PImpl::SlotGrid::sameRows(const SlotGrid& other) const
{
    // Offsets deep in a long list are floats of a few million: a quarter pixel apart at most.
    constexpr float kSame = 0.5f;
    return columns == other.columns && std::abs(pitch - other.pitch) <= kSame && std::abs(height - other.height) <= kSame;
}

std::optional<ProductsServiceRmlDataBinder::PImpl::ViewAnchor> ProductsServiceRmlDataBinder::PImpl::placedSlotInView()
{
    if (!placedGrid || productsContainer == nullptr || productCardOrder.empty())
        return std::nullopt;
    // The view's top in its scrolled content: at the very top every layout shows its first row
    // where it puts it (the grid below its padding), nothing to keep.
    const float top = productsContainer->GetScrollTop();
    if (top <= 0.0f)
        return std::nullopt;
    const SlotGrid& grid = *placedGrid;
    // The first row that shows: one that only touches the view's top is not in sight.
    const std::size_t rows = grid.rows(productCardOrder.size());
    const std::size_t row = firstSlotWhere(0, rows, [&](std::size_t candidate) { return grid.rowTop(candidate) + grid.height > top; });
    if (row >= rows)
        return std::nullopt;
    const float depth = grid.height > 0.0f ? std::clamp((top - grid.rowTop(row)) / grid.height, 0.0f, 1.0f) : 0.0f;
    return ViewAnchor{row * grid.columns, depth};
}

void ProductsServiceRmlDataBinder::PImpl::refreshVisibleProductCards()
{
    std::optional<ViewAnchor> anchor = std::exchange(viewAnchor, std::nullopt);
    if (productsContainerCards == nullptr || productCards.empty())
        return;
    const auto popTree = [this]() -> std::unique_ptr<rml::ProductCardElements> {
        if (cardElementPool.empty())
            return nullptr;
        auto tree = std::move(cardElementPool.back());
        cardElementPool.pop_back();
        return tree;
    };
    const auto keep = [this](std::unique_ptr<rml::ProductCardElements> tree) {
        if (tree)
            cardElementPool.push_back(std::move(tree));
    };
    const auto cardAt = [this](std::size_t slot) -> rml::ProductCard& { return *productCards.at(productCardOrder[slot]); };
    const std::size_t count = productCardOrder.size();

    const ListView list{productsContainer};
    if (!list.scrollable()) {
        // The whole list shows.
        attachSlots(0, count);
        setSlotMargins(std::nullopt);
    }
    std::optional<SlotGrid> grid = measureSlotGrid();
    if (!grid || (!list.scrolls() && attachedSlotFirst == 0 && attachedSlotEnd == count)) {
        // The list fits (or is not laid out): every attached slot shows.
        for (std::size_t slot = attachedSlotFirst; slot < attachedSlotEnd; ++slot)
            (void)cardAt(slot).setElement(popTree()); // a tree handed back goes
        cardsWithTrees.assign(productCardOrder.begin() + static_cast<std::ptrdiff_t>(attachedSlotFirst),
                              productCardOrder.begin() + static_cast<std::ptrdiff_t>(attachedSlotEnd));
        cardService->updateLastVisibleProduct(static_cast<std::int64_t>(attachedSlotEnd) - 1);
        return;
    }
    // Rows laid out anew (a wider or narrower view, another scale) put other products at the
    // offset the view kept: the one first in view on the rows placed before stays first, as a
    // switch of the view keeps it.
    if (!anchor && placedGrid && !placedGrid->sameRows(*grid))
        anchor = placedSlotInView();
    const std::size_t columns = grid->columns;
    const std::size_t rows = grid->rows(count);
    const float top = list.top();
    const float bottom = list.bottom();
    // The rows attached besides those in view: as many as the view holds on either side, half of
    // them before the attached slots move.
    const std::size_t viewRows = static_cast<std::size_t>(std::ceil((bottom - top) / grid->pitch)) + 1;
    const std::size_t margin = std::max<std::size_t>(4, viewRows);
    const auto slotsAround = [&](std::size_t firstRow, std::size_t pastRow, std::size_t extra) {
        return std::pair{(firstRow > extra ? firstRow - extra : 0) * columns,
                         std::min(count, std::min(rows, pastRow + extra) * columns)};
    };
    const auto place = [&](std::pair<std::size_t, std::size_t> slots) {
        attachSlots(slots.first, slots.second);
        setSlotMargins(grid);
    };

    Rml::Element* view = productsContainer;
    if (anchor && anchor->slot < count) {
        // After a layout change the product that was first in view is first again, as deep in
        // the view as it was: the rows about it are laid out first, so that the view reaches it.
        const std::size_t row = anchor->slot / columns;
        const float before = view->GetScrollTop();
        place(slotsAround(row, row + viewRows, margin));
        context->Update();
        view->SetScrollTop(before + grid->rowTop(row) + anchor->depth * grid->height - top);
        grid->rowZero -= view->GetScrollTop() - before;
    }
    // A slot is in view when it overlaps it (rml::overlapsView): it ends at or below the view's
    // top, and starts at or above its bottom.
    const std::size_t firstRow =
        firstSlotWhere(0, rows, [&](std::size_t row) { return grid->rowTop(row) + grid->height >= top; });
    const std::size_t pastRow = firstSlotWhere(firstRow, rows, [&](std::size_t row) { return grid->rowTop(row) > bottom; });
    const std::size_t firstIn = std::min(count, firstRow * columns);
    const std::size_t pastLast = std::min(count, pastRow * columns);

    // Cards leaving the view hand their trees to the pool before cards coming into it take
    // one, so a scroll in either direction builds no tree while the pool has one.
    for (const ProductId id : cardsWithTrees) {
        const auto found = productCards.find(id);
        if (found == productCards.end())
            continue; // its tree went with it (to the pool when it was set aside)
        const auto slot = static_cast<std::size_t>(found->second->getIndex());
        if (slot < firstIn || slot >= pastLast)
            keep(found->second->detachElement());
    }
    const auto [needFirst, needEnd] = slotsAround(firstRow, pastRow, margin / 2);
    const auto around = slotsAround(firstRow, pastRow, margin);
    const bool startsRow = attachedSlotFirst % columns == 0 && (attachedSlotEnd % columns == 0 || attachedSlotEnd == count);
    const bool tooMany = attachedSlotEnd - attachedSlotFirst > around.second - around.first + margin * columns;
    if (!startsRow || tooMany || attachedSlotFirst > needFirst || attachedSlotEnd < needEnd)
        place(around);
    else
        setSlotMargins(grid);
    placedGrid = grid;
    placedGrid->rowZero += view->GetScrollTop() - top;

    cardsWithTrees.assign(productCardOrder.begin() + static_cast<std::ptrdiff_t>(firstIn),
                          productCardOrder.begin() + static_cast<std::ptrdiff_t>(pastLast));
    std::int64_t lastVisible = 0;
    std::size_t given = 0;
    bool waiting = false;
    for (std::size_t slot = firstIn; slot < pastLast; ++slot) {
        rml::ProductCard& card = cardAt(slot);
        lastVisible = std::max(lastVisible, card.getIndex());
        if (card.elements() == nullptr) {
            if (given == kTreesPerFrame) {
                waiting = true;
                continue;
            }
            ++given;
        }
        keep(card.setElement(popTree()));
    }
    if (waiting)
        controller->requestProductViewRefresh();
    if (!cardAt(0).isPlaceholder())
        cardService->updateLastVisibleProduct(lastVisible);
}

void ProductsServiceRmlDataBinder::PImpl::destroyRetiredProductCards()
{
    std::size_t budget = kRetiredCardsPerRefresh;
    while (budget > 0 && !retiredProductCards.empty()) {
        ProductCardMap& cards = retiredProductCards.back();
        for (; budget > 0 && !cards.empty(); --budget)
            cards.erase(cards.begin());
        if (cards.empty())
            retiredProductCards.pop_back();
    }
    if (!retiredProductCards.empty())
        controller->requestProductViewRefresh();
}

std::size_t ProductsServiceRmlDataBinder::pooledCardTreeCount() const
{
    return m_pimpl->cardElementPool.size();
}

std::size_t ProductsServiceRmlDataBinder::productSlotCount() const
{
    return m_pimpl->productCardOrder.size();
}

std::pair<std::size_t, std::size_t> ProductsServiceRmlDataBinder::attachedProductSlots() const
{
    return {m_pimpl->attachedSlotFirst, m_pimpl->attachedSlotEnd};
}

std::size_t ProductsServiceRmlDataBinder::retiredProductCardCount() const
{
    std::size_t count = 0;
    for (const auto& cards : m_pimpl->retiredProductCards)
        count += cards.size();
    return count;
}

// Test hooks ------------------------------------------------------------------------------------

void ProductsServiceRmlDataBinder::setProductCardServiceForTest(std::shared_ptr<rml::ProductCardService> service)
{
    m_pimpl->cardService = std::move(service);
}

} // namespace velk::util::model
