/*
 * Searches an element's subtree by id, and moves one element between its parent and a holder that
 * owns it meanwhile. In the holder at most one of m_element and m_held is set: detach() turns the
 * first into the second and notes the parent, attach() reverses this.
 */
#include "util/rml/ElementLookup.h"

#include <Rml/Element.h>

namespace velk::util::rml {

Rml::Element* findChildElementById(Rml::Element* root, const std::string& id)
{
    if (root == nullptr)
        return nullptr;
    const int count = root->GetNumChildren();
    for (int index = 0; index < count; ++index) {
        Rml::Element* child = root->GetChild(index);
        if (child->GetId() == id)
            return child;
        if (Rml::Element* found = findChildElementById(child, id))
            return found;
    }
    return nullptr;
}

DetachableElement& DetachableElement::operator=(Rml::Element* element)
{
    m_held.reset();
    m_parent = nullptr;
    m_element = element;
    return *this;
}

void DetachableElement::detach()
{
    if (m_element == nullptr)
        return;
    Rml::Element* parent = m_element->GetParentNode();
    // An element without a parent stays as it is and still counts as attached.
    if (parent == nullptr)
        return;
    m_parent = parent;
    m_held = parent->RemoveChild(m_element);
    m_element = nullptr;
}

void DetachableElement::attach()
{
    if (!m_held || m_parent == nullptr)
        return;
    m_element = m_parent->AppendChild(std::move(m_held));
}

Rml::Element* DetachableElement::get() const noexcept
{
    return m_element != nullptr ? m_element : m_held.get();
}

} // namespace velk::util::rml
