/*
 * Narrows a long child list to the slice that can touch a band of heights. Build records for each
 * child the greatest bottom up to it and the least top from it onwards, so both arrays are sorted
 * whatever order the children are placed in. ChildrenInBand rebuilds them when the layout serial
 * or the child count differs, then cuts the slice with two binary searches.
 */
#include "layout/ChildBands.h"
#include "layout/LayoutBox.h"
#include "style/ElementStyle.h"

#include "Rml/Transform.h"

#include <algorithm>
#include <limits>

namespace Rml::Detail {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
/** Paint snaps to whole pixels and culls with a pixel of slack: a band is widened by more. */
constexpr float kSlack = 2.f;

void Build(ChildBandIndex& index, const ElementData& data)
{
    const std::size_t count = std::size_t(data.num_dom_children);
    index.count = count;
    index.usable = true;
    index.bottom_so_far.resize(count);
    index.top_from.resize(count);
    // A list much shorter than it was keeps no room for its former length.
    if (index.bottom_so_far.capacity() > 2 * count) {
        index.bottom_so_far.shrink_to_fit();
        index.top_from.shrink_to_fit();
    }
    float lowest = -kInfinity;
    for (std::size_t i = 0; i < count; ++i) {
        const Element& child = *data.children[i];
        const LayoutBox* box = FindLayoutBox(child);
        float top = kInfinity, bottom = -kInfinity; // no box: draws nothing
        if (box && box->has_box) {
            if (!IsTextNode(child) && (box->used.offset_parent_levels != 1 || box->used.Rare().fixed_in_parent)) {
                // The arrays stay half filled here. That does no harm, as usable is checked before
                // they are read.
                index.usable = false;
                return;
            }
            // An infinite extent keeps the child in the range for every band.
            if (IsTextNode(child) || !box->used.reach || box->used.Rare().escaping || HasOwnTransform(child)) {
                top = -kInfinity;
                bottom = kInfinity;
            } else {
                top = box->used.offset.y + box->used.reach->Top();
                bottom = box->used.offset.y + box->used.reach->Bottom();
            }
        }
        index.top_from[i] = top;
        lowest = std::max(lowest, bottom);
        index.bottom_so_far[i] = lowest;
    }
    // A running minimum from the back: tops 0, 50, 20 become 0, 20, 20, the ascending order
    // upper_bound needs.
    for (std::size_t i = count; i-- > 1;)
        index.top_from[i - 1] = std::min(index.top_from[i - 1], index.top_from[i]);
}

} // namespace

std::optional<ChildRange> ChildrenInBand(Element& parent, float top, float bottom)
{
    const ElementData& data = ElementAccess::Data(parent);
    if (std::size_t(data.num_dom_children) < kTrackedChildren || (data.dirty & (kDirtyLayout | kDirtyLayoutDescendant)))
        return std::nullopt;
    LayoutBox& box = GetLayoutBox(parent);
    if (!box.has_box)
        return std::nullopt;
    UniquePtr<ChildBandIndex>& index = box.EditExtras().child_bands;
    if (!index)
        index = std::make_unique<ChildBandIndex>();
    if (index->serial != box.layout_serial || index->count != std::size_t(data.num_dom_children)) {
        index->serial = box.layout_serial;
        Build(*index, data);
    }
    if (!index->usable)
        return std::nullopt;
    // With children at 0-10, 10-20, 20-30 and 30-40, the band 15 to 18 searches for 13 and 20 and
    // yields [1, 3).
    const auto begin = std::lower_bound(index->bottom_so_far.begin(), index->bottom_so_far.end(), top - kSlack);
    const auto end = std::upper_bound(index->top_from.begin(), index->top_from.end(), bottom + kSlack);
    ChildRange range;
    range.begin = std::size_t(begin - index->bottom_so_far.begin());
    // Trailing children without a box can put begin past end; the range is then empty, not
    // reversed.
    range.end = std::max(range.begin, std::size_t(end - index->top_from.begin()));
    return range;
}

} // namespace Rml::Detail
