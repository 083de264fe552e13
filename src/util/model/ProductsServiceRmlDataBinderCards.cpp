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
#include <Rml/Element.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velk::util::model {
namespace {

/** The id of a loading placeholder in slot `slot`: partner 0, variant 2^31 + slot. */
velk::model::ProductId placeholderId(std::int64_t slot)
{
    return velk::model::ProductId{(std::uint64_t{1} << 31) + static_cast<std::uint64_t>(slot)};
}

constexpr std::int64_t kRefreshPlaceholders = 128;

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
    productCardRebuildSet.clear();
    nonFilteredProductCards.clear();
    cardElementPool.clear();
    cardsWithTrees.clear();
    cardSlotPrototype.reset();
}

bool ProductsServiceRmlDataBinder::PImpl::recreateProductCardElements()
{
    if (productsContainerCards == nullptr)
        return false;
    // The service keeps no list before its local filters: the listed products stand for it.
    const std::vector<ProductId> listed = cardService->getListedProducts();
    const auto listedCount = static_cast<std::int64_t>(listed.size());
    const std::unordered_set<ProductId> unfiltered(listed.begin(), listed.end());
    const bool refreshing = cardService->isRefreshingAllProducts();
    const auto size = cardService->getProductsSize();
    const std::int64_t slots = slotCount(size, listedCount);
    bool changed = false;
    // After a change of layout the product first in view stays first.
    if (cardsAreRows == data.isGridView)
        viewAnchor = firstSlotInView();

    // The unchanged head of the list keeps its cards, with their elements, in place.
    for (std::size_t i = 0; i < std::min(listed.size(), productCardOrder.size()); ++i) {
        if (productCardOrder[i] != listed[i])
            break;
        productCardRebuildSet.insert(listed[i]);
    }
    for (auto& [id, card] : productCards) {
        const auto [kept, inserted] = nonFilteredProductCards.try_emplace(id, std::move(card));
        if (!inserted && card)
            detachProductCard(*card); // a set-aside card of that id stays; this one goes
    }
    productCards.clear();
    const std::vector<ProductId> previousOrder = std::exchange(productCardOrder, {});
    // Cards leave from the end of the list: the container finds its last child at once, so
    // emptying a long list costs as many steps as it has cards.
    const auto detachCards = [&](const auto& leaves) {
        for (auto id = previousOrder.rbegin(); id != previousOrder.rend(); ++id) {
            if (const auto found = nonFilteredProductCards.find(*id);
                found != nonFilteredProductCards.end() && leaves(*id))
                detachProductCard(*found->second);
        }
        for (auto& [id, card] : nonFilteredProductCards)
            if (leaves(id))
                detachProductCard(*card); // cards set aside before: detached already
    };

    if (cardsAreRows == data.isGridView) {
        // The layout changed: the cards and the pooled trees, the pool's also while no card is
        // left, come from the other layout's template.
        detachCards([](ProductId) { return true; });
        nonFilteredProductCards.clear();
        cardElementPool.clear();
        cardsAreRows = !data.isGridView;
        changed = true;
    } else {
        detachCards([&](ProductId id) { return !productCardRebuildSet.contains(id); });
    }
    productCardRebuildSet.clear();
    changed |= std::erase_if(nonFilteredProductCards, [&](const auto& entry) {
                   return !unfiltered.contains(entry.first);
               }) > 0;

    if (!cardSlotPrototype || cardSlotPrototype->IsClassSet("product-row") == data.isGridView)
        cardSlotPrototype = rml::ProductCard::makeSlotElement(!data.isGridView);

    productsContainerCards->SetClass("list-view", !data.isGridView);
    productsContainerCards->SetClass("grid-view", data.isGridView);

    const auto place = [&](ProductId id, bool placeholder, std::int64_t slot) {
        std::unique_ptr<rml::ProductCard> card;
        if (auto found = nonFilteredProductCards.find(id); found != nonFilteredProductCards.end()) {
            card = std::move(found->second);
            nonFilteredProductCards.erase(found);
        } else {
            card = std::make_unique<rml::ProductCard>(controller, id, !data.isGridView, cardService);
            changed = true;
        }
        const struct {
            bool inserted;
        } newEntry{!productCards.contains(id)};
        QUARN_CHECK(newEntry.inserted);
        if (!newEntry.inserted) {
            // The same product in two slots: the later slot's card is discarded.
            detachProductCard(*card);
            return;
        }
        card->setPlaceholder(placeholder);
        card->attachTo(productsContainerCards, cardSlotPrototype.get());
        card->setIndex(slot);
        productCardOrder.push_back(id);
        productCards.emplace(id, std::move(card));
    };
    if (!unfiltered.empty()) {
        productCards.reserve(static_cast<std::size_t>(slots));
        productCardOrder.reserve(static_cast<std::size_t>(slots));
        for (std::int64_t slot = 0; slot < slots; ++slot) {
            const std::optional<ProductId> product =
                slot < listedCount ? std::optional(listed[static_cast<std::size_t>(slot)]) : std::nullopt;
            place(product.value_or(placeholderId(slot)), refreshing || !product, slot);
        }
    } else if (refreshing) {
        productCards.reserve(kRefreshPlaceholders);
        productCardOrder.reserve(kRefreshPlaceholders);
        QUARN_CHECK(nonFilteredProductCards.empty());
        for (std::int64_t slot = 0; slot < kRefreshPlaceholders; ++slot)
            place(placeholderId(slot), true, slot);
    }
    // Set-aside cards hold no slot: a kept head card past the last slot leaves the list too.
    for (auto& [id, card] : nonFilteredProductCards)
        detachProductCard(*card);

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

/** Where the slots of a scrolling list lie: they follow each other in rows of equal height, so
    their tops grow with the slot and the slots in view are found by halving the list, whatever
    its length. */
struct SlotPlaces {
    Rml::Element* view;
    const std::vector<velk::model::ProductId>& order;
    const std::unordered_map<velk::model::ProductId, std::unique_ptr<rml::ProductCard>>& cards;

    /** Whether the view scrolls: its overflow allows it and its content is taller than it. */
    [[nodiscard]] bool scrolls() const
    {
        const auto overflow = view != nullptr ? view->GetComputedValues().overflow_y() : Rml::Style::Overflow::Visible;
        return (overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll)
               && view->GetScrollHeight() > view->GetClientHeight();
    }
    [[nodiscard]] float top() const { return view->GetAbsoluteOffset(Rml::BoxArea::Border).y; }
    [[nodiscard]] float bottom() const { return top() + view->GetClientHeight(); }
    [[nodiscard]] const rml::ProductCard& card(std::size_t slot) const { return *cards.at(order[slot]); }
    /** The height of a slot: that of the first. */
    [[nodiscard]] float cardHeight() const
    {
        const Rml::Element* element = card(0).getElement();
        return element != nullptr ? const_cast<Rml::Element*>(element)->GetBox().GetSize(Rml::BoxArea::Content).y : 0.0f;
    }
    [[nodiscard]] float slotTop(std::size_t slot) const
    {
        const Rml::Element* element = card(slot).getElement();
        return element != nullptr ? const_cast<Rml::Element*>(element)->GetAbsoluteOffset(Rml::BoxArea::Border).y : 0.0f;
    }
    /** The first slot in view: it ends at or below the view's top (rml::overlapsView). */
    [[nodiscard]] std::size_t firstIn(float viewTop, float height) const
    {
        return firstSlotWhere(0, order.size(), [&](std::size_t slot) { return slotTop(slot) + height >= viewTop; });
    }
};

} // namespace

std::optional<ProductsServiceRmlDataBinder::PImpl::ViewAnchor> ProductsServiceRmlDataBinder::PImpl::firstSlotInView()
{
    const SlotPlaces places{productsContainer, productCardOrder, productCards};
    if (productsContainerCards == nullptr || productCardOrder.empty() || !places.scrolls())
        return std::nullopt;
    const float top = places.top();
    const float height = places.cardHeight();
    // The first slot that shows: one that only touches the view's top is not in sight.
    const std::size_t slot = firstSlotWhere(
        0, productCardOrder.size(), [&](std::size_t candidate) { return places.slotTop(candidate) + height > top; });
    if (slot >= productCardOrder.size())
        return std::nullopt;
    const float depth = height > 0.0f ? std::clamp((top - places.slotTop(slot)) / height, 0.0f, 1.0f) : 0.0f;
    return ViewAnchor{slot, depth};
}

void ProductsServiceRmlDataBinder::PImpl::refreshVisibleProductCards()
{
    const std::optional<ViewAnchor> anchor = std::exchange(viewAnchor, std::nullopt);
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

    const SlotPlaces places{productsContainer, productCardOrder, productCards};
    if (!places.scrolls()) {
        for (const ProductId id : productCardOrder)
            (void)productCards.at(id)->setElement(popTree()); // a tree handed back goes
        cardsWithTrees = productCardOrder;
        cardService->updateLastVisibleProduct(static_cast<std::int64_t>(productCards.size()) - 1);
        return;
    }

    const float top = places.top();
    const float bottom = places.bottom();
    const rml::ProductCard& first = cardAt(0);
    const float cardHeight = places.cardHeight();
    if (anchor && anchor->slot < productCardOrder.size()) {
        // After a layout change the product that was first in view is first again, as deep in
        // the view as it was.
        Rml::Element* view = productsContainer;
        view->SetScrollTop(view->GetScrollTop() + places.slotTop(anchor->slot) + anchor->depth * cardHeight - top);
    }
    // A slot is in view when it overlaps it (rml::overlapsView): it ends at or below the view's
    // top, and starts at or above its bottom.
    const std::size_t firstIn = places.firstIn(top, cardHeight);
    const std::size_t pastLast =
        firstSlotWhere(firstIn, productCardOrder.size(), [&](std::size_t slot) { return places.slotTop(slot) > bottom; });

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
    cardsWithTrees.assign(productCardOrder.begin() + static_cast<std::ptrdiff_t>(firstIn),
                          productCardOrder.begin() + static_cast<std::ptrdiff_t>(pastLast));
    std::int64_t lastVisible = 0;
    for (std::size_t slot = firstIn; slot < pastLast; ++slot) {
        rml::ProductCard& card = cardAt(slot);
        keep(card.setElement(popTree()));
        lastVisible = std::max(lastVisible, card.getIndex());
    }
    if (!first.isPlaceholder())
        cardService->updateLastVisibleProduct(lastVisible);
}

std::size_t ProductsServiceRmlDataBinder::pooledCardTreeCount() const
{
    return m_pimpl->cardElementPool.size();
}

// Test hooks ------------------------------------------------------------------------------------

void ProductsServiceRmlDataBinder::setProductCardServiceForTest(std::shared_ptr<rml::ProductCardService> service)
{
    m_pimpl->cardService = std::move(service);
}

} // namespace velk::util::model
