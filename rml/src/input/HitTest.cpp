#include "input/InputState.h"
#include "layout/LayoutBox.h"
#include "style/ElementStyle.h"

#include "Rml/ElementDocument.h"

#include <algorithm>

// The element under a point, from the last layout: shown documents from the top (z-index, then
// load order), within one the later sibling (scrollbars last) over the earlier and children over
// their parent. Scroll containers clip their descendants to their border box; a display:none
// subtree is not hit; `pointer-events: none` and `visibility: hidden` leave the element itself
// out, not its children. Transforms are not applied here.

namespace Rml::Detail {

namespace {

bool Contains(Vector2f origin, Vector2f size, Vector2f point)
{
    return point.x >= origin.x && point.y >= origin.y && point.x < origin.x + size.x && point.y < origin.y + size.y;
}

Element* HitInSubtree(Element& element, Vector2f point)
{
    const LayoutBox* box = FindLayoutBox(element);
    if (IsTextNode(element) || !box || !box->has_box)
        return nullptr;
    const bool inside = Contains(AbsoluteBorderPosition(element), box->used.box.GetSize(BoxArea::Border), point);
    if (inside || !IsScrollContainer(element)) {
        const Vector<ElementPtr>& children = ElementAccess::Data(element).children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (Element* hit = HitInSubtree(**it, point))
                return hit;
        }
    }
    const ComputedValues& values = GetComputedStyle(element).values;
    if (inside && values.pointer_events() != Style::PointerEvents::None && values.visibility() == Style::Visibility::Visible)
        return &element;
    return nullptr;
}

float DocumentZ(const Element& document)
{
    const Style::ZIndex z = GetComputedStyle(document).values.z_index();
    return z.type == Style::ZIndex::Number ? z.value : 0.f;
}

} // namespace

Element* ElementAtPoint(Context& context, Vector2f point)
{
    Vector<ElementDocument*> documents = GetDocuments(context);
    std::erase_if(documents, [](const ElementDocument* d) { return !GetDocumentData(*d)->shown || GetDocumentData(*d)->closing; });
    // Topmost first: higher z-index, and among equals the later loaded.
    std::ranges::stable_sort(documents, [](const Element* a, const Element* b) { return DocumentZ(*a) < DocumentZ(*b); });
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        if (Element* hit = HitInSubtree(**it, point))
            return hit;
    }
    return nullptr;
}

} // namespace Rml::Detail
