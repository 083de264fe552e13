#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace velk::util {

/** A hash map that keeps its entries in one array (open addressing with linear probing and
    backward-shift deletion), for maps of small keys with many entries: lookups touch one
    contiguous run of slots instead of a chain of separately allocated nodes.

    Key must be cheap to copy and equality-comparable; Value must be default-constructible and
    movable (free slots hold a default Value). Unlike std::unordered_map, any insertion or erasure
    may move entries: pointers and references into the map and iterators are valid only until the
    next change. Iteration order is unspecified. Not thread-safe; never throws except for
    std::bad_alloc. */
template<typename Key, typename Value, typename Hash = std::hash<Key>>
class FlatHashMap {
public:
    /** One entry; its key must not be changed in place. */
    struct Entry {
        Key key{};
        Value value{};
    };

    template<bool IsConst>
    class Iterator {
    public:
        using MapPointer = std::conditional_t<IsConst, const FlatHashMap*, FlatHashMap*>;
        using Reference = std::conditional_t<IsConst, const Entry&, Entry&>;

        Iterator(MapPointer map, std::size_t slot) noexcept : m_map(map), m_slot(slot) { skipFree(); }
        Reference operator*() const noexcept { return m_map->m_entries[m_slot]; }
        auto* operator->() const noexcept { return &m_map->m_entries[m_slot]; }
        Iterator& operator++() noexcept
        {
            ++m_slot;
            skipFree();
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.m_slot == b.m_slot; }

    private:
        void skipFree() noexcept
        {
            while (m_slot < m_map->m_used.size() && !m_map->m_used[m_slot])
                ++m_slot;
        }

        MapPointer m_map;
        std::size_t m_slot;
    };

    FlatHashMap() = default;

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }

    Iterator<false> begin() noexcept { return {this, 0}; }
    Iterator<false> end() noexcept { return {this, m_used.size()}; }
    Iterator<true> begin() const noexcept { return {this, 0}; }
    Iterator<true> end() const noexcept { return {this, m_used.size()}; }

    /** The value of the key, or null. */
    [[nodiscard]] Value* find(const Key& key) noexcept
    {
        const auto slot = slotOf(key);
        return slot == kNone ? nullptr : &m_entries[slot].value;
    }
    [[nodiscard]] const Value* find(const Key& key) const noexcept
    {
        const auto slot = slotOf(key);
        return slot == kNone ? nullptr : &m_entries[slot].value;
    }
    [[nodiscard]] bool contains(const Key& key) const noexcept { return slotOf(key) != kNone; }

    /** Inserts the key with a value made of the arguments unless it is present. The entry's value
        and whether it was inserted. */
    template<typename... Args>
    std::pair<Value*, bool> tryEmplace(const Key& key, Args&&... args)
    {
        if (const auto slot = slotOf(key); slot != kNone)
            return {&m_entries[slot].value, false};
        if ((m_size + 1) * 4 > m_used.size() * 3)
            rehash(std::max<std::size_t>(kMinimumSlots, m_used.size() * 2));
        auto slot = homeOf(key);
        while (m_used[slot])
            slot = (slot + 1) & m_mask;
        m_used[slot] = 1;
        m_entries[slot] = Entry{key, Value(std::forward<Args>(args)...)};
        ++m_size;
        return {&m_entries[slot].value, true};
    }

    /** The key's value, inserted default-made when absent. */
    Value& operator[](const Key& key) { return *tryEmplace(key).first; }

    /** Removes the key. Whether it was present. */
    bool erase(const Key& key)
    {
        auto hole = slotOf(key);
        if (hole == kNone)
            return false;
        // Move back every entry of the probe run that may take the hole, so lookups never need
        // markers of removed entries.
        for (auto next = (hole + 1) & m_mask; m_used[next]; next = (next + 1) & m_mask) {
            const auto home = homeOf(m_entries[next].key);
            const bool staysBehindHole = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (staysBehindHole)
                continue;
            m_entries[hole] = std::move(m_entries[next]);
            hole = next;
        }
        m_used[hole] = 0;
        m_entries[hole] = Entry{};
        --m_size;
        return true;
    }

    /** Removes every entry for which the predicate (taking const Entry&) holds. The count
        removed. */
    template<typename Predicate>
    std::size_t eraseIf(Predicate predicate)
    {
        std::vector<Key> doomed;
        for (const auto& entry : *this) {
            if (predicate(entry))
                doomed.push_back(entry.key);
        }
        for (const auto& key : doomed)
            erase(key);
        return doomed.size();
    }

    /** Room for count entries without growing. */
    void reserve(std::size_t count)
    {
        std::size_t slots = kMinimumSlots;
        while (count * 4 > slots * 3)
            slots *= 2;
        if (slots > m_used.size())
            rehash(slots);
    }

    /** Removes every entry and frees the slots. */
    void clear() noexcept
    {
        m_used = {};
        m_entries = {};
        m_size = 0;
        m_mask = 0;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kMinimumSlots = 16;

    [[nodiscard]] std::size_t homeOf(const Key& key) const noexcept { return Hash{}(key) & m_mask; }

    [[nodiscard]] std::size_t slotOf(const Key& key) const noexcept
    {
        if (m_size == 0)
            return kNone;
        for (auto slot = homeOf(key); m_used[slot]; slot = (slot + 1) & m_mask) {
            if (m_entries[slot].key == key)
                return slot;
        }
        return kNone;
    }

    void rehash(std::size_t slots)
    {
        auto used = std::exchange(m_used, std::vector<std::uint8_t>(slots, 0));
        auto entries = std::exchange(m_entries, std::vector<Entry>(slots));
        m_mask = slots - 1;
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (!used[i])
                continue;
            auto slot = homeOf(entries[i].key);
            while (m_used[slot])
                slot = (slot + 1) & m_mask;
            m_used[slot] = 1;
            m_entries[slot] = std::move(entries[i]);
        }
    }

    std::vector<std::uint8_t> m_used; ///< 1 for a slot holding an entry; size a power of two (or 0)
    std::vector<Entry> m_entries;     ///< same size as m_used
    std::size_t m_size = 0;
    std::size_t m_mask = 0;
};

/** A set of small keys kept like FlatHashMap (same rules for iterators and changes). */
template<typename Key, typename Hash = std::hash<Key>>
class FlatHashSet {
    struct Nothing {};
    using Map = FlatHashMap<Key, Nothing, Hash>;

public:
    class Iterator {
    public:
        explicit Iterator(typename Map::template Iterator<true> inner) noexcept : m_inner(inner) {}
        const Key& operator*() const noexcept { return m_inner->key; }
        Iterator& operator++() noexcept
        {
            ++m_inner;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.m_inner == b.m_inner; }

    private:
        typename Map::template Iterator<true> m_inner;
    };

    FlatHashSet() = default;
    FlatHashSet(std::initializer_list<Key> keys)
    {
        for (const auto& key : keys)
            insert(key);
    }

    [[nodiscard]] std::size_t size() const noexcept { return m_map.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_map.empty(); }
    [[nodiscard]] Iterator begin() const noexcept { return Iterator(m_map.begin()); }
    [[nodiscard]] Iterator end() const noexcept { return Iterator(m_map.end()); }
    [[nodiscard]] bool contains(const Key& key) const noexcept { return m_map.contains(key); }
    /** Whether the key was not present. */
    bool insert(const Key& key) { return m_map.tryEmplace(key).second; }
    /** Whether the key was present. */
    bool erase(const Key& key) { return m_map.erase(key); }
    void reserve(std::size_t count) { m_map.reserve(count); }
    void clear() noexcept { m_map.clear(); }

    /** The same keys, whatever the order they were inserted in. */
    friend bool operator==(const FlatHashSet& a, const FlatHashSet& b) noexcept
    {
        if (a.size() != b.size())
            return false;
        for (const auto& key : a) {
            if (!b.contains(key))
                return false;
        }
        return true;
    }

private:
    Map m_map;
};

} // namespace velk::util
