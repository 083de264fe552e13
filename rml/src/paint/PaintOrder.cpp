/*
 * Turns the layered paint order of a document into one flat list: an item that forms a layer is
 * expanded in place by recursion, so its elements stay together.
 */
#include "layout/StackingOrder.h"
#include "paint/PaintOrder.h"

#include "Rml/ElementDocument.h"

namespace Rml::Detail {

namespace {

void Flatten(Element& root, Vector<Element*>& order, const PaintOrderFilter& filter)
{
    for (const PaintItem& item : GetPaintOrder(root, filter)) {
        if (item.layer)
            Flatten(*item.element, order, filter);
        else
            order.push_back(item.element);
    }
}

} // namespace

void CollectPaintOrder(ElementDocument& document, Vector<Element*>& order, const PaintOrderFilter& filter)
{
    Flatten(document, order, filter);
}

} // namespace Rml::Detail
