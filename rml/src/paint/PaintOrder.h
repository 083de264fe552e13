#pragma once

#include "layout/StackingOrder.h"

#include "Rml/Types.h"

namespace Rml::Detail {

/** The elements of a document with a box, in the order they paint (the document first), leaving
    out the subtrees the filter leaves out. */
void CollectPaintOrder(ElementDocument& document, Vector<Element*>& order, const PaintOrderFilter& filter);

} // namespace Rml::Detail
