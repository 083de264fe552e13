#pragma once

#include <cstdint>

namespace velk::model {

/** Whether a request only evaluates an operation (what it would do, what would stop it) or
    performs it. */
enum class DryRun : std::int64_t {
    kYes = 0, ///< evaluate only; nothing changes
    kNo = 1,  ///< perform
};

} // namespace velk::model
