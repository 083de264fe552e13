#pragma once

#include "Rml/Types.h"

namespace Rml::Detail {

/** The elements of a document with a box, in the order they paint (the document first). */
void CollectPaintOrder(ElementDocument& document, Vector<Element*>& order);

} // namespace Rml::Detail
