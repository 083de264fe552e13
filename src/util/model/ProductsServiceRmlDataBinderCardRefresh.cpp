// The two refreshes of a product's card that model events ask for.

#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "util/rml/ProductCard.h"
#include "util/rml/ProductInspectControlPanel.h"

namespace velk::util::model {

void ProductsServiceRmlDataBinder::PImpl::refreshProductCardDetails(ProductId id)
{
    // A card without an element tree is refreshed in full when it gets one.
    rml::ProductCard* card = findProductCard(id);
    if (card != nullptr && card->elements() != nullptr)
        card->updateProductDetails();
}

void ProductsServiceRmlDataBinder::PImpl::refreshProductCardState(ProductId id)
{
    if (rml::ProductCard* card = findProductCard(id))
        card->refreshState();
}

void ProductsServiceRmlDataBinder::PImpl::refreshProductStates(const std::vector<ProductId>& ids)
{
    for (const ProductId id : ids) {
        refreshProductCardState(id);
        if (productInspectControlPanel && productInspectControlPanel->productId() == id)
            productInspectControlPanel->refresh();
    }
}

} // namespace velk::util::model
