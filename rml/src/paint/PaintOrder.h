#pragma once

#include "Rml/Types.h"

#include <functional>

namespace Rml::Detail {

/** The elements of a document with a box, in the order they paint (the document first), leaving
    out the subtrees for which `skip` returns true. */
void CollectPaintOrder(ElementDocument& document, Vector<Element*>& order, const std::function<bool(Element&)>& skip);

} // namespace Rml::Detail
