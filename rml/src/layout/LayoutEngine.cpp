#include "dom/ContextData.h"
#include "layout/FormattingContext.h"
#include "layout/LayoutEngine.h"
#include "layout/PartialLayout.h"
#include "layout/ScrollLayout.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/Debug.h"
#include "Rml/ElementDocument.h"

// The layout step of Context::Update and what follows it: each document whose layout is dirty (or
// whose context changed size) is laid out whole from its body at the context's size, committed,
// and its elements hear OnResize and OnLayout; then `resize` goes to the documents whose context
// size changed, and what those handlers dirtied is styled and laid out again, twice at most.

namespace Rml::Detail {

namespace {

constexpr std::uint32_t kLayoutFlags = kDirtyLayout | kDirtyLayoutDescendant | kDirtyOwnLayoutStyle;
/** Style and layout run again after the post-layout events so many times at most per update. */
constexpr int kMaxRepeats = 2;

struct LayoutContextState final : ContextModuleState {
    /** Documents laid out at a new context size, owed a `resize`. */
    Vector<ObserverPtr<Element>> pending_resize;
    /** Scroll containers whose offset layout clamped, owed a `scroll`. */
    Vector<ObserverPtr<Element>> pending_scroll;
};

void ClearLayoutFlags(Element& element)
{
    std::uint32_t& dirty = ElementAccess::Data(element).dirty;
    const bool descendants = (dirty & kDirtyLayoutDescendant) != 0;
    dirty &= ~kLayoutFlags;
    if (descendants) {
        Vector<Element*> children;
        CollectDirtyChildren(element, kLayoutFlags, children);
        for (Element* child : children)
            ClearLayoutFlags(*child);
        PruneDirtyChildren(element);
    }
}

/** Lays the document's dirty boxes out alone where that gives its whole layout (PartialLayout.h),
    committing into `laid_out`; false (nothing changed) when the document must be laid out whole. */
bool LayoutPartly(ElementDocument& document, LayoutState::LaidOutList& laid_out, Vector<Element*>& need_scrollbars)
{
    if (!LayoutCacheEnabled())
        return false;
    Vector<Element*> roots, path;
    if (!CollectPartialLayout(document, roots, path))
        return false;
    LayoutState state;
    for (Element* root : roots) {
        if (!LayoutAlone(state, *root))
            return false;
    }
    need_scrollbars = state.ScrollbarRequests();
    state.Commit(laid_out);
    for (Element* root : roots)
        ClearLayoutFlags(*root);
    // Each holds dirty descendants only, all of them laid out now (deepest last, so listed last).
    for (auto element = path.rbegin(); element != path.rend(); ++element) {
        ElementAccess::Data(**element).dirty &= ~kDirtyLayoutDescendant;
        PruneDirtyChildren(**element);
    }
    return true;
}

void LayoutDocument(ElementDocument& document, Vector2i dimensions, LayoutState& state)
{
    if (GetComputedStyle(document).values.display() == Style::Display::None) {
        state.SetNoBox(document);
        return;
    }
    LayoutBlockLevelBox(state, document, {float(dimensions.x), float(dimensions.y)});
    UsedValues& used = state.Get(document);
    used.offset = {used.box.GetEdge(BoxArea::Margin, BoxEdge::Left), used.box.GetEdge(BoxArea::Margin, BoxEdge::Top)};
    used.offset_parent_levels = 0;
}

bool NeedsStyleOrLayout(Context& context)
{
    const Vector2i dimensions = ContextAccess::Data(context).dimensions;
    for (ElementDocument* document : GetDocuments(context)) {
        if (GetDocumentData(*document)->closing)
            continue;
        const LayoutBox* box = FindLayoutBox(*document);
        const std::uint32_t dirty = ElementAccess::Data(*document).dirty;
        if ((dirty & (kDirtyStyleFlags | kDirtyDescendant | kLayoutFlags)) || !box || !box->extras
            || box->extras->laid_out_at != dimensions)
            return true;
    }
    return false;
}

void DispatchScrolls(Context& context)
{
    const Vector<ObserverPtr<Element>> elements =
        std::move(GetContextModuleState<LayoutContextState>(context, ModuleId::kLayout).pending_scroll);
    for (const ObserverPtr<Element>& element : elements) {
        if (Element* alive = element.get())
            alive->DispatchEvent(EventId::Scroll, Dictionary());
    }
}

void DispatchResizes(Context& context)
{
    const Vector<ObserverPtr<Element>> documents =
        std::move(GetContextModuleState<LayoutContextState>(context, ModuleId::kLayout).pending_resize);
    for (const ObserverPtr<Element>& document : documents) {
        Element* alive = document.get();
        if (alive && !GetDocumentData(*alive)->closing)
            alive->DispatchEvent(EventId::Resize, Dictionary());
    }
}

} // namespace

void UpdateLayout(Context& context)
{
    const Vector2i dimensions = ContextAccess::Data(context).dimensions;
    LayoutState::LaidOutList laid_out;
    for (ElementDocument* document : GetDocuments(context)) {
        if (GetDocumentData(*document)->closing)
            continue;
        std::optional<Vector2i>& laid_out_at = GetLayoutBox(*document).EditExtras().laid_out_at;
        const bool resized = laid_out_at && *laid_out_at != dimensions;
        if (laid_out_at && !resized && !(ElementAccess::Data(*document).dirty & kLayoutFlags))
            continue;
        // Scrollbars are made after the pass; styled, they count in the repeat of this update.
        Vector<Element*> need_scrollbars;
        const std::size_t first = laid_out.size();
        if (resized || !laid_out_at || !LayoutPartly(*document, laid_out, need_scrollbars)) {
            LayoutState state;
            LayoutDocument(*document, dimensions, state);
            ClearLayoutFlags(*document);
            need_scrollbars = state.ScrollbarRequests();
            state.Commit(laid_out);
        }
        for (std::size_t i = first; i < laid_out.size(); ++i) {
            const LayoutState::LaidOut& element = laid_out[i];
            if (Element* alive = element.element.get(); alive && FindLayoutBox(*alive)->used.Rare().scroll_size) {
                if (ClampScroll(*alive))
                    GetContextModuleState<LayoutContextState>(context, ModuleId::kLayout).pending_scroll.push_back(element.element);
                FormatSliders(*alive);
            }
        }
        for (Element* container : need_scrollbars)
            MakeScrollbars(*container);
        laid_out_at = dimensions;
        if (resized)
            GetContextModuleState<LayoutContextState>(context, ModuleId::kLayout).pending_resize.push_back(document->GetObserverPtr());
    }
    // The hooks run once every document is committed; what they dirty is laid out in a repeat.
    laid_out.ForEach([](const LayoutState::LaidOut& element) {
        if (Element* alive = element.element.get(); alive && element.resized)
            ElementAccess::CallOnResize(*alive);
        if (Element* alive = element.element.get())
            ElementAccess::CallOnLayout(*alive);
    });
}

void PostLayout(Context& context)
{
    for (int round = 0;; ++round) {
        DispatchScrolls(context);
        DispatchResizes(context);
        if (round == kMaxRepeats || !NeedsStyleOrLayout(context))
            break;
        UpdateStyle(context);
        UpdateLayout(context);
    }
}

} // namespace Rml::Detail

namespace Rml {

Vector2f Element::GetAbsoluteOffset(BoxArea area)
{
    return Detail::AbsoluteBorderPosition(*this) + GetBox().GetPosition(area);
}

const Box& Element::GetBox()
{
    static const Box empty;
    const Detail::LayoutBox* box = Detail::FindLayoutBox(*this);
    return box && box->has_box ? box->used.box : empty;
}

float Element::GetClientLeft()
{
    return GetBox().GetEdge(BoxArea::Border, BoxEdge::Left);
}

float Element::GetClientTop()
{
    return GetBox().GetEdge(BoxArea::Border, BoxEdge::Top);
}

namespace {

/** The padding box less the scrollbars. */
Vector2f ClientSize(Element& element)
{
    const Detail::LayoutBox* box = Detail::FindLayoutBox(element);
    if (!box || !box->has_box)
        return {};
    return box->used.box.GetSize(BoxArea::Padding) - box->used.Rare().scrollbars;
}

} // namespace

float Element::GetClientWidth()
{
    return ClientSize(*this).x;
}

float Element::GetClientHeight()
{
    return ClientSize(*this).y;
}

void Element::DirtyLayout()
{
    Detail::MarkDirty(*this, Detail::kDirtyLayout);
}

bool Element::IsVisible(bool include_ancestors) const
{
    for (const Element* element = this; element; element = element->GetParentNode()) {
        const ComputedValues& values = Detail::GetComputedStyle(*element).values;
        if (values.display() == Style::Display::None || values.visibility() != Style::Visibility::Visible)
            return false;
        if (!include_ancestors)
            break;
    }
    return true;
}

} // namespace Rml
