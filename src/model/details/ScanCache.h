#pragma once

#include "model/details/PathCache.h"

#include <memory>

namespace velk::model::details {

/** The folder listings shared by a batch of scans, so that the batch lists every folder at most
    once. Copies share one PathCache (shared ownership): the product service keeps one while scans
    are queued and hands a copy to each scan, which keeps the cache alive until it ends. No lock:
    the scans that share a cache must run one after another. */
class ScanCache {
public:
    /** An empty cache. Any thread. */
    ScanCache() : m_pathCache(std::make_shared<PathCache>()) {}

    /** The shared listings. Valid while any copy of this cache lives. */
    [[nodiscard]] PathCache& pathCache() const noexcept { return *m_pathCache; }

private:
    std::shared_ptr<PathCache> m_pathCache;
};

} // namespace velk::model::details
