#include "layout/StackingOrder.h"
#include "paint/PaintOrder.h"

#include "Rml/ElementDocument.h"

namespace Rml::Detail {

namespace {

void Flatten(Element& root, Vector<Element*>& order, const std::function<bool(Element&)>& skip)
{
    for (const PaintItem& item : GetPaintOrder(root, skip)) {
        if (item.layer)
            Flatten(*item.element, order, skip);
        else
            order.push_back(item.element);
    }
}

} // namespace

void CollectPaintOrder(ElementDocument& document, Vector<Element*>& order, const std::function<bool(Element&)>& skip)
{
    Flatten(document, order, skip);
}

} // namespace Rml::Detail
