#pragma once

#include "Rml/Types.h"

namespace Rml {

namespace Detail {
struct ElementScrollData;
}

/** The scrollbars of one element. Elements that lay out their own content (the text editor) turn
    them on and off and size them themselves; for the others layout does it. */
class ElementScroll {
public:
    enum Orientation { VERTICAL = 0, HORIZONTAL = 1 };

    explicit ElementScroll(Element* element);
    ~ElementScroll();
    ElementScroll(const ElementScroll&) = delete;
    ElementScroll& operator=(const ElementScroll&) = delete;

    /** Shows the scrollbar; `element_width` is the width of the element's padding box along it. */
    void EnableScrollbar(Orientation orientation, float element_width);
    void DisableScrollbar(Orientation orientation);
    /** Positions and sizes the enabled scrollbars for the element's current box and scroll offset. */
    void FormatScrollbars();
    /** The thickness of a scrollbar (0 when it is disabled). */
    float GetScrollbarSize(Orientation orientation);

private:
    Element* m_element;
    UniquePtr<Detail::ElementScrollData> m_data;
};

} // namespace Rml
