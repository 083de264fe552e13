#pragma once

#include "layout/ChildBands.h"

#include "Rml/Matrix4.h"
#include "Rml/Types.h"
#include "Rml/Vector2.h"

#include <functional>
#include <optional>

// Stacking contexts, the order paint draws boxes in and the hit test input routes pointer events
// by. Both read the committed layout: call them after Context::Update.

namespace Rml {
class Context;
class Element;
class ElementDocument;
} // namespace Rml

namespace Rml::Detail {

/** Whether the element roots a stacking context: a document, a positioned element or a flex
    item whose z-index is not auto, an element with opacity below 1 or with a transform. */
bool FormsStackingContext(const Element& element);

/** The context's documents as they are painted, bottom first: the shown ones that are not closing,
    by z-index (auto counts as 0), equal ones in load order. Hit testing walks them top first. */
Vector<ElementDocument*> GetDocumentsInZOrder(Context& context);

/** One step of a paint order. */
struct PaintItem {
    Element* element = nullptr;
    /** false: paint the element's own box only (background, border, decorators, OnRender; the text
        of a text node); its children come as items of their own. true: the element is a layer (a
        stacking context, or a positioned element with z-index auto): paint GetPaintOrder(element)
        in its place. */
    bool layer = false;

    bool operator==(const PaintItem&) const = default;
};

/** The paint order of a layer, bottom first: the root's own box; for a stacking context, its
    layers with negative z-index; the block-level boxes in flow; the inline content (text, inline
    and inline-block boxes with what they hold); for a stacking context, its layers with z-index
    auto or 0 in tree order, then those with positive z-index. Layers with equal z-index keep tree
    order. A stacking context's layers are its positioned and stacking-context descendants that no
    nearer stacking context holds; a positioned element with z-index auto paints its own flow only.
    Only boxes of the last layout are listed; `visibility: hidden` leaves out an element's own box,
    not its children's. Non-DOM children (scrollbars) follow the DOM children. */
Vector<PaintItem> GetPaintOrder(Element& root);
/** What a paint order leaves out, with their subtrees. */
struct PaintOrderFilter {
    /** Each descendant for which it returns true (paint: what lies outside its clip). */
    std::function<bool(Element&)> skip;
    /** The DOM children of an element outside the range it gives (none: no child is left out);
        a long list asks ChildrenInBand for those in view. */
    std::function<std::optional<ChildRange>(Element&)> children;
};
/** The same, leaving out what the filter leaves out. */
Vector<PaintItem> GetPaintOrder(Element& root, const PaintOrderFilter& filter);

/** The transform from the element's layout coordinates (the context's, scroll offsets applied) to
    the screen: the `transform`s of the element and its ancestors about their `transform-origin`,
    outermost first. None when no ancestor-or-self has one. */
std::optional<Matrix4f> GetAccumulatedTransform(const Element& element);

/** The topmost element whose box lies under `point` (context coordinates), searching the shown
    documents top first in paint order. An element counts when it has a box of the last layout,
    is visible, has `pointer-events: auto`, and the point lies in its border box (in an inline
    element's or text's line fragments) once the inverse of its transforms is applied, and in the
    padding box of each scroll container that clips it. A text node's hit returns its parent.
    Null when nothing is hit. */
Element* HitTest(Context& context, Vector2f point);
/** The same within one document (shown or not). */
Element* HitTest(ElementDocument& document, Vector2f point);

} // namespace Rml::Detail
