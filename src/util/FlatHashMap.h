#pragma once

#include "util/FlatHash.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace velk::util {

/** A hash map that keeps its entries in flat arrays (open addressing with linear probing and
    backward-shift deletion), for maps of small keys with many entries: lookups touch one
    contiguous run of slots instead of a chain of separately allocated nodes.

    A large map is split into segments of at most kMaxSegmentSlots slots, chosen by the leading
    bits of the spread hash (extendible hashing): a full segment splits in two, so growing never
    moves (nor touches again) more than one segment's entries, however large the map.

    Keys whose hashes differ only in their lowest kRunBits bits form a run: they share a segment
    and their home slots follow one another from a place chosen by the run, so keys met in the
    order of their hashes are read from neighbouring slots. Runs start at places spread over the
    segment, so hashes that differ in higher bits alone do not crowd together.

    Key must be cheap to copy and equality-comparable; Value must be default-constructible and
    movable (free slots hold a default Value). Unlike std::unordered_map, any insertion or erasure
    may move entries: pointers and references into the map and iterators are valid only until the
    next change. Iteration order is unspecified. Not thread-safe; never throws except for
    std::bad_alloc. */
template<typename Key, typename Value, typename Hash = FlatHash<Key>>
class FlatHashMap {
    struct Segment;

public:
    /** The most slots a segment grows to before it splits. A split moves one segment's entries into
        freshly allocated slots, so this bounds the longest insertion (first-touch page faults
        included) whatever the map's size. */
    static constexpr std::size_t kMaxSegmentSlots = 1024;

    /** One entry; its key must not be changed in place. */
    struct Entry {
        Key key{};
        /** Takes no room when empty (a set's entries are their keys alone). */
        [[no_unique_address]] Value value{};
    };

    template<bool IsConst>
    class Iterator {
    public:
        using MapPointer = std::conditional_t<IsConst, const FlatHashMap*, FlatHashMap*>;
        using Reference = std::conditional_t<IsConst, const Entry&, Entry&>;

        Iterator(MapPointer map, std::size_t segment, std::size_t slot) noexcept
            : m_map(map), m_segment(segment), m_slot(slot)
        {
            skipFree();
        }
        Reference operator*() const noexcept { return m_map->m_segments[m_segment].entries[m_slot]; }
        auto* operator->() const noexcept { return &m_map->m_segments[m_segment].entries[m_slot]; }
        Iterator& operator++() noexcept
        {
            ++m_slot;
            skipFree();
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept
        {
            return a.m_segment == b.m_segment && a.m_slot == b.m_slot;
        }

    private:
        void skipFree() noexcept
        {
            const auto& segments = m_map->m_segments;
            while (m_segment < segments.size()) {
                const auto& used = segments[m_segment].used;
                while (m_slot < used.size() && !used[m_slot])
                    ++m_slot;
                if (m_slot < used.size())
                    return;
                ++m_segment;
                m_slot = 0;
            }
        }

        MapPointer m_map;
        std::size_t m_segment;
        std::size_t m_slot;
    };

    FlatHashMap() = default;

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }

    Iterator<false> begin() noexcept { return {this, 0, 0}; }
    Iterator<false> end() noexcept { return {this, m_segments.size(), 0}; }
    Iterator<true> begin() const noexcept { return {this, 0, 0}; }
    Iterator<true> end() const noexcept { return {this, m_segments.size(), 0}; }

    /** The value of the key, or null. */
    [[nodiscard]] Value* find(const Key& key) noexcept
    {
        auto* entry = const_cast<Entry*>(std::as_const(*this).entryOf(key));
        return entry == nullptr ? nullptr : &entry->value;
    }
    [[nodiscard]] const Value* find(const Key& key) const noexcept
    {
        const auto* entry = entryOf(key);
        return entry == nullptr ? nullptr : &entry->value;
    }
    [[nodiscard]] bool contains(const Key& key) const noexcept { return entryOf(key) != nullptr; }

    /** Inserts the key with a value made of the arguments unless it is present. The entry's value
        and whether it was inserted. */
    template<typename... Args>
    std::pair<Value*, bool> tryEmplace(const Key& key, Args&&... args)
    {
        if (auto* value = find(key))
            return {value, false};
        if (m_segments.empty()) {
            m_segments.emplace_back();
            m_directory.assign(1, 0);
        }
        const auto hash = Hash{}(key);
        auto index = segmentIndexOf(hash);
        while ((m_segments[index].size + 1) * 4 > m_segments[index].used.size() * 3) {
            makeRoom(index);
            index = segmentIndexOf(hash);
        }
        ++m_size;
        return {&place(m_segments[index], hash, Entry{key, Value(std::forward<Args>(args)...)}).value, true};
    }

    /** The key's value, inserted default-made when absent. */
    Value& operator[](const Key& key) { return *tryEmplace(key).first; }

    /** Removes the key. Whether it was present. */
    bool erase(const Key& key)
    {
        if (m_size == 0)
            return false;
        const auto hash = Hash{}(key);
        auto& segment = m_segments[segmentIndexOf(hash)];
        auto hole = segment.slotOf(key, hash);
        if (hole == kNone)
            return false;
        // Move back every entry of the probe run that may take the hole, so lookups never need
        // markers of removed entries.
        for (auto next = (hole + 1) & segment.mask; segment.used[next]; next = (next + 1) & segment.mask) {
            const auto home = homeOf(Hash{}(segment.entries[next].key)) & segment.mask;
            const bool staysBehindHole = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (staysBehindHole)
                continue;
            segment.entries[hole] = std::move(segment.entries[next]);
            hole = next;
        }
        segment.used[hole] = 0;
        segment.entries[hole] = Entry{};
        --segment.size;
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

    /** Room for count entries without growing, up to one segment's worth; a larger map still
        grows one segment at a time. */
    void reserve(std::size_t count)
    {
        std::size_t slots = kMinimumSlots;
        while (count * 4 > slots * 3 && slots < kMaxSegmentSlots)
            slots *= 2;
        if (m_segments.empty()) {
            m_segments.emplace_back();
            m_directory.assign(1, 0);
        }
        if (m_segments.size() == 1 && slots > m_segments.front().used.size())
            rehash(m_segments.front(), slots);
    }

    /** Removes every entry and frees the slots. */
    void clear() noexcept
    {
        m_segments = {};
        m_directory = {};
        m_depth = 0;
        m_size = 0;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kMinimumSlots = 16;
    /** The most leading hash bits the directory uses; segments of keys that share more grow on
        instead of splitting. */
    static constexpr unsigned kMaxDepth = 20;

    /** Hashes equal but for these low bits form one run. */
    static constexpr unsigned kRunBits = 4;

    /** An open-addressing table of keys whose spread hashes share their first depth bits. A key's
        home slot is the low bits of homeOf(hash). */
    struct Segment {
        std::vector<std::uint8_t> used; ///< 1 for a slot holding an entry; size a power of two (or 0)
        std::vector<Entry> entries;     ///< same size as used
        std::size_t size = 0;
        std::size_t mask = 0;
        unsigned depth = 0;

        [[nodiscard]] std::size_t slotOf(const Key& key, std::size_t hash) const noexcept
        {
            if (size == 0)
                return kNone;
            for (auto slot = homeOf(hash) & mask; used[slot]; slot = (slot + 1) & mask) {
                if (entries[slot].key == key)
                    return slot;
            }
            return kNone;
        }
    };

    /** The hash of the key's run with every bit mixed into the leading ones, which choose the
        segment. */
    [[nodiscard]] static std::uint64_t spread(std::uint64_t hash) noexcept
    {
        hash >>= kRunBits;
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
        hash *= 0xc4ceb9fe1a85ec53ULL;
        hash ^= hash >> 33;
        return hash;
    }

    /** The run's place (low bits of its spread hash) plus the key's place in its run. */
    [[nodiscard]] static std::size_t homeOf(std::size_t hash) noexcept
    {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(spread(hash))) + hash;
    }

    [[nodiscard]] std::size_t segmentIndexOf(std::size_t hash) const noexcept
    {
        return m_depth == 0 ? m_directory[0] : m_directory[spread(hash) >> (64 - m_depth)];
    }

    [[nodiscard]] const Entry* entryOf(const Key& key) const noexcept
    {
        if (m_size == 0)
            return nullptr;
        const auto hash = Hash{}(key);
        const auto& segment = m_segments[segmentIndexOf(hash)];
        const auto slot = segment.slotOf(key, hash);
        return slot == kNone ? nullptr : &segment.entries[slot];
    }

    /** Puts an entry that is not present into a segment with room for it. */
    static Entry& place(Segment& segment, std::size_t hash, Entry&& entry)
    {
        auto slot = homeOf(hash) & segment.mask;
        while (segment.used[slot])
            slot = (slot + 1) & segment.mask;
        segment.used[slot] = 1;
        segment.entries[slot] = std::move(entry);
        ++segment.size;
        return segment.entries[slot];
    }

    /** Doubles a full segment below the largest size; splits one of the largest size. */
    void makeRoom(std::size_t index)
    {
        auto& segment = m_segments[index];
        if (segment.used.size() < kMaxSegmentSlots || segment.depth == kMaxDepth)
            rehash(segment, std::max<std::size_t>(kMinimumSlots, segment.used.size() * 2));
        else
            split(index);
    }

    static void rehash(Segment& segment, std::size_t slots)
    {
        auto used = std::exchange(segment.used, std::vector<std::uint8_t>(slots, 0));
        auto entries = std::exchange(segment.entries, std::vector<Entry>(slots));
        segment.mask = slots - 1;
        segment.size = 0;
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (used[i])
                place(segment, Hash{}(entries[i].key), std::move(entries[i]));
        }
    }

    /** Splits a segment by the next leading bit of the spread hash: the keys with it set move to
        a new segment of the same size. */
    void split(std::size_t index)
    {
        if (m_segments[index].depth == m_depth) {
            // Every directory entry doubles: both halves point at the same segment at first.
            std::vector<std::uint32_t> directory(m_directory.size() * 2);
            for (std::size_t i = 0; i < directory.size(); ++i)
                directory[i] = m_directory[i / 2];
            m_directory = std::move(directory);
            ++m_depth;
        }
        const unsigned depth = ++m_segments[index].depth;
        const auto slots = m_segments[index].used.size();
        const auto added = static_cast<std::uint32_t>(m_segments.size());
        auto& fresh = m_segments.emplace_back();
        fresh.depth = depth;
        fresh.used.assign(slots, 0);
        fresh.entries.resize(slots);
        fresh.mask = slots - 1;

        const auto shift = m_depth - depth;
        for (std::size_t i = 0; i < m_directory.size(); ++i) {
            if (m_directory[i] == index && ((i >> shift) & 1) != 0)
                m_directory[i] = added;
        }

        auto& old = m_segments[index];
        auto used = std::exchange(old.used, std::vector<std::uint8_t>(slots, 0));
        auto entries = std::exchange(old.entries, std::vector<Entry>(slots));
        old.size = 0;
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (!used[i])
                continue;
            const auto hash = Hash{}(entries[i].key);
            const bool moves = ((spread(hash) >> (64 - depth)) & 1) != 0;
            place(moves ? fresh : old, hash, std::move(entries[i]));
        }
    }

    std::vector<Segment> m_segments;
    /** 2^m_depth indexes into m_segments, by the leading m_depth bits of the spread hash. */
    std::vector<std::uint32_t> m_directory;
    unsigned m_depth = 0;
    std::size_t m_size = 0;
};

/** A set of small keys kept like FlatHashMap (same rules for iterators and changes). */
template<typename Key, typename Hash = FlatHash<Key>>
class FlatHashSet {
    struct Nothing {};
    using Map = FlatHashMap<Key, Nothing, Hash>;
    static_assert(sizeof(typename Map::Entry) == sizeof(Key), "a set's entry is its key alone");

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
