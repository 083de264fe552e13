/*
 * Draws a context's documents in one frame. FramePainter::Paint works in passes: it gets the flat
 * paint order of each document, brings the cached geometry of the listed elements up to date, and
 * then draws from those caches. The order and the NodeState of its elements are kept in the
 * document's PaintState and used again until ChangeCount moves on, so a frame without changes only
 * compares and draws. Context::Render notes the same count, and NeedsRender compares against it.
 */
#include "core/Globals.h"
#include "dom/ContextData.h"
#include "layout/BoxModel.h"
#include "layout/ChildBands.h"
#include "layout/LayoutBox.h"
#include "layout/StackingOrder.h"
#include "paint/ImagePaint.h"
#include "paint/PaintOrder.h"
#include "paint/PaintState.h"
#include "paint/Painter.h"
#include "paint/RenderManagerData.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/DecoratorInstancer.h"
#include "Rml/ElementDocument.h"
#include "Rml/Transform.h"

#include <algorithm>
#include <cmath>
#include <memory_resource>
#include <unordered_map>

// Context::Render: documents in z-order; within one, the elements in paint order (StackingOrder.h).
// Per element: scissor and transform first, then background, border, text, decorators, OnRender.
// A frame first brings every element's geometry up to date (text may add glyphs to the atlas),
// then uploads the changed atlas pages, then draws.

namespace Rml::Detail {

// Makes the state on first use and leaves it owned by the element's module slot. FindPaintState
// only looks, so it can return null.
PaintState& GetPaintState(Element& element)
{
    UniquePtr<ModuleState>& slot = ElementAccess::Data(element).Slot(ModuleId::kPaint);
    if (!slot)
        slot = std::make_unique<PaintState>();
    return static_cast<PaintState&>(*slot);
}

PaintState* FindPaintState(const Element& element)
{
    return static_cast<PaintState*>(ElementAccess::Data(element).State(ModuleId::kPaint));
}

// Each data handle goes back to the decorator that generated it, before the shared pointer to that
// decorator is dropped. Clearing the source makes PrepareDecorators build the list again for a
// style that has decorators.
void PaintState::ReleaseDecorators()
{
    for (DecoratorItem& item : decorators) {
        if (item.decorator)
            item.decorator->ReleaseElementData(item.data);
    }
    decorators.clear();
    decorator_source.reset();
}

// Emptying `box` and `text` is what forces new geometry later: an empty optional differs from
// whatever Prepare wants. The order goes too, because its entries hold plain element pointers.
void PaintState::Reset()
{
    ReleaseDecorators();
    box.reset();
    background = {};
    border = {};
    text.reset();
    glyphs.clear();
    image = {};
    order.clear();
    order_change_count = 0;
}

namespace {

// A percentage is taken of `percent_base`, so 25 percent of 200 gives 50; a length of another type
// is returned as it stands.
float Resolve(const StyleLength& length, float percent_base)
{
    return length.type == StyleLength::kPercent ? length.value * percent_base / 100.f : length.value;
}

/** The bounding box of a rectangle under a transform. */
Rectanglef TransformedBounds(Rectanglef rectangle, const std::optional<Matrix4f>& transform)
{
    if (!transform)
        return rectangle;
    const std::array<Vector2f, 4> corners{rectangle.TopLeft(), Vector2f{rectangle.Right(), rectangle.Top()},
                                          rectangle.BottomRight(), Vector2f{rectangle.Left(), rectangle.Bottom()}};
    // The bounds start at a transformed corner, not at an empty rectangle, so that they enclose
    // nothing but the four corners.
    Rectanglef bounds = Rectanglef::FromPosition(transform->TransformPoint(corners[0]));
    for (const Vector2f corner : corners)
        bounds = bounds.Join(Rectanglef::FromPosition(transform->TransformPoint(corner)));
    return bounds;
}

/** The scissor rectangle a clip draws in: its pixels, rounded outwards. */
Rectanglei ScissorOf(const Rectanglef& clip)
{
    // A clip from 10.4 to 20.2 covers the pixels 10 to 21, so a partly covered pixel is still
    // drawn.
    const Vector2i top_left{int(std::floor(clip.Left())), int(std::floor(clip.Top()))};
    Vector2i bottom_right{int(std::ceil(clip.Right())), int(std::ceil(clip.Bottom()))};
    // Intersecting two clips that do not meet can put the right edge left of the left one; this
    // makes the result empty instead of negative in size.
    bottom_right = {std::max(bottom_right.x, top_left.x), std::max(bottom_right.y, top_left.y)};
    return Rectanglei::FromCorners(top_left, bottom_right);
}

/** Whether what the element's subtree draws lies wholly outside `clip`. Only untransformed boxes
    whose layout knows their reach count; a pixel of slack covers the snapping of geometry. */
bool OutsideClip(const Element& element, Vector2f position, const Rectanglef& clip)
{
    const LayoutBox* box = FindLayoutBox(element);
    // Without a known reach the answer is no: painting a subtree that cannot be seen costs time,
    // while leaving out one that can be seen loses content.
    if (!box || !box->used.reach || box->used.Rare().escaping)
        return false;
    const Rectanglef reach = box->used.reach->Translate(position);
    const Rectanglei scissor = ScissorOf(clip);
    // With a scissor starting at 100, a reach ending at 99 counts as outside (99 + 1 <= 100), but
    // one ending at 99.5 is painted.
    return reach.Right() + 1.f <= float(scissor.Left()) || reach.Left() - 1.f >= float(scissor.Right())
           || reach.Bottom() + 1.f <= float(scissor.Top()) || reach.Top() - 1.f >= float(scissor.Bottom());
}

/** What a frame's node states take, kept from frame to frame: once a frame as large came before,
    collecting a paint order allocates nothing. */
std::pmr::memory_resource* FrameMemory()
{
    // The pool takes no locks, which works because each thread has its own; a painter must
    // therefore be made, used and destroyed on one thread. Blocks of up to 1 MiB are pooled, and
    // the 0 leaves the chunk size to the library.
    thread_local std::pmr::unsynchronized_pool_resource pool(std::pmr::pool_options{0, std::size_t(1) << 20});
    return &pool;
}

// Paints one frame and is then thrown away. Node states are worked out on demand and remembered by
// element, so the paint order filter, the recorded entries and child elements share one
// calculation.
class FramePainter {
public:
    explicit FramePainter(RenderManager& manager) : m_manager(manager), m_render(GetRenderInterface(manager)) {}

    void Paint(const Vector<ElementDocument*>& documents)
    {
        // Pointers to the orders suffice because each lives in its document's own PaintState,
        // which LetGoOfUnlisted spares for the document it is called with.
        Vector<const Vector<PaintEntry>*> orders;
        for (ElementDocument* document : documents)
            orders.push_back(&PaintOrderOf(*document));
        for (const Vector<PaintEntry>* order : orders) {
            for (const PaintEntry& entry : *order)
                Prepare(*entry.element);
        }
        UploadAtlas(m_manager, GetFontEngine());
        for (const Vector<PaintEntry>* order : orders) {
            for (const PaintEntry& entry : *order)
                Draw(*entry.element, entry.state);
        }
        // Leave the interface as the frame found it.
        if (m_transform)
            m_render->SetTransform(nullptr);
        if (m_scissor)
            m_render->EnableScissorRegion(false);
    }

private:
    /** The document's paint order, collected again only when something changed since the last
        time: subtrees outside their clip left out. */
    const Vector<PaintEntry>& PaintOrderOf(ElementDocument& document)
    {
        PaintState& paint = GetPaintState(document);
        // The kept entries carry copies of their node states, so nothing has to be worked out
        // again on this path.
        if (paint.order_change_count == ChangeCount())
            return paint.order;
        ++MutableStats().paint_orders_collected;
        Vector<Element*> elements;
        PaintOrderFilter filter;
        // Both filters call State, which stores its result; the loop below then finds the states
        // of the listed elements already made.
        filter.skip = [this](Element& element) { return State(element).outside; };
        filter.children = [this](Element& parent) { return ChildrenInClip(parent); };
        CollectPaintOrder(document, elements, filter);
        paint.order.clear();
        for (Element* element : elements)
            paint.order.push_back({element, State(*element)});
        paint.order_change_count = ChangeCount();
        LetGoOfUnlisted(document, paint, elements);
        return paint.order;
    }

    /** An element that left the document's paint order (it scrolled out of view, or stopped
        showing) gives its geometry and decorator data back: a long list keeps paint state for what
        is in view only. It is made again when the element paints again. */
    static void LetGoOfUnlisted(ElementDocument& document, PaintState& paint, const Vector<Element*>& elements)
    {
        // The number is raised before it is used, so the first collection is 1 and a new state,
        // whose `listed_in` is 0, does not pass for listed. Documents share the counter, which
        // keeps their marks apart.
        static std::uint64_t collections = 0;
        const std::uint64_t collection = ++collections;
        for (Element* element : elements)
            GetPaintState(*element).listed_in = collection;
        // Observer pointers are needed here because an element of the previous order may have been
        // destroyed since. One that now belongs to another document is left alone, as that
        // document may have listed it.
        for (const ObserverPtr<Element>& entry : paint.painted) {
            Element* element = entry.get();
            if (!element || element == &document || element->GetOwnerDocument() != &document)
                continue;
            // Resetting the slot destroys the whole PaintState: its destructor hands the decorator
            // data back, and its Geometry members release what was compiled.
            UniquePtr<ModuleState>& slot = ElementAccess::Data(*element).Slot(ModuleId::kPaint);
            if (slot && static_cast<PaintState&>(*slot).listed_in != collection)
                slot.reset();
        }
        paint.painted.clear();
        for (Element* element : elements)
            paint.painted.push_back(element->GetObserverPtr());
    }

    // Works out the parent's state first, by recursion up to the root, and stores each result. The
    // returned reference stays valid while further states are added, since an unordered_map does
    // not move its elements when it grows.
    const NodeState& State(const Element& element)
    {
        if (const auto found = m_states.find(&element); found != m_states.end())
            return found->second;
        NodeState state;
        const Element* parent = element.GetParentNode();
        const NodeState* parent_state = parent ? &State(*parent) : nullptr;
        // An element with document data does not take over its parent's clip, so clipping starts
        // afresh at each document.
        if (parent_state && GetDocumentData(element) == nullptr)
            state.clip = parent_state->children_clip;
        state.position = PositionOf(element);
        // Composed from the root only where one is set.
        if ((parent_state && parent_state->transform) || HasOwnTransform(element))
            state.transform = GetAccumulatedTransform(element);
        // The reach is known in untransformed coordinates only, hence the test for no transform.
        // Text nodes are not tested on their own; they go with their parent's subtree.
        if (state.clip && !state.transform && !IsTextNode(element) && OutsideClip(element, state.position, *state.clip)) {
            state.outside = true;
            ++MutableStats().subtrees_culled;
        }
        // Children inherit the element's own clip unless it scrolls. The element itself is not cut
        // by its padding box, so its border can still be drawn.
        state.children_clip = state.clip;
        if (IsScrollContainer(element)) {
            const LayoutBox* box = FindLayoutBox(element);
            const Vector2f position = state.position + box->used.box.GetPosition(BoxArea::Padding);
            // A scissor is an axis-aligned rectangle, so a rotated container clips its children to
            // the bounding box of its padding area, not to the exact shape.
            const Rectanglef padding =
                TransformedBounds(Rectanglef::FromPositionSize(position, box->used.box.GetSize(BoxArea::Padding)),
                                  state.transform);
            // Nested containers can only narrow the clip: 0 to 100 met with 50 to 150 leaves 50 to
            // 100.
            state.children_clip = state.clip ? state.clip->Intersect(padding) : padding;
        }
        return m_states.emplace(&element, std::move(state)).first->second;
    }

    /** AbsoluteBorderPosition, summed onto its offset parent's (whose state comes first, as an
        ancestor's) in place of walking up to the root. */
    Vector2f PositionOf(const Element& element)
    {
        const LayoutBox* box = FindLayoutBox(element);
        if (!box || !box->has_box)
            return {};
        Vector2f position = box->used.offset;
        int levels = box->used.offset_parent_levels;
        if (levels <= 0)
            return position;
        const Element* offset_parent = &element;
        for (; levels > 0 && offset_parent; --levels)
            offset_parent = offset_parent->GetParentNode();
        if (!offset_parent)
            return position;
        // Content moves against the scroll, except for a box fixed in its parent. An offset of
        // (10, 200), a scroll of (0, 50) and a parent at (5, 5) give (15, 155).
        if (const LayoutBox* parent = FindLayoutBox(*offset_parent); parent && !box->used.Rare().fixed_in_parent)
            position -= parent->Scroll();
        return position + State(*offset_parent).position;
    }

    /** Of a long list, the children that may draw within their clip; the others lie outside it. */
    std::optional<ChildRange> ChildrenInClip(Element& parent)
    {
        const ElementData& data = ElementAccess::Data(parent);
        // No range means that every child is considered; short lists are not worth a search.
        if (std::size_t(data.num_dom_children) < kTrackedChildren || IsTextNode(parent))
            return std::nullopt;
        const NodeState& state = State(parent);
        const LayoutBox* box = FindLayoutBox(parent);
        if (!state.children_clip || state.transform || !box || !box->has_box)
            return std::nullopt;
        // Takes the clip from context coordinates into those of the scrolled content. With the
        // parent at 100 and scrolled by 300 the origin is -200, so a clip from 100 to 400 asks for
        // the band 300 to 600.
        const float origin = state.position.y - box->Scroll().y;
        std::optional<ChildRange> range =
            ChildrenInBand(parent, state.children_clip->Top() - origin, state.children_clip->Bottom() - origin);
        if (range)
            MutableStats().subtrees_culled += std::uint64_t(data.num_dom_children) - (range->end - range->begin);
        return range;
    }

    // Gathers the values the geometry depends on and compiles again only when they differ from the
    // stored ones. The position is not among them, as Draw passes it as a translation, so
    // scrolling or moving an element compiles nothing here. Opacity is multiplied into the
    // colours, so changing it does compile again where it alters them.
    void Prepare(Element& element)
    {
        PaintState& paint = GetPaintState(element);
        if (IsTextNode(element)) {
            PrepareText(element, paint);
            return;
        }
        const ComputedStyle& style = GetComputedStyle(element);
        const LayoutBox& layout = *FindLayoutBox(element);
        const float opacity = style.values.opacity();
        const Box& box = layout.used.box;
        BoxPaint wanted;
        wanted.border_box_size = box.GetSize(BoxArea::Border);
        for (std::size_t side = 0; side < 4; ++side) {
            wanted.border[side] = box.GetEdge(BoxArea::Border, BoxEdge(side));
            wanted.border_colour[side] = style.border_color[side].ToPremultiplied(opacity);
            // Percentages of a radius refer to the width of the border box on all four corners,
            // whatever its height.
            wanted.radius[side] = Resolve(style.border_radius[side], wanted.border_box_size.x);
        }
        wanted.background = style.background_color.ToPremultiplied(opacity);
        if (paint.box != wanted) {
            paint.box = wanted;
            Mesh background, border;
            GenerateBackground(wanted, background);
            GenerateBorder(wanted, border);
            paint.background = m_manager.MakeGeometry(std::move(background));
            paint.border = m_manager.MakeGeometry(std::move(border));
        }
        PrepareDecorators(element, paint, style, box);
    }

    // A text node is drawn with its parent's style. Lines are stored relative to the node's own
    // offset, so a fragment at 42 in a node at 30 is kept at 12 and stays equal when both move.
    void PrepareText(Element& text, PaintState& paint)
    {
        const Element* parent = text.GetParentNode();
        const ComputedStyle& style = GetComputedStyle(*parent);
        const LayoutBox& layout = *FindLayoutBox(text);
        TextPaint wanted;
        wanted.face = ResolveInlineMetrics(style).face;
        wanted.colour = style.values.color().ToPremultiplied(style.values.opacity());
        for (const LineFragment& fragment : layout.used.Rare().fragments) {
            if (!fragment.text.empty())
                wanted.lines.emplace_back(fragment.text, fragment.position.x - layout.used.offset.x,
                                          fragment.baseline - layout.used.offset.y);
        }
        if (paint.text == wanted)
            return;
        Vector<GlyphMesh> meshes;
        for (const auto& [line, x, baseline] : wanted.lines)
            GetFontEngine().GenerateString(wanted.face, line, {x, baseline}, wanted.colour, meshes);
        // Glyph geometry is kept with its atlas page, because Draw has to bind the texture of that
        // page for each piece.
        paint.glyphs.clear();
        for (GlyphMesh& mesh : meshes)
            paint.glyphs.emplace_back(mesh.page, m_manager.MakeGeometry(std::move(mesh.mesh)));
        paint.text = std::move(wanted);
    }

    void PrepareDecorators(Element& element, PaintState& paint, const ComputedStyle& style, const Box& box)
    {
        const Vector2f padding_size = box.GetSize(BoxArea::Padding);
        // The declarations are compared by pointer, not by content, and the size counts because
        // decorators generate their data for the padding box.
        if (paint.decorator_source == style.decorator && paint.decorated_size == padding_size)
            return;
        // This has to come before the assignment below, since it clears `decorator_source` as
        // well. Source and size are then recorded even when there is nothing to build, so an
        // undecorated element returns early next time.
        paint.ReleaseDecorators();
        paint.decorator_source = style.decorator;
        paint.decorated_size = padding_size;
        if (!style.decorator)
            return;
        ElementDocument* document = element.GetOwnerDocument();
        for (const DecoratorDeclaration& declaration : style.decorator->list) {
            if (!declaration.instancer || !document)
                continue;
            const DecoratorInstancerInterface instancer_interface(m_manager, *document->GetStyleSheet(),
                                                                  document->GetSourceURL());
            SharedPtr<Decorator> decorator =
                declaration.instancer->InstanceDecorator(declaration.type, declaration.properties, instancer_interface);
            if (!decorator)
                continue;
            // The data is generated while the local pointer still holds the decorator; the push
            // below moves it away.
            const DecoratorDataHandle data = decorator->GenerateElementData(&element, BoxArea::Padding);
            paint.decorators.push_back({std::move(decorator), data});
        }
    }

    void ApplyRenderState(const NodeState& state)
    {
        std::optional<Rectanglei> scissor;
        if (state.clip)
            scissor = ScissorOf(*state.clip);
        // Only differences from the last state sent reach the interface. Scissoring is switched on
        // once when the first clip appears, and later clips just replace the region until an
        // element without one switches it off.
        if (scissor != m_scissor) {
            if (scissor && !m_scissor)
                m_render->EnableScissorRegion(true);
            if (scissor)
                m_render->SetScissorRegion(*scissor);
            else
                m_render->EnableScissorRegion(false);
            m_scissor = scissor;
        }
        if (state.transform != m_transform) {
            m_render->SetTransform(state.transform ? &*state.transform : nullptr);
            m_transform = state.transform;
        }
    }

    // Draws from what Prepare left in the element's PaintState, so Prepare must have run for it in
    // this frame. The state is set first because all drawing below, OnRender included, happens
    // under it.
    void Draw(Element& element, const NodeState& state)
    {
        ++MutableStats().elements_painted;
        ApplyRenderState(state);
        PaintState& paint = GetPaintState(element);
        const Vector2f translation = PixelPosition(state.position);
        paint.background.Render(translation);
        paint.border.Render(translation);
        for (const auto& [page, geometry] : paint.glyphs)
            geometry.Render(translation, GetAtlasTexture(m_manager, page));
        for (const PaintState::DecoratorItem& item : paint.decorators)
            item.decorator->RenderElement(&element, item.data);
        if (!IsTextNode(element))
            ElementAccess::CallOnRender(element);
    }

    RenderManager& m_manager;
    RenderInterface* m_render;
    std::pmr::unordered_map<const Element*, NodeState> m_states{FrameMemory()};
    // These two mirror what the interface was last told. They start empty, which relies on the
    // interface having no scissor and no transform when the frame begins.
    std::optional<Rectanglei> m_scissor;
    std::optional<Matrix4f> m_transform;
};

} // namespace

bool PaintContext(Context& context)
{
    RenderManager& manager = context.GetRenderManager();
    // Checked before any painting, so the painter can use its interface pointer without testing
    // it.
    if (!GetRenderInterface(manager)) {
        Log::Message(Log::LT_ERROR, "Context '%s' has no render interface to draw with.", context.GetName().c_str());
        return false;
    }
    FramePainter(manager).Paint(GetDocumentsInZOrder(context));
    return true;
}

} // namespace Rml::Detail

namespace Rml {

bool Context::Render()
{
    // Taken first: a change made while painting (an element's OnRender) asks for the next frame.
    Detail::ContextAccess::Data(*this).rendered_change_count = Detail::ChangeCount();
    return Detail::PaintContext(*this);
}

// The count is not kept per context, so a change made in one context makes the others report that
// they need a frame too.
bool Context::NeedsRender() const
{
    return Detail::ContextAccess::Data(const_cast<Context&>(*this)).rendered_change_count != Detail::ChangeCount();
}

// Moving the count on also outdates the kept paint orders, so the next frame collects them again.
void Context::RequestRender()
{
    ++Detail::ChangeCount();
}

} // namespace Rml
