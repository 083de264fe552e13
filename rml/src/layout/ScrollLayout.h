#pragma once

#include "Rml/Types.h"

// Scroll state kept between layouts: scrollbar elements, thumbs and clamped offsets.

namespace Rml::Detail {

/** Gives a scroll container its non-DOM scrollbars (both orientations) if it has none. */
void MakeScrollbars(Element& container);
/** Sizes and places the thumbs of a container's bars for its current scroll offset. */
void FormatSliders(Element& container);
/** Clamps the scroll offset to the committed scroll range; true when it moved. */
bool ClampScroll(Element& element);

} // namespace Rml::Detail
