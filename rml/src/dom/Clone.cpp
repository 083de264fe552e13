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
        clone = Detail::MakeTextNode(Detail::TextOf(*this));
    } else {
        const ElementAttributes attributes = GetAttributes();
        // The same instancer makes the copy, so the program's element classes stay what they are.
        if (m_instancer) {
            clone = m_instancer->InstanceElement(nullptr, m_tag, attributes);
            if (clone)
                clone->m_instancer = m_instancer;
        }
        if (!clone)
            clone = Factory::InstanceElement(nullptr, m_tag, attributes);
        if (!clone)
            clone = ElementPtr(new Element(m_tag));
        // The copy reads the same record until one of them changes it.
        Detail::SetAttributes(*clone, attributes, data.attribute_data);
    }

    Detail::ElementData& clone_data = *clone->m_data;
    for (int id = 0; id < int(Detail::ModuleId::kCount); ++id) {
        const auto module = Detail::ModuleId(id);
        if (const Detail::ModuleState* state = data.State(module)) {
            UniquePtr<Detail::ModuleState> cloned = state->CloneFor(*clone);
            if (cloned || clone_data.State(module))
                clone_data.Slot(module) = std::move(cloned);
        }
    }
    for (int i = 0; i < data.num_dom_children; ++i)
        clone->AppendChild(data.children[std::size_t(i)]->Clone());
    return clone;
}

} // namespace Rml
