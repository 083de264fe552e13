#include "dom/ElementData.h"
#include "layout/LayoutBox.h"
#include "paint/PaintOrder.h"

namespace Rml::Detail {

namespace {

void CollectTreeOrder(Element& element, Vector<Element*>& order)
{
    const LayoutBox* box = FindLayoutBox(element);
    if (!box || !box->has_box)
        return;
    order.push_back(&element);
    for (const ElementPtr& child : ElementAccess::Data(element).children)
        CollectTreeOrder(*child, order);
}

} // namespace

void CollectPaintOrder(ElementDocument& document, Vector<Element*>& order)
{
    // Tree order until stacking contexts exist: the one place that decides what paints over what.
    CollectTreeOrder(document, order);
}

} // namespace Rml::Detail
