#include "dom/ElementData.h"
#include "dom/ElementText.h"

#include "Rml/Element.h"
#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"

namespace Rml {

ElementPtr Element::Clone() const
{
    const Detail::ElementData& data = *m_data;
    ElementPtr clone;
    if (Detail::IsTextNode(*this)) {
        clone = Detail::MakeTextNode(data.text);
    } else {
        // The same instancer makes the copy, so the program's element classes stay what they are.
        if (m_instancer) {
            clone = m_instancer->InstanceElement(nullptr, m_tag, data.attributes);
            if (clone)
                clone->m_instancer = m_instancer;
        }
        if (!clone)
            clone = Factory::InstanceElement(nullptr, m_tag, data.attributes);
        if (!clone)
            clone = ElementPtr(new Element(m_tag));
        Detail::SetAttributes(*clone, data.attributes);
    }

    Detail::ElementData& clone_data = *clone->m_data;
    for (std::size_t module = 0; module < data.module_states.size(); ++module) {
        if (const auto& state = data.module_states[module])
            clone_data.module_states[module] = state->CloneFor(*clone);
    }
    for (int i = 0; i < data.num_dom_children; ++i)
        clone->AppendChild(data.children[std::size_t(i)]->Clone());
    return clone;
}

} // namespace Rml
