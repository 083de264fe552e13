#include "layout/StackingOrder.h"

#include "core/Globals.h"

#include "dom/ContextData.h"
#include "layout/BoxModel.h"
#include "layout/LayoutBox.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/ElementDocument.h"
#include "Rml/Rectangle.h"
#include "Rml/Transform.h"

#include <algorithm>
#include <numbers>

namespace Rml::Detail {

namespace {

float ZIndexOf(const Element& element)
{
    const Style::ZIndex z = GetComputedStyle(element).values.z_index();
    return z.type == Style::ZIndex::Auto ? 0.f : z.value;
}

bool IsPositioned(const Element& element)
{
    return !IsTextNode(element) && GetComputedStyle(element).position != Style::Position::Static;
}

/** A layer paints as a unit in its stacking context's order. */
bool IsLayer(const Element& element)
{
    return IsPositioned(element) || FormsStackingContext(element);
}

bool HasBox(const Element& element)
{
    const LayoutBox* box = FindLayoutBox(element);
    return box && box->has_box;
}

bool IsVisible(const Element& element)
{
    return GetComputedStyle(element).values.visibility() == Style::Visibility::Visible;
}

/** Calls `visit(child)` for the children of `element` the filter keeps: its DOM children in the
    filter's range, then its non-DOM children (scrollbars). */
template<typename Visit>
void ForEachChild(Element& element, const PaintOrderFilter& filter, Visit&& visit)
{
    const ElementData& data = ElementAccess::Data(element);
    const std::size_t dom = std::size_t(data.num_dom_children);
    ChildRange range{0, dom};
    if (filter.children) {
        if (const std::optional<ChildRange> kept = filter.children(element))
            range = *kept;
    }
    MutableStats().paint_order_visits += (range.end - range.begin) + (data.children.size() - dom);
    for (std::size_t i = range.begin; i < range.end; ++i)
        visit(*data.children[i]);
    for (std::size_t i = dom; i < data.children.size(); ++i)
        visit(*data.children[i]);
}

/** One walk below `element` gathers both lists of its paint order. With `flow`: its flow, the
    block-level boxes reached through block-level boxes, the rest (everything inside inline-level
    content too) as inline content; layers are left to the stacking context. With `layers`: the
    layers a stacking context holds, its positioned and stacking-context descendants, not looking
    into nearer stacking contexts. Both in tree order. */
void Collect(Element& element, bool in_inline, bool flow, bool layers, Vector<PaintItem>& blocks,
             Vector<PaintItem>& inlines, Vector<Element*>& found_layers, const PaintOrderFilter& filter)
{
    ForEachChild(element, filter, [&](Element& child) {
        if (!HasBox(child) || (filter.skip && filter.skip(child)))
            return;
        const bool layer = IsLayer(child);
        if (layer && layers)
            found_layers.push_back(&child);
        const bool child_flow = flow && !layer;
        const bool inline_content = child_flow && (in_inline || GetDisplayLevel(child) != DisplayLevel::kBlock);
        if (child_flow && IsVisible(child))
            (inline_content ? inlines : blocks).push_back({&child, false});
        const bool child_layers = layers && !FormsStackingContext(child);
        if (child_flow || child_layers)
            Collect(child, inline_content, child_flow, child_layers, blocks, inlines, found_layers, filter);
    });
}

float ResolveLength(NumericValue value, float percent_base, const Element& element)
{
    switch (value.unit) {
    case Unit::PERCENT:
        return value.number * percent_base / 100.f;
    case Unit::EM:
        return value.number * GetComputedStyle(element).values.font_size();
    case Unit::DP: {
        const Context* context = element.GetContext();
        return value.number * (context ? context->GetDensityIndependentPixelRatio() : 1.f);
    }
    default:
        return value.number;
    }
}

float ResolveOrigin(const StyleLength& origin, float size)
{
    return origin.type == StyleLength::kPercent ? origin.value * size / 100.f : origin.value;
}

Matrix4f PrimitiveMatrix(const TransformPrimitive& primitive, Vector2f size, const Element& element)
{
    using namespace Transforms;
    return std::visit(
        [&](const auto& p) -> Matrix4f {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, TranslateX>)
                return Matrix4f::Translate(ResolveLength(p.x, size.x, element), 0.f);
            else if constexpr (std::is_same_v<P, TranslateY>)
                return Matrix4f::Translate(0.f, ResolveLength(p.y, size.y, element));
            else if constexpr (std::is_same_v<P, Translate2D>)
                return Matrix4f::Translate(ResolveLength(p.x, size.x, element), ResolveLength(p.y, size.y, element));
            else if constexpr (std::is_same_v<P, ScaleX>)
                return Matrix4f::Scale(p.x, 1.f);
            else if constexpr (std::is_same_v<P, ScaleY>)
                return Matrix4f::Scale(1.f, p.y);
            else if constexpr (std::is_same_v<P, Scale2D>)
                return Matrix4f::Scale(p.x, p.y);
            else
                return Matrix4f::RotateZ(p.angle.unit == Unit::RAD ? p.angle.number
                                                                  : p.angle.number * std::numbers::pi_v<float> / 180.f);
        },
        primitive);
}

/** The element's own transform about its origin, in context coordinates. */
std::optional<Matrix4f> OwnTransform(const Element& element)
{
    if (IsTextNode(element))
        return std::nullopt;
    const ComputedStyle& style = GetComputedStyle(element);
    const LayoutBox* box = FindLayoutBox(element);
    if (!style.transform || style.transform->GetPrimitives().empty() || !box || !box->has_box)
        return std::nullopt;
    const Vector2f size = box->used.box.GetSize(BoxArea::Border);
    const Vector2f origin = AbsoluteBorderPosition(element)
                            + Vector2f(ResolveOrigin(style.transform_origin_x, size.x), ResolveOrigin(style.transform_origin_y, size.y));
    Matrix4f matrix = Matrix4f::Translate(origin.x, origin.y);
    for (const TransformPrimitive& primitive : style.transform->GetPrimitives())
        matrix *= PrimitiveMatrix(primitive, size, element);
    return matrix * Matrix4f::Translate(-origin.x, -origin.y);
}

/** The point in the element's layout coordinates; none when its transform cannot be inverted. */
std::optional<Vector2f> ToLocal(const Element& element, Vector2f point)
{
    std::optional<Matrix4f> transform = GetAccumulatedTransform(element);
    if (!transform)
        return point;
    if (!transform->Invert())
        return std::nullopt;
    return transform->TransformPoint(point);
}

/** Half-open, so boxes that touch do not share their edge. */
bool Contains(const Rectanglef& rectangle, Vector2f point)
{
    return point.x >= rectangle.Left() && point.x < rectangle.Right() && point.y >= rectangle.Top()
           && point.y < rectangle.Bottom();
}

/** Whether the scroll containers that clip the box (those along its chain of containing blocks)
    all hold the point in their padding boxes. */
bool InsideClips(const Element& element, Vector2f point)
{
    const Element* current = &element;
    while (const LayoutBox* box = FindLayoutBox(*current)) {
        int levels = box->used.offset_parent_levels;
        if (!box->has_box || levels <= 0)
            break;
        for (; levels > 0 && current; --levels)
            current = current->GetParentNode();
        if (!current)
            break;
        if (!IsScrollContainer(*current))
            continue;
        const LayoutBox* container = FindLayoutBox(*current);
        const std::optional<Vector2f> local = ToLocal(*current, point);
        if (!container || !local)
            return false;
        const Box& used = container->used.box;
        const Vector2f corner = AbsoluteBorderPosition(*current) + used.GetPosition(BoxArea::Padding);
        if (!Contains(Rectanglef::FromPositionSize(corner, used.GetSize(BoxArea::Padding)), *local))
            return false;
    }
    return true;
}

bool Hits(const Element& element, Vector2f point)
{
    const LayoutBox* box = FindLayoutBox(element);
    if (!box || !box->has_box || !IsVisible(element)
        || GetComputedStyle(element).values.pointer_events() != Style::PointerEvents::Auto)
        return false;
    const std::optional<Vector2f> local = ToLocal(element, point);
    if (!local)
        return false;
    const UsedValues& used = box->used;
    const Vector2f position = AbsoluteBorderPosition(element);
    bool inside = false;
    const Vector<LineFragment>& fragments = used.Rare().fragments;
    if (fragments.empty()) {
        inside = Contains(Rectanglef::FromPositionSize(position, used.box.GetSize(BoxArea::Border)), *local);
    } else {
        // Fragments are placed against the offset parent, which the box's own offset leads to.
        const Vector2f parent = position - used.offset;
        inside = std::ranges::any_of(fragments, [&](const LineFragment& fragment) {
            return Contains(Rectanglef::FromPositionSize(parent + fragment.position, fragment.size), *local);
        });
    }
    return inside && InsideClips(element, point);
}

Element* HitLayer(Element& root, Vector2f point)
{
    PaintOrderFilter filter;
    // A subtree can be hit only where it draws: one whose reach leaves out the point is passed by.
    // Within a layer only the root and the layers with a transform of their own carry one (a
    // transform makes a stacking context), so the root's inverse brings the point to the layout
    // coordinates of everything else; a pixel of slack covers rounding. Input comes between
    // updates: a subtree changed since its layout (a child put in with the boxes of an earlier
    // layout) is looked into whatever its reach said.
    if (const std::optional<Vector2f> local = ToLocal(root, point)) {
        filter.skip = [local = *local](Element& element) {
            const LayoutBox* box = FindLayoutBox(element);
            if (IsTextNode(element) || !box || !box->used.reach || box->used.Rare().escaping || HasOwnTransform(element)
                || (ElementAccess::Data(element).dirty & (kDirtyLayout | kDirtyLayoutDescendant)))
                return false;
            const Rectanglef reach = box->used.reach->Translate(AbsoluteBorderPosition(element));
            return local.x < reach.Left() - 1.f || local.x >= reach.Right() + 1.f || local.y < reach.Top() - 1.f
                   || local.y >= reach.Bottom() + 1.f;
        };
    }
    // Of a long list, only the children drawn at the point's height can be hit.
    filter.children = [point](Element& parent) -> std::optional<ChildRange> {
        if (std::size_t(parent.GetNumChildren()) < kTrackedChildren || GetAccumulatedTransform(parent))
            return std::nullopt;
        const LayoutBox* box = FindLayoutBox(parent);
        if (!box || !box->has_box)
            return std::nullopt;
        const float y = point.y - AbsoluteBorderPosition(parent).y + box->Scroll().y;
        return ChildrenInBand(parent, y, y);
    };
    const Vector<PaintItem> order = GetPaintOrder(root, filter);
    for (auto item = order.rbegin(); item != order.rend(); ++item) {
        if (item->layer) {
            if (Element* hit = HitLayer(*item->element, point))
                return hit;
        } else if (Hits(*item->element, point)) {
            return IsTextNode(*item->element) ? item->element->GetParentNode() : item->element;
        }
    }
    return nullptr;
}

} // namespace

bool FormsStackingContext(const Element& element)
{
    if (IsTextNode(element))
        return false;
    if (GetDocumentData(element))
        return true;
    const ComputedStyle& style = GetComputedStyle(element);
    if (style.values.z_index().type != Style::ZIndex::Auto) {
        // A flex item's z-index counts whatever its position.
        const Element* parent = element.GetParentNode();
        if (style.position != Style::Position::Static
            || (parent && GetComputedStyle(*parent).values.display() == Style::Display::Flex))
            return true;
    }
    if (style.transform && !style.transform->GetPrimitives().empty())
        return true;
    // The computed opacity is multiplied by the parent's: the element's own is below 1 when the
    // product drops below the parent's.
    const Element* parent = element.GetParentNode();
    return style.values.opacity() < (parent ? GetComputedStyle(*parent).values.opacity() : 1.f);
}

Vector<ElementDocument*> GetDocumentsInZOrder(Context& context)
{
    Vector<ElementDocument*> documents;
    for (ElementDocument* document : GetDocuments(context)) {
        const DocumentData* data = GetDocumentData(*document);
        if (data && data->shown && !data->closing)
            documents.push_back(document);
    }
    std::ranges::stable_sort(documents, {}, [](const ElementDocument* document) { return ZIndexOf(*document); });
    return documents;
}

Vector<PaintItem> GetPaintOrder(Element& root)
{
    return GetPaintOrder(root, PaintOrderFilter());
}

Vector<PaintItem> GetPaintOrder(Element& root, const PaintOrderFilter& skip)
{
    Vector<PaintItem> order;
    if (HasBox(root) && IsVisible(root))
        order.push_back({&root, false});
    Vector<Element*> layers;
    Vector<PaintItem> blocks, inlines;
    Collect(root, false, true, FormsStackingContext(root), blocks, inlines, layers, skip);
    std::ranges::stable_sort(layers, {}, [](const Element* layer) { return ZIndexOf(*layer); });
    const auto non_negative =
        std::ranges::find_if(layers, [](const Element* layer) { return ZIndexOf(*layer) >= 0.f; });
    for (auto layer = layers.begin(); layer != non_negative; ++layer)
        order.push_back({*layer, true});
    order.insert(order.end(), blocks.begin(), blocks.end());
    order.insert(order.end(), inlines.begin(), inlines.end());
    for (auto layer = non_negative; layer != layers.end(); ++layer)
        order.push_back({*layer, true});
    return order;
}

std::optional<Matrix4f> GetAccumulatedTransform(const Element& element)
{
    std::optional<Matrix4f> total;
    for (const Element* current = &element; current; current = current->GetParentNode()) {
        if (const std::optional<Matrix4f> own = OwnTransform(*current))
            total = total ? *own * *total : *own;
    }
    return total;
}

Element* HitTest(Context& context, Vector2f point)
{
    const Vector<ElementDocument*> documents = GetDocumentsInZOrder(context);
    for (auto document = documents.rbegin(); document != documents.rend(); ++document) {
        if (Element* hit = HitTest(**document, point))
            return hit;
    }
    return nullptr;
}

Element* HitTest(ElementDocument& document, Vector2f point)
{
    return HitLayer(document, point);
}

} // namespace Rml::Detail
