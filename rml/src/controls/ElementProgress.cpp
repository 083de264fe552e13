/*
 * Turns the `value` and `max` attributes into the fill child's percentage width, at construction
 * and again when either attribute changes.
 */
#include "controls/Controls.h"

#include "Rml/Factory.h"

#include <algorithm>
#include <cmath>

namespace Rml::Detail {

ElementProgress::ElementProgress(const String& tag) : Element(tag)
{
    m_fill = AppendChild(Factory::InstanceElement(this, "fill", XMLAttributes()), false);
    FormatFill();
}

void ElementProgress::OnAttributeChange(const ElementAttributes& changed_attributes)
{
    Element::OnAttributeChange(changed_attributes);
    if (changed_attributes.contains("value") || changed_attributes.contains("max"))
        FormatFill();
}

void ElementProgress::FormatFill()
{
    if (!m_fill)
        return;
    const float max = GetAttribute("max", 1.f);
    const float value = GetAttribute("value", 0.f);
    // A `max` of zero or less, or a quotient that is not finite, shows an empty bar. Value 3 of
    // max 4 gives 75%; value 5 of 4 is held at 100%.
    const float ratio = std::isfinite(value / max) && max > 0.f ? std::clamp(value / max, 0.f, 1.f) : 0.f;
    m_fill->SetProperty(PropertyId::Width, Property(ratio * 100.f, Unit::PERCENT));
}

} // namespace Rml::Detail
