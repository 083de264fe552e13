/*
 * Keeps an element's style layers and answers property queries from them. Setters check a value,
 * write it to the local or animated layer and mark the element dirty only on a real change,
 * leaving the computation to the style step. Queries by property look through the layers from the
 * highest down and climb to the parents for inherited properties, while computed values come from
 * the last result. The state is made on first need, so readers treat a missing one as an unstyled
 * element.
 */
#include "style/ElementStyle.h"

#include "style/PropertySpecification.h"

#include "Rml/Element.h"
#include "Rml/ElementDocument.h"
#include "Rml/Log.h"

namespace Rml {

namespace Detail {

// Returns null when there is nothing local to copy, so such a clone gets no state from here.
// Matched rules, inline values and computed results are left out of the copy.
UniquePtr<ModuleState> ElementStyle::CloneFor(Element& /*clone*/) const
{
    if (Local().Empty())
        return nullptr;
    auto copy = std::make_unique<ElementStyle>();
    copy->EditExtras().local = Local();
    return copy;
}

StyleExtras& ElementStyle::EditExtras()
{
    if (!extras)
        extras = std::make_unique<StyleExtras>();
    return *extras;
}

// One shared empty vector, which lets the layer accessors return a reference even when the element
// has no extras.
const PropertyVector& ElementStyle::NoProperties()
{
    static const PropertyVector none;
    return none;
}

ElementStyle* FindElementStyle(const Element& element)
{
    // The cast relies on the kStyle slot holding nothing but an ElementStyle, which is what
    // GetElementStyle puts there.
    return static_cast<ElementStyle*>(ElementAccess::Data(element).State(ModuleId::kStyle));
}

ElementStyle& GetElementStyle(Element& element)
{
    UniquePtr<ModuleState>& slot = ElementAccess::Data(element).Slot(ModuleId::kStyle);
    if (!slot)
        slot = std::make_unique<ElementStyle>();
    return static_cast<ElementStyle&>(*slot);
}

const ComputedStyle& GetComputedStyle(const Element& element)
{
    const ElementStyle* style = FindElementStyle(element);
    return style && style->computed ? *style->computed : DefaultComputedStyle();
}

const KeyframesRule* FindKeyframes(const Element& element, const String& name)
{
    const ElementDocument* document = element.GetOwnerDocument();
    // Sheets hang on the document's own element state, so keyframes are looked up there and not on
    // the element itself.
    const ElementStyle* style = document ? FindElementStyle(*document) : nullptr;
    if (!style || !style->extras || !style->extras->style_sheet)
        return nullptr;
    const SharedPtr<const CompiledStyleSheet> sheet = StyleSheetAccess::Compiled(*style->extras->style_sheet);
    return sheet ? sheet->FindKeyframes(name) : nullptr;
}

const Property* FindLocalValue(const Element& element, PropertyId id)
{
    const ElementStyle* style = FindElementStyle(element);
    if (!style)
        return nullptr;
    // The first layer that has the property wins, so an animated value hides a local one, which
    // hides the inline and then the rule value.
    if (const StyleExtras* extras = style->extras.get()) {
        if (const Property* animated = extras->animated.Get(id))
            return animated;
        if (const Property* local = extras->local.Get(id))
            return local;
        if (const Property* inline_value = extras->inline_properties.Get(id))
            return inline_value;
    }
    return style->definition ? style->definition->properties.Get(id) : nullptr;
}

void SetAnimatedProperty(Element& element, PropertyId id, const Property& property)
{
    if (GetElementStyle(element).EditExtras().animated.Set(id, property))
        MarkDirty(element, kDirtyValues);
}

void RemoveAnimatedProperty(Element& element, PropertyId id)
{
    // Uses the lookup that creates nothing, so removing a value from an unstyled element leaves it
    // without state.
    if (ElementStyle* style = FindElementStyle(element); style && style->extras && style->extras->animated.Erase(id))
        MarkDirty(element, kDirtyValues);
}

namespace {

/** Stores local properties; only a real change marks the element (equal values are no-ops). */
void SetLocalProperties(Element& element, const PropertyVector& properties)
{
    PropertyVector& local = GetElementStyle(element).EditExtras().local;
    bool changed = false;
    // Set has to stand left of `||`: the other way round, the first change would short-circuit the
    // rest and later properties would never be stored.
    for (const auto& [id, property] : properties)
        changed = local.Set(id, property) || changed;
    if (changed)
        MarkDirty(element, kDirtyValues);
}

} // namespace

} // namespace Detail

// A shorthand may parse into several properties, which are stored together with a single dirty
// mark. On failure the local layer stays untouched, and an empty name expansion tells an unknown
// property from a bad value.
bool Element::SetProperty(const String& name, const String& value)
{
    const Detail::PropertySpecification& specification = Detail::StyleSpecification();
    Detail::PropertyVector parsed;
    if (specification.ParseDeclaration(name, value, parsed)) {
        Detail::SetLocalProperties(*this, parsed);
        return true;
    }
    if (specification.ExpandName(name).empty())
        Log::Message(Log::LT_WARNING, "SetProperty on '%s': there is no property '%s'.", GetAddress().c_str(), name.c_str());
    else
        Log::Message(Log::LT_WARNING, "SetProperty on '%s': '%s' is not a valid value of '%s'.", GetAddress().c_str(),
                     value.c_str(), name.c_str());
    return false;
}

bool Element::SetProperty(PropertyId id, const Property& property)
{
    const Detail::PropertySpecification& specification = Detail::StyleSpecification();
    const PropertyDefinition* definition = specification.GetProperty(id);
    if (!definition) {
        Log::Message(Log::LT_WARNING, "SetProperty on '%s': there is no property with id %d.", GetAddress().c_str(),
                     int(id));
        return false;
    }
    // The value is brought into the form the definition accepts before it is stored; if that
    // fails, the call warns and changes nothing.
    const auto normalised = Detail::NormaliseProperty(*definition, property);
    if (!normalised) {
        Log::Message(Log::LT_WARNING, "SetProperty on '%s': '%s' cannot take the value '%s'.", GetAddress().c_str(),
                     specification.GetPropertyName(id).c_str(), property.value.Get<String>().c_str());
        return false;
    }
    Detail::PropertyVector one;
    one.Set(id, *normalised);
    Detail::SetLocalProperties(*this, one);
    return true;
}

void Element::RemoveProperty(const String& name)
{
    // A shorthand removes each property it expands to; an unknown name expands to nothing, so the
    // loop does no work.
    for (const PropertyId id : Detail::StyleSpecification().ExpandName(name))
        RemoveProperty(id);
}

// Erases from the local layer only, so an inline or rule value beneath it takes effect again.
void Element::RemoveProperty(PropertyId id)
{
    if (Detail::ElementStyle* style = Detail::FindElementStyle(*this); style && style->extras && style->extras->local.Erase(id))
        Detail::MarkDirty(*this, Detail::kDirtyValues);
}

const Property* Element::GetProperty(const String& name)
{
    return GetProperty(Detail::StyleSpecification().GetPropertyId(name));
}

const Property* Element::GetProperty(PropertyId id)
{
    const PropertyDefinition* definition = Detail::StyleSpecification().GetProperty(id);
    if (!definition)
        return nullptr;
    // A property that isn't inherited stops after the element itself. An inherited one climbs to
    // the nearest ancestor declaring it, and the default is used when none does.
    for (const Element* element = this; element; element = element->GetParentNode()) {
        if (const Property* value = Detail::FindLocalValue(*element, id))
            return value;
        if (!definition->IsInherited())
            break;
    }
    return definition->GetDefaultValue();
}

const Property* Element::GetLocalProperty(const String& name)
{
    return GetLocalProperty(Detail::StyleSpecification().GetPropertyId(name));
}

const Property* Element::GetLocalProperty(PropertyId id)
{
    return id == PropertyId::Invalid ? nullptr : Detail::FindLocalValue(*this, id);
}

const ComputedValues& Element::GetComputedValues() const
{
    Detail::ElementStyle* style = Detail::FindElementStyle(*this);
    if (!style || !style->computed)
        return Detail::DefaultComputedStyle().values;
    // The copy is made once and later calls return the same object. Before the first styling the
    // caller gets the shared defaults instead, and a reference taken then doesn't follow the
    // element's later style.
    std::optional<ComputedValues>& values = style->EditExtras().values;
    if (!values)
        values = style->computed->values;
    return *values;
}

} // namespace Rml
