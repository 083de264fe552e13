#include "layout/StackingOrder.h"
#include "paint/PaintOrder.h"

#include "Rml/ElementDocument.h"

namespace Rml::Detail {

namespace {

void Flatten(Element& root, Vector<Element*>& order)
{
    for (const PaintItem& item : GetPaintOrder(root)) {
        if (item.layer)
            Flatten(*item.element, order);
        else
            order.push_back(item.element);
    }
}

} // namespace

void CollectPaintOrder(ElementDocument& document, Vector<Element*>& order)
{
    Flatten(document, order);
}

} // namespace Rml::Detail
