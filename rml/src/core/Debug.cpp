/*
 * Owns the program-wide statistics and change counter, handed out by reference for callers to
 * update in place; ResetStats leaves the counter alone.
 */
#include "core/Globals.h"

namespace Rml {

namespace Detail {

Debug::Stats& MutableStats()
{
    static Debug::Stats stats;
    return stats;
}

std::uint64_t& ChangeCount()
{
    static std::uint64_t count = 1;
    return count;
}

} // namespace Detail

const Debug::Stats& Debug::GetStats()
{
    return Detail::MutableStats();
}

void Debug::ResetStats()
{
    Detail::MutableStats() = Stats{};
}

} // namespace Rml
