#include "core/Stub.h"
#include "dom/ElementData.h"

#include "Rml/Element.h"

// Element's virtual functions are all defined in this module (its vtable lives here), so the
// modules above dom reach into elements through hooks, never through these definitions.

namespace Rml {

Element::Element(const String& tag) : m_tag(tag), m_data(std::make_unique<Detail::ElementData>()) {}

Element::~Element() = default;

const String& Element::GetTagName() const
{
    return m_tag;
}

const String& Element::GetId() const
{
    RML_STUB();
    static const String empty;
    return empty;
}

void Element::SetId(const String& /*id*/)
{
    RML_STUB();
}

Element* Element::GetParentNode() const
{
    RML_STUB();
    return nullptr;
}

Element* Element::GetChild(int /*index*/) const
{
    RML_STUB();
    return nullptr;
}

int Element::GetNumChildren(bool /*include_non_dom_elements*/) const
{
    RML_STUB();
    return 0;
}

Element* Element::GetFirstChild() const
{
    RML_STUB();
    return nullptr;
}

Element* Element::GetLastChild() const
{
    RML_STUB();
    return nullptr;
}

Element* Element::GetNextSibling() const
{
    RML_STUB();
    return nullptr;
}

Element* Element::GetPreviousSibling() const
{
    RML_STUB();
    return nullptr;
}

bool Element::HasChildNodes() const
{
    RML_STUB();
    return false;
}

Element* Element::AppendChild(ElementPtr /*element*/, bool /*dom_element*/)
{
    RML_STUB();
    return nullptr;
}

Element* Element::InsertBefore(ElementPtr /*element*/, Element* /*adjacent_element*/)
{
    RML_STUB();
    return nullptr;
}

ElementPtr Element::RemoveChild(Element* /*element*/)
{
    RML_STUB();
    return {};
}

Element* Element::GetElementById(const String& /*id*/)
{
    RML_STUB();
    return nullptr;
}

void Element::GetElementsByClassName(ElementList& /*elements*/, const String& /*class_name*/)
{
    RML_STUB();
}

ElementDocument* Element::GetOwnerDocument() const
{
    RML_STUB();
    return nullptr;
}

Context* Element::GetContext() const
{
    RML_STUB();
    return nullptr;
}

String Element::GetAddress(bool /*include_pseudo_classes*/, bool /*include_parents*/) const
{
    RML_STUB();
    return m_tag;
}

void Element::SetAttributeValue(const String& /*name*/, Variant /*value*/)
{
    RML_STUB();
}

Variant* Element::GetAttribute(const String& /*name*/)
{
    RML_STUB();
    return nullptr;
}

const Variant* Element::GetAttribute(const String& /*name*/) const
{
    RML_STUB();
    return nullptr;
}

bool Element::HasAttribute(const String& /*name*/) const
{
    RML_STUB();
    return false;
}

void Element::RemoveAttribute(const String& /*name*/)
{
    RML_STUB();
}

const ElementAttributes& Element::GetAttributes() const
{
    RML_STUB();
    static const ElementAttributes empty;
    return empty;
}

void Element::SetClass(const String& /*class_name*/, bool /*activate*/)
{
    RML_STUB();
}

bool Element::IsClassSet(const String& /*class_name*/) const
{
    RML_STUB();
    return false;
}

void Element::SetClassNames(const String& /*class_names*/)
{
    RML_STUB();
}

String Element::GetClassNames() const
{
    RML_STUB();
    return {};
}

void Element::SetPseudoClass(const String& /*pseudo_class*/, bool /*activate*/)
{
    RML_STUB();
}

bool Element::IsPseudoClassSet(const String& /*pseudo_class*/) const
{
    RML_STUB();
    return false;
}

bool Element::GetIntrinsicDimensions(Vector2f& /*dimensions*/, float& /*ratio*/)
{
    return false;
}

void Element::ProcessDefaultAction(Event& /*event*/) {}

void Element::OnUpdate() {}

void Element::OnRender() {}

void Element::OnResize() {}

void Element::OnLayout() {}

void Element::OnDpRatioChange() {}

void Element::OnStyleSheetChange() {}

void Element::OnAttributeChange(const ElementAttributes& /*changed_attributes*/)
{
    RML_STUB();
}

void Element::OnPropertyChange(const PropertyIdSet& /*changed_properties*/)
{
    RML_STUB();
}

void Element::OnChildAdd(Element* /*child*/) {}

void Element::OnChildRemove(Element* /*child*/) {}

} // namespace Rml
