/*
 * Settles which scrollbars a container shows, lays out the bars and keeps the scroll offset and
 * thumbs in step with them. During layout, LayoutScrollContent or LayoutReplacedScroll writes the
 * bars shown, the room they take and the scroll size into the LayoutState, and LayoutScrollbars
 * reads these to give the bar elements their boxes. FormatSliders and ClampScroll work on the
 * committed LayoutBox instead, so a change of scroll offset needs no new layout. The Element and
 * ElementScroll methods at the end change the offset, the overflow rectangle or the bar overrides
 * in the box's extras, which the next layout reads.
 */
#include "core/Globals.h"
#include "layout/FormattingContext.h"
#include "layout/ScrollLayout.h"
#include "style/ElementStyle.h"

#include "Rml/Element.h"
#include "Rml/ElementScroll.h"
#include "Rml/Factory.h"

#include <algorithm>
#include <cmath>

// Scroll containers (overflow other than visible): the content is laid out in the padding box less
// the scrollbars; `scroll` always has its bar, `auto` gains one when the content exceeds the client
// size by more than half a pixel (laid out again with it). The bars are non-DOM children
// scrollbarvertical/scrollbarhorizontal > slidertrack > sliderbar, made on first need and styled by
// RCSS: a bar is as thick as its border box (0 unstyled), its thumb proportional to the visible part
// (its min-width or min-height a floor) and placed by the scroll offset.

namespace Rml::Detail {

// Empty, but defined ahead of the ElementScroll constructor, whose make_unique needs the complete
// type.
struct ElementScrollData {};

namespace {

constexpr float kOverflowTolerance = 0.5f;
// Indexed by orientation, as are the pairs of bar flags below: 0 is the vertical bar, which takes
// width (x), and 1 the horizontal bar, which takes height (y).
constexpr const char* kBarTags[2] = {"scrollbarvertical", "scrollbarhorizontal"};

// Searches only behind the DOM children, so an element of the same tag written in the document is
// not taken for the container's bar. Null until MakeScrollbars has run.
Element* FindBar(const Element& container, int orientation)
{
    const ElementData& data = ElementAccess::Data(container);
    for (std::size_t i = std::size_t(data.num_dom_children); i < data.children.size(); ++i) {
        if (data.children[i]->GetTagName() == kBarTags[orientation])
            return data.children[i].get();
    }
    return nullptr;
}

/** A bar's thickness: its border box across (its specified width or height with its edges). */
float Thickness(const Element& bar, int orientation)
{
    const ComputedStyle& style = GetComputedStyle(bar);
    // Resolved against 0 rather than the container's width, so a bar's thickness does not depend
    // on the size of the box it takes room from.
    const ResolvedEdges edges = ResolveEdges(style, 0.f);
    // Margins count as well: a content width of 10 with 1 of padding on both sides and a left
    // margin of 2 takes 14. A size that gives no value counts as 0, leaving the edges alone.
    if (orientation == ElementScroll::VERTICAL)
        return ContentWidth(style, std::nullopt, edges).value_or(0.f) + edges.InnerWidth() + edges.MarginWidth();
    return ContentHeight(style, std::nullopt, edges).value_or(0.f) + edges.InnerHeight() + edges.MarginHeight();
}

Style::Overflow OverflowOf(const Element& element, int orientation)
{
    const ComputedValues& values = GetComputedStyle(element).values;
    return orientation == ElementScroll::VERTICAL ? values.overflow_y() : values.overflow_x();
}

/** Lays out a box at a given border-box size (margins count as 0). */
void LayoutAtSize(LayoutState& state, Element& element, Vector2f border_size, Vector2f offset)
{
    const ResolvedEdges edges = ResolveEdges(GetComputedStyle(element), border_size.x);
    // The forced content size is the border box less padding and border: 12 x 200 with a border of
    // 1 all round gives 10 x 198. Edges wider than the box leave 0, not a negative size.
    LayoutBlockLevelBox(state, element,
                        {border_size.x, border_size.y, std::max(0.f, border_size.x - edges.InnerWidth()),
                         std::max(0.f, border_size.y - edges.InnerHeight())});
    UsedValues& used = state.Get(element);
    // Set after the layout, replacing the edges it left, so that the box has no margins and
    // `offset` alone places it.
    SetEdges(used.box, [&] {
        ResolvedEdges without_margins = edges;
        without_margins.margin = {};
        return without_margins;
    }());
    used.offset = offset;
    // The offset is measured from the direct parent: the container for a bar, the bar for its
    // track, the track for its thumb.
    used.offset_parent_levels = 1;
    used.EditRare().fixed_in_parent = true;
}

Element* FirstChild(Element& element)
{
    return element.GetNumChildren() > 0 ? element.GetChild(0) : nullptr;
}

/** The thumb's length and position along a track of `track` for the container's scroll state. */
std::pair<float, float> Thumb(const LayoutBox& box, int orientation, float track, float min_length)
{
    const bool vertical = orientation == ElementScroll::VERTICAL;
    const Vector2f client = box.used.box.GetSize(BoxArea::Padding) - box.used.Rare().scrollbars;
    const Vector2f scroll = box.used.Rare().scroll_size.value_or(client);
    const float visible = vertical ? client.y : client.x;
    // Never below the visible part, so the thumb cannot outgrow its track and the range below
    // cannot be negative.
    const float total = std::max(visible, vertical ? scroll.y : scroll.x);
    // With a track of 200, 100 visible and 400 in total, the thumb is 50 long.
    float length = total > 0.f ? track * visible / total : track;
    // The floor is applied first and the track's length last, so a minimum of 300 on a track of
    // 200 gives 200.
    length = std::min(track, std::max(length, min_length));
    // The thumb covers the track left over as the content covers its range: track 200, thumb 50,
    // offset 150 of 300 puts it at 75. With nothing to scroll it stays at 0, which also avoids
    // dividing by zero.
    const float range = total - visible;
    const float offset = vertical ? box.Scroll().y : box.Scroll().x;
    return {length, range > 0.f ? (track - length) * offset / range : 0.f};
}

} // namespace

// Lays out the content with a guess at the bars, compares what it takes with the client size and
// repeats with corrected bars until they agree or the attempts run out. The returned height is
// that of the whole content box, the horizontal bar's room included.
ContentLayout LayoutScrollContent(LayoutState& state, Element& container, Vector2f origin, float content_width,
                                  std::optional<float> content_height, float min_height, float max_height)
{
    LayoutBox& box = GetLayoutBox(container);
    // Stands in for a box without extras, so that reading the overrides does not create any.
    static const std::array<std::optional<bool>, 2> none;
    const std::array<std::optional<bool>, 2>& own = box.extras ? box.extras->own_bars : none;
    Vector2f thickness;
    std::array<bool, 2> bars{};
    std::array<bool, 2> automatic{};
    for (int o = 0; o < 2; ++o) {
        const std::size_t i = std::size_t(o);
        const Style::Overflow overflow = OverflowOf(container, o);
        const Element* bar = FindBar(container, o);
        // The bar is not looked up again in this call, so one still missing takes no room in this
        // layout even when its axis shows it.
        if (!bar && (overflow == Style::Overflow::Auto || overflow == Style::Overflow::Scroll))
            state.RequestScrollbars(container);
        (o == 0 ? thickness.x : thickness.y) = bar ? Thickness(*bar, o) : 0.f;
        // A bar switched on or off through ElementScroll is fixed: only `auto` axes without such
        // an override are revised in the loop below.
        automatic[i] = !own[i] && overflow == Style::Overflow::Auto;
        // `auto` starts from the bars of the last layout, so an unchanged box is laid out once.
        bars[i] = own[i] ? *own[i] : automatic[i] ? box.has_box && box.used.Rare().bars[i] : overflow == Style::Overflow::Scroll;
    }
    const ComputedStyle& style = GetComputedStyle(container);
    const ResolvedEdges edges = ResolveEdges(style, state.Get(container).constraints.containing_width);
    const Vector2f padding(edges.padding[kLeft] + edges.padding[kRight], edges.padding[kTop] + edges.padding[kBottom]);

    ContentLayout laid_out;
    Vector2f extent, client;
    std::array<bool, 2> dropped{};
    // One bar can call for the other. Take bars 12 thick, a 200 x 100 box without padding, and
    // content 195 wide and 120 high: the first attempt adds the vertical bar, the second finds 195
    // wider than the 188 left and adds the horizontal one, and the third changes nothing and ends
    // the loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const Vector2f taken(bars[0] ? thickness.x : 0.f, bars[1] ? thickness.y : 0.f);
        laid_out = LayoutBlockContainerContent(state, container, origin, std::max(0.f, content_width - taken.x),
                                               content_height ? std::optional<float>(std::max(0.f, *content_height - taken.y))
                                                              : std::nullopt);
        // Kept apart because laid_out.height is about to become the height of the content box,
        // while the overflow check needs what the lines take.
        const float lines_height = laid_out.height;
        // Without a given height the horizontal bar adds to the content's: 80 of lines and a bar
        // of 12 make 92, before the limits. std::clamp needs ordered bounds, hence the inner max,
        // which lets the minimum win over a smaller maximum.
        const float height = content_height ? *content_height
                                            : std::clamp(laid_out.height + taken.y, min_height, std::max(min_height, max_height));
        laid_out.height = height;
        client = Vector2f(content_width, height) + padding - taken;
        // Absolute boxes the container holds count in its overflow: they are laid out now, in
        // the room the bars leave.
        if (style.position != Style::Position::Static) {
            // LayoutAbsolutes reads the container's box and scrollbar room from the state, so both
            // must be written before the call, and again on each attempt as they change.
            UsedValues& used = state.Get(container);
            used.box.SetContent({content_width, height});
            SetEdges(used.box, edges);
            used.EditRare().scrollbars = taken;
            LayoutAbsolutes(state, container);
        }
        // What the children take, and at least the height of the line boxes.
        extent = ChildrenExtent(state, container) - Vector2f(edges.border[kLeft], edges.border[kTop]);
        // The extent is measured from the padding box's corner, as is the client size, so the
        // lines start below the top padding.
        extent.y = std::max(extent.y, edges.padding[kTop] + lines_height);
        bool changed = false;
        for (std::size_t i = 0; i < 2; ++i) {
            if (!automatic[i])
                continue;
            // The vertical bar depends on the height and the horizontal one on the width. With a
            // client height of 100, content of 100.4 gets no bar and content of 100.6 does.
            const bool overflows = i == 0 ? extent.y > client.y + kOverflowTolerance : extent.x > client.x + kOverflowTolerance;
            if (overflows && !bars[i]) {
                bars[i] = true;
                changed = true;
            } else if (!overflows && bars[i] && !dropped[i]) {
                // Without the bar the content has more room: try it once.
                bars[i] = false;
                // A bar is taken away once at most. Otherwise content that fits without the bar's
                // room but overflows with it, or the reverse, could switch it back and forth.
                dropped[i] = true;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    RareUsedValues& used = state.Get(container).EditRare();
    used.scrollbars = {bars[0] ? thickness.x : 0.f, bars[1] ? thickness.y : 0.f};
    used.bars = bars;
    // A rectangle set through SetScrollableOverflowRectangle replaces the measured extent here
    // only; the choice of `auto` bars above went by the extent.
    const Vector2f scroll_size = box.extras && box.extras->overflow_rectangle ? *box.extras->overflow_rectangle : extent;
    used.scroll_size = Vector2f(std::max(client.x, scroll_size.x), std::max(client.y, scroll_size.y));
    return laid_out;
}

// For a container whose content is not measured here: `auto` axes keep the bars of the last
// layout, and the scroll size comes from the overflow rectangle, or is the client size without
// one. The state must already hold the container's box, since the client size is taken from it.
void LayoutReplacedScroll(LayoutState& state, Element& container)
{
    LayoutBox& box = GetLayoutBox(container);
    const LayoutBoxExtras& extras = box.EditExtras();
    UsedValues& used = state.Get(container);
    std::array<bool, 2> bars{};
    Vector2f thickness;
    for (int o = 0; o < 2; ++o) {
        const std::size_t i = std::size_t(o);
        const Style::Overflow overflow = OverflowOf(container, o);
        const Element* bar = FindBar(container, o);
        if (!bar && (extras.own_bars[i].value_or(false) || overflow == Style::Overflow::Scroll))
            state.RequestScrollbars(container);
        bars[i] = extras.own_bars[i] ? *extras.own_bars[i]
                  : overflow == Style::Overflow::Auto ? box.has_box && box.used.Rare().bars[i]
                                                       : overflow == Style::Overflow::Scroll;
        // Only a bar that is both shown and present takes room.
        if (bars[i] && bar)
            (o == 0 ? thickness.x : thickness.y) = Thickness(*bar, o);
    }
    RareUsedValues& rare = used.EditRare();
    rare.bars = bars;
    rare.scrollbars = thickness;
    const Vector2f client = used.box.GetSize(BoxArea::Padding) - thickness;
    const Vector2f scroll_size = extras.overflow_rectangle.value_or(client);
    rare.scroll_size = Vector2f(std::max(client.x, scroll_size.x), std::max(client.y, scroll_size.y));
}

// Needs the container's final box, bar flags and bar thicknesses in the state, so it comes after
// the content's layout.
void LayoutScrollbars(LayoutState& state, Element& container)
{
    const UsedValues& used = state.Get(container);
    const RareUsedValues& rare = used.Rare();
    const Box& box = used.box;
    const Vector2f padding_size = box.GetSize(BoxArea::Padding);
    const Vector2f padding_origin = box.GetPosition(BoxArea::Padding);
    for (int o = 0; o < 2; ++o) {
        Element* bar = FindBar(container, o);
        if (!bar)
            continue;
        // A bar that is not shown must lose its box, or its element would keep the one of an
        // earlier layout.
        if (!rare.bars[std::size_t(o)]) {
            state.SetNoBox(*bar);
            continue;
        }
        const bool vertical = o == ElementScroll::VERTICAL;
        // Each bar stops short of the other, leaving the corner free: in a 200 x 100 padding box
        // with bars 12 wide and 10 high, the vertical one is 12 x 90 at x 188 and the horizontal
        // one 188 x 10 at y 90.
        const Vector2f size = vertical ? Vector2f(rare.scrollbars.x, padding_size.y - rare.scrollbars.y)
                                       : Vector2f(padding_size.x - rare.scrollbars.x, rare.scrollbars.y);
        const Vector2f offset = vertical ? padding_origin + Vector2f(padding_size.x - size.x, 0.f)
                                         : padding_origin + Vector2f(0.f, padding_size.y - size.y);
        LayoutAtSize(state, *bar, size, offset);
        // The track fills the bar's content box; the thumb is placed after commit.
        if (Element* track = FirstChild(*bar)) {
            const Box& bar_box = state.Get(*bar).box;
            LayoutAtSize(state, *track, bar_box.GetSize(BoxArea::Content), bar_box.GetPosition(BoxArea::Content));
            if (Element* thumb = FirstChild(*track)) {
                const Vector2f track_size = state.Get(*track).box.GetSize(BoxArea::Content);
                // Given the whole track for now. FormatSliders later changes only its length and
                // position along the track, so its size across comes from here.
                LayoutAtSize(state, *thumb, track_size, state.Get(*track).box.GetPosition(BoxArea::Content));
            }
        }
    }
}

// Makes both bars whichever is needed, as the layout hides the other. Bars already there are kept,
// so calling it again adds nothing.
void MakeScrollbars(Element& container)
{
    for (int o = 0; o < 2; ++o) {
        if (FindBar(container, o))
            continue;
        ElementPtr bar = Factory::InstanceElement(&container, kBarTags[o], XMLAttributes());
        ElementPtr track = Factory::InstanceElement(bar.get(), "slidertrack", XMLAttributes());
        track->AppendChild(Factory::InstanceElement(track.get(), "sliderbar", XMLAttributes()));
        bar->AppendChild(std::move(track));
        // Passing false appends the bar as a non-DOM child, which is where FindBar looks.
        container.AppendChild(std::move(bar), false);
    }
}

// Edits the committed boxes in place. Containers or bars without a box are passed over, so it may
// be called at any time, and it must be called again after the offset, the scroll size or the
// boxes change.
void FormatSliders(Element& container)
{
    const LayoutBox* box = FindLayoutBox(container);
    if (!box || !box->has_box)
        return;
    for (int o = 0; o < 2; ++o) {
        Element* bar = FindBar(container, o);
        Element* track = bar ? FirstChild(*bar) : nullptr;
        Element* thumb = track ? FirstChild(*track) : nullptr;
        LayoutBox* thumb_box = thumb ? &GetLayoutBox(*thumb) : nullptr;
        const LayoutBox* track_box = track ? FindLayoutBox(*track) : nullptr;
        if (!thumb_box || !thumb_box->has_box || !track_box)
            continue;
        const bool vertical = o == ElementScroll::VERTICAL;
        const ComputedStyle& style = GetComputedStyle(*thumb);
        const ResolvedEdges edges = ResolveEdges(style, 0.f);
        const Vector2f track_size = track_box->used.box.GetSize(BoxArea::Content);
        const SizeLimits limits = vertical ? HeightLimits(style, track_size.y, edges) : WidthLimits(style, track_size.x, edges);
        const float inner = vertical ? edges.InnerHeight() : edges.InnerWidth();
        // The style's minimum is a content size while the thumb's length is that of its border
        // box, so padding and border are added to it here and taken off again below: a length of
        // 50 with a border of 1 at both ends leaves a content length of 48.
        const auto [length, position] = Thumb(*box, o, vertical ? track_size.y : track_size.x, limits.min + inner);
        Vector2f content = thumb_box->used.box.GetSize(BoxArea::Content);
        (vertical ? content.y : content.x) = std::max(0.f, length - inner);
        thumb_box->used.box.SetContent(content);
        const Vector2f origin = track_box->used.box.GetPosition(BoxArea::Content);
        thumb_box->used.offset = origin + (vertical ? Vector2f(0.f, position) : Vector2f(position, 0.f));
    }
}

// Only corrects the stored offset. Placing the thumbs and sending the `scroll` event are left to
// the caller.
bool ClampScroll(Element& element)
{
    LayoutBox& box = GetLayoutBox(element);
    // Without a box or a scroll size there is no range, so the offset goes back to zero.
    if (!box.has_box || !box.used.Rare().scroll_size) {
        const bool moved = box.Scroll() != Vector2f();
        if (moved)
            box.extras->scroll = {};
        return moved;
    }
    const Vector2f client = box.used.box.GetSize(BoxArea::Padding) - box.used.Rare().scrollbars;
    // The offset runs from 0 to what the client size leaves out: content 400 high in a client
    // height of 100 scrolls up to 300.
    const Vector2f range(std::max(0.f, box.used.Rare().scroll_size->x - client.x), std::max(0.f, box.used.Rare().scroll_size->y - client.y));
    const Vector2f scroll = box.Scroll();
    const Vector2f clamped(std::clamp(scroll.x, 0.f, range.x), std::clamp(scroll.y, 0.f, range.y));
    if (clamped == scroll)
        return false;
    box.EditExtras().scroll = clamped;
    return true;
}

} // namespace Rml::Detail

namespace Rml {

namespace {

/** Moves the element's scroll offset on one axis (clamped); one `scroll` when it changed. */
void ScrollTo(Element& element, float value, bool vertical)
{
    Detail::LayoutBox& box = Detail::GetLayoutBox(element);
    const Vector2f before = box.Scroll();
    // The raw value is stored first and clamped in place afterwards. A NaN would pass through the
    // clamp unchanged, so values that are not finite become 0.
    Vector2f& scroll = box.EditExtras().scroll;
    (vertical ? scroll.y : scroll.x) = std::isfinite(value) ? value : 0.f;
    Detail::ClampScroll(element);
    // Compared with the offset from before the call rather than by ClampScroll's result: asking
    // for 500 when already at the limit of 300 is clamped, yet nothing moved and no event is due.
    if (box.Scroll() == before)
        return;
    // The thumbs are moved before the event, so listeners find them at the new offset. Only
    // painting is marked dirty.
    Detail::FormatSliders(element);
    Detail::MarkDirty(element, Detail::kDirtyPaint);
    element.DispatchEvent(EventId::Scroll, Dictionary());
}

Vector2f ScrollSize(Element& element)
{
    const Detail::LayoutBox* box = Detail::FindLayoutBox(element);
    if (!box || !box->has_box)
        return {};
    // Set for boxes laid out as scroll containers; other boxes report their padding box.
    if (box->used.Rare().scroll_size)
        return *box->used.Rare().scroll_size;
    return element.GetBox().GetSize(BoxArea::Padding);
}

} // namespace

float Element::GetScrollLeft()
{
    const Detail::LayoutBox* box = Detail::FindLayoutBox(*this);
    return box ? box->Scroll().x : 0.f;
}

float Element::GetScrollTop()
{
    const Detail::LayoutBox* box = Detail::FindLayoutBox(*this);
    return box ? box->Scroll().y : 0.f;
}

void Element::SetScrollLeft(float scroll_left)
{
    ScrollTo(*this, scroll_left, false);
}

void Element::SetScrollTop(float scroll_top)
{
    ScrollTo(*this, scroll_top, true);
}

float Element::GetScrollWidth()
{
    return ScrollSize(*this).x;
}

float Element::GetScrollHeight()
{
    return ScrollSize(*this).y;
}

// Created on the first call and owned by the box's extras, so callers must not delete it. The
// const_casts are needed because this const method may have to create both.
ElementScroll* Element::GetElementScroll() const
{
    Detail::LayoutBoxExtras& extras = Detail::GetLayoutBox(const_cast<Element&>(*this)).EditExtras();
    if (!extras.element_scroll)
        extras.element_scroll = std::make_unique<ElementScroll>(const_cast<Element*>(this));
    return extras.element_scroll.get();
}

void Element::SetScrollableOverflowRectangle(Vector2f scrollable_overflow_rectangle, bool clamp_scroll_offset)
{
    Detail::LayoutBox& box = Detail::GetLayoutBox(*this);
    std::optional<Vector2f>& overflow_rectangle = box.EditExtras().overflow_rectangle;
    // An unchanged rectangle returns before the clamp too, whatever `clamp_scroll_offset` says.
    if (overflow_rectangle == scrollable_overflow_rectangle)
        return;
    overflow_rectangle = scrollable_overflow_rectangle;
    // A box already laid out as a scroll container gets its new scroll size at once, by the same
    // rule as in layout; otherwise the next layout picks the rectangle up.
    if (box.used.Rare().scroll_size) {
        const Vector2f client = box.used.box.GetSize(BoxArea::Padding) - box.used.Rare().scrollbars;
        box.used.EditRare().scroll_size = Vector2f(std::max(client.x, scrollable_overflow_rectangle.x),
                                        std::max(client.y, scrollable_overflow_rectangle.y));
    }
    // With a client height of 100, a rectangle shrunk from 400 to 250 lowers the range to 150, so
    // an offset of 200 becomes 150 and one event is sent. Without the flag the offset stays, even
    // beyond the new range.
    if (clamp_scroll_offset && Detail::ClampScroll(*this))
        DispatchEvent(EventId::Scroll, Dictionary());
    Detail::FormatSliders(*this);
}

ElementScroll::ElementScroll(Element* element) : m_element(element), m_data(std::make_unique<Detail::ElementScrollData>()) {}

ElementScroll::~ElementScroll() = default;

// The override beats the style, so the bar shows even where overflow would give none.
void ElementScroll::EnableScrollbar(Orientation orientation, float /*element_width*/)
{
    std::optional<bool>& enabled = Detail::GetLayoutBox(*m_element).EditExtras().own_bars[std::size_t(orientation)];
    // The override has three states, and unset leaves the choice to the style. Only a repeated
    // call returns here, sparing the container another layout.
    if (enabled == true)
        return;
    enabled = true;
    Detail::MakeScrollbars(*m_element);
    m_element->DirtyLayout();
}

// Hides the bar even under overflow `scroll`. Its elements stay in the container, and the next
// LayoutScrollbars takes their boxes away.
void ElementScroll::DisableScrollbar(Orientation orientation)
{
    std::optional<bool>& enabled = Detail::GetLayoutBox(*m_element).EditExtras().own_bars[std::size_t(orientation)];
    if (enabled == false)
        return;
    enabled = false;
    m_element->DirtyLayout();
}

void ElementScroll::FormatScrollbars()
{
    Detail::FormatSliders(*m_element);
}

// The room the bar takes across in the last committed layout: a width for the vertical bar, a
// height for the horizontal one, and 0 when it is not shown.
float ElementScroll::GetScrollbarSize(Orientation orientation)
{
    const Detail::LayoutBox* box = Detail::FindLayoutBox(*m_element);
    if (!box || !box->has_box)
        return 0.f;
    return orientation == VERTICAL ? box->used.Rare().scrollbars.x : box->used.Rare().scrollbars.y;
}

} // namespace Rml
