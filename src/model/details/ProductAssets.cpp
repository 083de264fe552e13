/*
 * Yields the distinct paths of several packages without allocating during the walk. start()
 * collects pointers to the asset lists and sizes the buffers for the case that no path repeats.
 * next() then folds each path onto the end of one shared string and looks it up in a hash table of
 * those kept before.
 */
#include "model/details/ProductAssets.h"

#include "util/text/StringHelpers.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace velk::model::details {

std::optional<KeptAssetWalk> KeptAssetWalk::start(std::span<const AssetPackageId> packageIds,
                                                  const PackageAssetLists& packageAssets)
{
    KeptAssetWalk walk;
    walk.m_lists.reserve(packageIds.size());
    std::size_t pathBytes = 0;
    for (const auto id : packageIds) {
        const auto found = packageAssets.find(id);
        if (found == packageAssets.end())
            return std::nullopt;
        walk.m_lists.push_back(&found->second);
        walk.m_assetCount += found->second.size();
        for (const auto& asset : found->second)
            pathBytes += asset.path.size();
    }
    // One past the last package: the first next() steps back into it, and an empty package list
    // ends at once.
    walk.m_position = packageIds.size();
    walk.m_folded.reserve(pathBytes);
    walk.m_starts.reserve(walk.m_assetCount);
    // A power of two lets next() wrap with a mask, and free slots end each probe: 20 assets give
    // 40, rounded up to 64.
    walk.m_slots.assign(std::bit_ceil(std::max<std::size_t>(walk.m_assetCount * 2, 16)), 0);
    return walk;
}

bool KeptAssetWalk::next()
{
    const auto mask = m_slots.size() - 1;
    const std::hash<std::string_view> hash;
    for (;;) {
        if (m_position == m_lists.size() || m_index == m_lists[m_position]->size()) {
            // The next package, towards the front of the list.
            if (m_position == 0)
                return false;
            --m_position;
            m_index = 0;
            continue;
        }
        const auto& asset = (*m_lists[m_position])[m_index++];
        const auto start = m_folded.size();
        m_folded.append(asset.path);
        util::text::foldInPlace(std::span(m_folded).subspan(start));
        const auto folded = std::string_view(m_folded).substr(start);
        auto slot = hash(folded) & mask;
        bool isKept = true;
        for (; m_slots[slot] != 0; slot = (slot + 1) & mask) {
            const auto other = m_slots[slot] - 1;
            // The newest kept path has no successor in m_starts, so it ends where the candidate
            // begins: with starts 0 and 3 and the candidate at 6, path 1 is bytes 3 to 5.
            const auto end = other + 1 < m_starts.size() ? m_starts[other + 1] : start;
            if (std::string_view(m_folded).substr(m_starts[other], end - m_starts[other]) == folded) {
                isKept = false;
                break;
            }
        }
        if (!isKept) {
            // Drops the repeat's bytes, or they would count as the tail of the last kept path.
            m_folded.resize(start);
            continue;
        }
        m_slots[slot] = static_cast<std::uint32_t>(m_starts.size() + 1);
        m_starts.push_back(start);
        m_current = &asset;
        return true;
    }
}

} // namespace velk::model::details
