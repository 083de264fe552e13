#pragma once

#include "model/Identities.h"
#include "model/ProductTask.h"
#include "model/details/ProductAssets.h"
#include "model/details/service/AsyncDataRequest.h"

#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::model::details::service {

/** Whose task waits for an asset list: the product and the kind of its task. */
struct AssetRequester {
    ProductId product;
    ProductTaskType task = ProductTaskType::kScanning;

    friend bool operator==(const AssetRequester&, const AssetRequester&) = default;
};

/** One worker's request for the asset list of a version, tagged with its requester. */
struct AssetWaiter {
    AssetRequester requester;
    AsyncDataRequest<ProductAssets> request;
};

/** The waiting requests of each version, in filing order. Every requester of a version waits:
    none is turned away because another asked first. */
class AssetWaiters {
public:
    void add(ProductVersionId version, AssetWaiter waiter) { m_waiters[version].push_back(std::move(waiter)); }

    /** Answers every request of the version with the value (a copy each) and forgets them. */
    void answer(ProductVersionId version, const std::optional<ProductAssets>& value)
    {
        const auto found = m_waiters.find(version);
        if (found == m_waiters.end())
            return;
        for (auto& waiter : found->second)
            waiter.request.answer(value);
        m_waiters.erase(found);
    }

    /** Answers the requester's requests with nothing and forgets them; the others keep waiting. */
    void abandon(const AssetRequester& requester)
    {
        for (auto entry = m_waiters.begin(); entry != m_waiters.end();) {
            std::erase_if(entry->second, [&](const AssetWaiter& waiter) { return waiter.requester == requester; });
            entry = entry->second.empty() ? m_waiters.erase(entry) : std::next(entry);
        }
    }

    [[nodiscard]] bool contains(ProductVersionId version) const { return m_waiters.contains(version); }
    [[nodiscard]] bool empty() const noexcept { return m_waiters.empty(); }
    /** Forgets every request; each is answered with nothing as it goes. */
    void clear() noexcept { m_waiters.clear(); }
    /** Takes every request out, leaving this empty. */
    [[nodiscard]] std::unordered_map<ProductVersionId, std::vector<AssetWaiter>> take() { return std::exchange(m_waiters, {}); }

private:
    std::unordered_map<ProductVersionId, std::vector<AssetWaiter>> m_waiters;
};

} // namespace velk::model::details::service
