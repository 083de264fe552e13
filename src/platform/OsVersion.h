#pragma once

#include <cstdint>
#include <optional>

namespace velk::platform {

/** The running system's version numbers (Windows: major, minor and build number). */
struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;

    friend bool operator==(const OsVersion&, const OsVersion&) = default;
};

/** The running system's version, or nothing when the system does not say. Linux: the kernel
    release of uname ("6.1.0-13-amd64" gives 6, 1, 0). Any thread; never throws. */
[[nodiscard]] std::optional<OsVersion> queryOsVersion() noexcept;

} // namespace velk::platform
