#pragma once

#include "Rml/Property.h"
#include "Rml/PropertyIds.h"
#include "Rml/Types.h"

namespace Rml {

using PropertyMap = UnorderedMap<PropertyId, Property>;

/** Properties by id: the declarations of a rule or of an inline style, and the values a decorator
    instancer receives. */
class PropertyDictionary {
public:
    void SetProperty(PropertyId id, const Property& property) { m_properties[id] = property; }
    void RemoveProperty(PropertyId id) { m_properties.erase(id); }
    /** Null when the property is not set here. */
    const Property* GetProperty(PropertyId id) const
    {
        const auto found = m_properties.find(id);
        return found == m_properties.end() ? nullptr : &found->second;
    }
    int GetNumProperties() const { return int(m_properties.size()); }
    const PropertyMap& GetProperties() const { return m_properties; }

    /** Takes over every property of `other` whose specificity (or `specificity`, when it is not
        -1) is at least the specificity of the one already here. */
    void Import(const PropertyDictionary& other, int specificity = -1)
    {
        for (const auto& [id, property] : other.m_properties) {
            const int incoming = specificity >= 0 ? specificity : property.specificity;
            const Property* existing = GetProperty(id);
            if (existing && existing->specificity > incoming)
                continue;
            Property& stored = m_properties[id] = property;
            stored.specificity = incoming;
        }
    }

private:
    PropertyMap m_properties;
};

} // namespace Rml
