/*
 * Hands out texts fixed at build time as views, so callers use functions instead of the macros.
 */
#include "application/BuildInfo.h"

#include "application/BuildHash.h"

namespace velk::application {

std::string_view buildHash() noexcept
{
    return TOVLIN_BUILD_HASH;
}

std::string_view configuredContentHost() noexcept
{
    return TOVLIN_CONTENT_HOST;
}

std::string_view configuredExtraCaFile() noexcept
{
    return TOVLIN_EXTRA_CA_FILE;
}

} // namespace velk::application
