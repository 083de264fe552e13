#pragma once

#include "Rml/Types.h"

#include <cstddef>
#include <optional>

// Which children of an element with many children can draw, or be hit, within a band of heights:
// found by two binary searches over what each child draws (its reach, UsedValues::reach), so a
// long list costs paint and hit testing what lies in view, not what it holds.

namespace Rml::Detail {

/** The DOM children [begin, end) of an element. */
struct ChildRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

/** The DOM children of `parent` that may draw within [top, bottom] (heights relative to the
    parent's border box, before its scroll offset: where its children are laid out), a pixel of
    slack included; children outside the range draw nothing there (nor do their descendants).
    Nothing for an element with few children, or whose children's layout is not known exactly
    (layout pending, children placed against another box, transformed children). Kept per element
    until its layout is worked out again. */
std::optional<ChildRange> ChildrenInBand(Element& parent, float top, float bottom);

} // namespace Rml::Detail
