#include "core/Globals.h"

namespace Rml {

namespace Detail {

Debug::Stats& MutableStats()
{
    static Debug::Stats stats;
    return stats;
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
