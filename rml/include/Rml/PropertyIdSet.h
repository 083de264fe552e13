/*
 * Stores one bit per possible property id, so adding, removing and looking up an id are bit
 * operations that use the id's number as the index. Iteration walks those bits from low to high
 * and yields the ids whose bit is set, in ascending enum order. The set operators combine whole
 * bitsets at once.
 */
#pragma once

#include "Rml/PropertyIds.h"

#include <bitset>
#include <cstddef>
#include <iterator>

namespace Rml {

/** A set of property ids (built-in and registered), as OnPropertyChange receives it. A plain value. */
class PropertyIdSet {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PropertyId;
        using difference_type = std::ptrdiff_t;
        using pointer = const PropertyId*;
        using reference = PropertyId;

        // Skips ahead at once, so begin() already stands on the first id present, or equals end()
        // when the set is empty.
        Iterator(const PropertyIdSet* set, std::size_t index) : m_set(set), m_index(index) { SkipUnset(); }
        PropertyId operator*() const { return PropertyId(m_index); }
        Iterator& operator++()
        {
            ++m_index;
            SkipUnset();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        // Compares positions only, so both iterators must come from the same set.
        bool operator==(const Iterator& other) const { return m_index == other.m_index; }

    private:
        void SkipUnset()
        {
            // The bound is tested first because bitset::test throws for an index of kSize, which
            // is where end() stands.
            while (m_index < kSize && !m_set->m_bits.test(m_index))
                ++m_index;
        }

        const PropertyIdSet* m_set;
        std::size_t m_index;
    };

    void Insert(PropertyId id) { m_bits.set(std::size_t(id)); }
    void Erase(PropertyId id) { m_bits.reset(std::size_t(id)); }
    bool Contains(PropertyId id) const { return m_bits.test(std::size_t(id)); }
    bool Empty() const { return m_bits.none(); }
    std::size_t Size() const { return m_bits.count(); }
    void Clear() { m_bits.reset(); }

    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, kSize}; }

    PropertyIdSet& operator|=(const PropertyIdSet& other)
    {
        m_bits |= other.m_bits;
        return *this;
    }
    PropertyIdSet& operator&=(const PropertyIdSet& other)
    {
        m_bits &= other.m_bits;
        return *this;
    }
    friend PropertyIdSet operator|(PropertyIdSet a, const PropertyIdSet& b) { return a |= b; }
    friend PropertyIdSet operator&(PropertyIdSet a, const PropertyIdSet& b) { return a &= b; }
    bool operator==(const PropertyIdSet&) const = default;

private:
    // 255 + 1 = 256 bits, one for each value of the 8-bit PropertyId, so no id can fall outside
    // the bitset.
    static constexpr std::size_t kSize = std::size_t(PropertyId::MaxNumIds) + 1;
    std::bitset<kSize> m_bits;
};

} // namespace Rml
