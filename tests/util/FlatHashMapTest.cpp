/*
 * Checks the flat hash map by driving it and std::unordered_map with the same random steps and
 * comparing answers step by step and contents at the end. The hash functors force the layouts that
 * ordinary hashes rarely give: crowded probe runs and keys no hash bit can separate. The remaining
 * tests cover an empty, reserved, cleared and reused map, and the set's own interface.
 */
#include "util/FlatHashMap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

using velk::util::FlatHashMap;
using velk::util::FlatHashSet;

namespace {

/** Many keys on the last five slots, whatever their count: long probe runs that wrap around. */
struct CrowdedHash {
    // Key 0 and key 5 both give the largest size_t, key 4 gives that minus 4, so the leading bits
    // are the same for all keys.
    std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(-1) - key % 5; }
};

/** Every key on one hash. */
struct SameHash {
    std::size_t operator()(std::uint64_t) const noexcept { return 42; }
};

/** Whether the map holds exactly the reference's entries. */
template<typename Map>
void expectSameEntries(const Map& map, const std::unordered_map<std::uint64_t, std::string>& reference)
{
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(map.size(), reference.size());
    std::size_t visited = 0;
    for (const auto& [key, value] : map) {
        ++visited;
        const auto found = reference.find(key);
        ASSERT_NE(found, reference.end()) << key;
        EXPECT_EQ(value, found->second) << key;
    }
    // An entry yielded twice would pass the checks in the loop; only this count shows it.
    EXPECT_EQ(visited, reference.size());
    // Iteration can reach an entry that a broken probe run hides from find, so each key is looked
    // up as well.
    for (const auto& [key, value] : reference) {
        const auto* found = map.find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value);
    }
}

template<typename Hash>
void runAgainstReference(std::uint64_t keyRange, int steps)
{
    FlatHashMap<std::uint64_t, std::string, Hash> map;
    std::unordered_map<std::uint64_t, std::string> reference;
    // The fixed seed repeats the same steps in every run, so a failure can be reproduced.
    std::mt19937_64 random(7);
    for (int step = 0; step < steps; ++step) {
        const auto key = random() % keyRange;
        // Half of the steps insert, a quarter erase and a quarter only look up.
        switch (random() % 4) {
        case 0:
        case 1: {
            const auto value = std::to_string(step);
            // The value is the step number, so a duplicate key that overwrote the stored value
            // would differ from the reference.
            const auto [stored, inserted] = map.tryEmplace(key, value);
            const auto [expected, expectedInserted] = reference.try_emplace(key, value);
            EXPECT_EQ(inserted, expectedInserted);
            EXPECT_EQ(*stored, expected->second);
            break;
        }
        case 2: EXPECT_EQ(map.erase(key), reference.erase(key) == 1); break;
        default: EXPECT_EQ(map.contains(key), reference.contains(key)); break;
        }
    }
    expectSameEntries(map, reference);
    const auto removed = map.eraseIf([](const auto& entry) { return entry.key % 3 == 0; });
    EXPECT_EQ(removed, std::erase_if(reference, [](const auto& entry) { return entry.first % 3 == 0; }));
    expectSameEntries(map, reference);
}

} // namespace

TEST(FlatHashMapTest, BehavesLikeAnUnorderedMap)
{
    runAgainstReference<std::hash<std::uint64_t>>(2000, 20000);
    // Every key crowds into five neighbouring homes: erasing must shift the runs back correctly.
    runAgainstReference<CrowdedHash>(40, 4000);
    // Thousands of entries: segments split and the directory doubles while keys come and go.
    runAgainstReference<std::hash<std::uint64_t>>(40000, 100000);
}

TEST(FlatHashMapTest, KeysOfOneHashOutgrowASegment)
{
    // No leading bit tells these keys apart: their segment stops splitting and grows instead.
    FlatHashMap<std::uint64_t, std::string, SameHash> map;
    // Past three quarters of the largest segment.
    constexpr std::uint64_t kCount = FlatHashMap<std::uint64_t, std::string>::kMaxSegmentSlots * 3 / 4 + 64;
    for (std::uint64_t key = 0; key < kCount; ++key)
        ASSERT_TRUE(map.tryEmplace(key, std::to_string(key)).second);
    // The even keys below kCount number kCount / 2 as long as kCount is even.
    EXPECT_EQ(map.eraseIf([](const auto& entry) { return entry.key % 2 == 0; }), kCount / 2);
    // The odd keys must still be found after half of their shared probe run has gone.
    for (std::uint64_t key = 0; key < kCount; ++key) {
        const auto* value = map.find(key);
        if (key % 2 == 0)
            EXPECT_EQ(value, nullptr) << key;
        else
            EXPECT_TRUE(value != nullptr && *value == std::to_string(key)) << key;
    }
}

TEST(FlatHashMapTest, GrowsReservesAndClears)
{
    FlatHashMap<std::uint64_t, std::string> map;
    // Looking up and erasing must work before the first insertion.
    EXPECT_EQ(map.find(1), nullptr);
    EXPECT_FALSE(map.erase(1));
    map.reserve(1000);
    for (std::uint64_t key = 0; key < 1000; ++key)
        map[key] = std::to_string(key);
    map[5] += "!";
    EXPECT_EQ(map.size(), 1000u);
    EXPECT_EQ(*map.find(5), "5!");
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.begin(), map.end());
    // A cleared map must take new keys, not just report itself empty.
    EXPECT_TRUE(map.tryEmplace(3, "three").second);
    EXPECT_EQ(*map.find(3), "three");
}

TEST(FlatHashMapTest, SetsCompareByTheirKeys)
{
    FlatHashSet<std::uint64_t> set{3, 1, 2};
    EXPECT_FALSE(set.insert(2));
    EXPECT_TRUE(set.insert(9));
    EXPECT_TRUE(set.erase(3));
    EXPECT_FALSE(set.erase(3));
    // The order in which the keys were given does not count.
    EXPECT_EQ(set, (FlatHashSet<std::uint64_t>{9, 2, 1}));
    EXPECT_NE(set, (FlatHashSet<std::uint64_t>{9, 2}));
    std::uint64_t sum = 0;
    for (const auto key : set)
        sum += key;
    // 1 + 2 + 9, each key visited once.
    EXPECT_EQ(sum, 12u);
}
