#pragma once

#include <string_view>

namespace tovlin::test {

/** Notes that a harness delivered an event of the type. Every service test process keeps the
    types it saw; with TOVLIN_EVENT_COVERAGE_DIR set, it writes them there when its tests end,
    and `EventCoverage.Report` (run by ctest after the whole service suite) lists the published
    event types that no test saw. */
void noteEventSeen(std::string_view name);

} // namespace tovlin::test
