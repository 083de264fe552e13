#pragma once

#include "Rml/Property.h"
#include "Rml/PropertyIds.h"
#include "Rml/Types.h"

#include <algorithm>
#include <utility>

// Properties by id in id order: the declarations of a rule, of an inline style, of a style layer
// and the merged values of an element. Small and ordered, so merging, comparing and dumping are
// cheap and deterministic.

namespace Rml::Detail {

class PropertyVector {
public:
    using Entry = std::pair<PropertyId, Property>;

    /** Null when the property is not here. */
    const Property* Get(PropertyId id) const
    {
        const auto found = Find(id);
        return found != m_entries.end() && found->first == id ? &found->second : nullptr;
    }
    bool Contains(PropertyId id) const { return Get(id) != nullptr; }

    /** Sets a property; returns whether the stored value changed. */
    bool Set(PropertyId id, const Property& property)
    {
        const auto found = Find(id);
        if (found != m_entries.end() && found->first == id) {
            if (found->second == property)
                return false;
            found->second = property;
            return true;
        }
        m_entries.insert(found, Entry(id, property));
        return true;
    }

    /** Returns whether the property was here. */
    bool Erase(PropertyId id)
    {
        const auto found = Find(id);
        if (found == m_entries.end() || found->first != id)
            return false;
        m_entries.erase(found);
        return true;
    }

    /** Takes over every property of `other` (later layers win). */
    void Overlay(const PropertyVector& other)
    {
        for (const Entry& entry : other.m_entries)
            Set(entry.first, entry.second);
    }

    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    void Clear() { m_entries.clear(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    /** Equal ids with equal values (units and values; where a value was declared does not count). */
    bool operator==(const PropertyVector& other) const { return m_entries == other.m_entries; }

private:
    Vector<Entry>::iterator Find(PropertyId id)
    {
        return std::ranges::lower_bound(m_entries, id, {}, &Entry::first);
    }
    Vector<Entry>::const_iterator Find(PropertyId id) const
    {
        return std::ranges::lower_bound(m_entries, id, {}, &Entry::first);
    }

    Vector<Entry> m_entries;
};

/** Calls `changed(id)` for each id whose value differs between `a` and `b` (present in one only,
    or with different values), in id order. */
template<typename Call>
void ForEachDifference(const PropertyVector& a, const PropertyVector& b, Call&& changed)
{
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() || j != b.end()) {
        if (j == b.end() || (i != a.end() && i->first < j->first)) {
            changed(i->first);
            ++i;
        } else if (i == a.end() || j->first < i->first) {
            changed(j->first);
            ++j;
        } else {
            if (!(i->second == j->second))
                changed(i->first);
            ++i;
            ++j;
        }
    }
}

} // namespace Rml::Detail
