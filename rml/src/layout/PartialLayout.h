#pragma once

#include "layout/LayoutState.h"

#include "Rml/Types.h"

// A document whose layout changed only inside boxes whose place and size do not depend on what
// they hold is laid out box by box: each such box is laid out again alone against the constraints
// of its last layout, and the rest of the document keeps its committed layout. A box qualifies
// when its parent's layout reads nothing of it but its final size (sizes given by the style, no
// measuring of its content, no baseline, overflow or drawn bounds that changed, no absolute
// descendant laid out by a block above it); what cannot be shown to hold sends the document to the
// whole layout, so both give the same boxes.

namespace Rml::Detail {

/** The boxes to lay out again alone for the document's dirty layout, outermost first, and the
    elements between them and the document (which hold dirty descendants only). False when the
    document must be laid out whole. */
bool CollectPartialLayout(ElementDocument& document, Vector<Element*>& roots, Vector<Element*>& path);

/** Lays out a box of CollectPartialLayout again alone into `state`, as its parent would, and
    checks that its parent's layout stays as it is. False when it does not (the state must then be
    dropped and the document laid out whole). */
bool LayoutAlone(LayoutState& state, Element& box);

} // namespace Rml::Detail
