/*
 * Checks how a kernel release text becomes three version numbers, using a table of texts, and that
 * the running system yields a version.
 */
#include "platform/OsVersion.h"
#include "platform/linux/KernelRelease.h"

#include <gtest/gtest.h>

namespace {

using velk::platform::OsVersion;

TEST(PlatformOsVersionTest, KernelReleaseNumbers)
{
    // An empty version means that the text is refused as a whole.
    struct Case {
        const char* release;
        std::optional<OsVersion> version;
    };
    // Parsing stops at the first thing that does not fit, and the remaining parts are 0: "6..2"
    // gives 6.0.0, not 6.0.2, and a fourth number is ignored. 4294967295 is the largest 32-bit
    // value; one more is refused, and so is an overflow in a later part.
    for (const auto& [release, version] : std::initializer_list<Case>{
             {"6.1.0-13-amd64", OsVersion{6, 1, 0}},
             {"5.15.153.1-microsoft-standard-WSL2", OsVersion{5, 15, 153}},
             {"6.8.0", OsVersion{6, 8, 0}},
             {"6.1", OsVersion{6, 1, 0}},
             {"6", OsVersion{6, 0, 0}},
             {"6-rc1", OsVersion{6, 0, 0}},
             {"6..2", OsVersion{6, 0, 0}},
             {"4294967295.0.1", OsVersion{4294967295u, 0, 1}},
             {"4294967296.0.1", std::nullopt},
             {"6.99999999999", std::nullopt},
             {"v6.1.0", std::nullopt},
             {"-6.1", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(release);
        EXPECT_EQ(velk::platform::linux_details::parseKernelRelease(release), version);
    }
}

TEST(PlatformOsVersionTest, TheRunningKernelHasAVersion)
{
    const auto version = velk::platform::queryOsVersion();
    ASSERT_TRUE(version.has_value());
    EXPECT_GT(version->major, 0u);
}

} // namespace
