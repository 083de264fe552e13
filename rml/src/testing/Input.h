#pragma once

#include "Rml/Context.h"
#include "Rml/Element.h"

#include <cmath>

// Real mouse input for tests, through the element's context (layout values of the last Update).

namespace Rml::Testing {

/** The centre of the element's border box, in whole pixels as the host sends them. */
inline Vector2i CentreOf(Element& element)
{
    const Vector2f centre = element.GetAbsoluteOffset(BoxArea::Border) + element.GetBox().GetSize(BoxArea::Border) * 0.5f;
    return {int(std::floor(centre.x)), int(std::floor(centre.y))};
}

/** Moves the mouse to the element's border-box centre, then presses and releases the left button. */
inline void Click(Element& element)
{
    Context* context = element.GetContext();
    if (!context)
        return;
    const Vector2i centre = CentreOf(element);
    context->ProcessMouseMove(centre.x, centre.y, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
}

} // namespace Rml::Testing
