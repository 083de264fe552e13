/*
 * Keeps the checkbox state in the `checked` attribute alone: a click edits the attribute, and the
 * attribute handler mirrors it into the pseudo-class of the same name.
 */
#include "controls/Controls.h"

#include "Rml/Event.h"

namespace Rml::Detail {

void ElementInput::ProcessDefaultAction(Event& event)
{
    Element::ProcessDefaultAction(event);
    if (event.GetId() != EventId::Click || GetAttribute<String>("type", "") != "checkbox" || HasAttribute("disabled"))
        return;
    // Presence decides, not the value: `checked="0"` counts as checked, so a click removes it.
    const bool checked = !HasAttribute("checked");
    if (checked)
        SetAttribute("checked", "");
    else
        RemoveAttribute("checked");
    // Sent once the attribute has changed, so listeners asking the element find the new state.
    DispatchEvent(EventId::Change, {{"value", Variant(checked ? "1" : "")}});
}

void ElementInput::OnAttributeChange(const ElementAttributes& changed_attributes)
{
    Element::OnAttributeChange(changed_attributes);
    for (const char* name : {"checked", "disabled"}) {
        if (changed_attributes.contains(name))
            SetPseudoClass(name, HasAttribute(name));
    }
}

} // namespace Rml::Detail
