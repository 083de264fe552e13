// The end-to-end build's settings: the backend's address and its certificate authority come from
// the test (the local backend takes a free port for each run), and the build hash is fixed so the
// screens do not change with each commit. Linked into tovlin_e2e (and the window benchmark's
// program) before the application library,
// so the library's own definitions are never pulled in.

#include "application/BuildInfo.h"

#include <cstdlib>
#include <string_view>

namespace velk::application {

namespace {

std::string_view fromEnvironment(const char* name, std::string_view fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : fallback;
}

} // namespace

std::string_view buildHash() noexcept
{
    return "e2e00000";
}

std::string_view configuredContentHost() noexcept
{
    return fromEnvironment("TOVLIN_E2E_CONTENT_HOST", "https://localhost:8443");
}

std::string_view configuredExtraCaFile() noexcept
{
    return fromEnvironment("TOVLIN_E2E_CA_FILE", "");
}

} // namespace velk::application
