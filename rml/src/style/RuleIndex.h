#pragma once

#include "style/Selector.h"

#include "Rml/Types.h"

#include <cstdint>

// Rules by the most selective part of their subject (the rightmost compound): its id, else its
// first class, else its type, else nothing. An element then tests only the rules filed under its
// own id, classes and tag, and the few filed under nothing.

namespace Rml::Detail {

class RuleIndex {
public:
    void Add(std::uint32_t rule, const CompoundSelector& subject);

    /** Calls `visit(rule)` once for each rule whose subject could match an element with this tag,
        id and classes (each rule at most once). */
    template<typename Visit>
    void ForEachCandidate(const String& tag, const String& id, const StringList& classes, Visit&& visit) const
    {
        const auto visit_bucket = [&](const UnorderedMap<String, Vector<std::uint32_t>>& buckets, const String& key) {
            if (key.empty())
                return;
            if (const auto found = buckets.find(key); found != buckets.end()) {
                for (const std::uint32_t rule : found->second)
                    visit(rule);
            }
        };
        visit_bucket(m_byId, id);
        for (const String& class_name : classes)
            visit_bucket(m_byClass, class_name);
        visit_bucket(m_byTag, tag);
        for (const std::uint32_t rule : m_other)
            visit(rule);
    }

private:
    UnorderedMap<String, Vector<std::uint32_t>> m_byId;
    UnorderedMap<String, Vector<std::uint32_t>> m_byClass;
    UnorderedMap<String, Vector<std::uint32_t>> m_byTag;
    Vector<std::uint32_t> m_other;
};

} // namespace Rml::Detail
