#include "platform/ExternalOpener.h"

#include "debug/Log.h"
#include "platform/BrokenPipe.h"
#include "support/RecordingOpener.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace {

using velk::platform::openPath;
using velk::platform::openUrl;
using Arguments = std::vector<std::string>;

TEST(ExternalOpenerTest, OnlyHttpsAddressesAreOpened)
{
    tovlin::test::RecordingOpener opener;
    tovlin::test::TestLogger logger;
    const char* refused[] = {"file:///bin/sh", "http://example.com/", "javascript:alert(1)", "", "https://",
                             "https:example.com", " https://example.com", "-https://example.com",
                             "xdg-open://x"};
    for (const std::string url : refused) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(openUrl(url));
    }
    EXPECT_FALSE(openUrl(std::string_view("https://a\0b", 11)));
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "only https addresses are opened"), std::size(refused) + 1);
    EXPECT_FALSE(logger.contains("bin/sh")); // the refused address is not repeated

    // The first start the opener records is the next accepted address: none of the above started it.
    ASSERT_TRUE(openUrl("HTTPS://store.example.com/p/1?a=1&b=2"));
    EXPECT_EQ(opener.next(), Arguments{"HTTPS://store.example.com/p/1?a=1&b=2"});
}

TEST(ExternalOpenerTest, AnAddressReachesTheOpenerAsOneArgumentWithoutAShell)
{
    tovlin::test::RecordingOpener opener;
    const auto marker = opener.directory() / "touched";
    const std::string addresses[] = {
        "https://x/$(touch " + marker.native() + ")",
        "https://x/`touch " + marker.native() + "`;touch " + marker.native() + "|x&y>z 'q\" \\n\n--help",
    };
    for (const auto& address : addresses) {
        ASSERT_TRUE(openUrl(address));
        EXPECT_EQ(opener.next(), Arguments{address});
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExternalOpenerTest, AbsolutePathsAreOpenedAsOneArgument)
{
    tovlin::test::RecordingOpener opener;
    tovlin::test::TestLogger logger;
    EXPECT_FALSE(openPath("-x"));
    EXPECT_FALSE(openPath("Tovlin Manual.pdf"));
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "not absolute"), 2u);

    const auto document = opener.directory() / "a folder" / "Tovlin Manual.pdf";
    ASSERT_TRUE(openPath(document));
    EXPECT_EQ(opener.next(), Arguments{document.native()});
}

// The program ignores SIGPIPE; the opener and what it starts get the system's default back.
TEST(ExternalOpenerTest, TheOpenerStartsWithTheDefaultBrokenPipeHandling)
{
    struct sigaction saved {};
    ::sigaction(SIGPIPE, nullptr, &saved);
    velk::platform::ignoreBrokenPipeSignal();
    // The opener records the mask of the signals it ignores, as the system reports it.
    tovlin::test::RecordingOpener opener("\"$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\"");
    const bool opened = openUrl("https://example.com/");
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(opened);
    const auto recorded = opener.next();
    ASSERT_TRUE(recorded.has_value());
    ASSERT_EQ(recorded->size(), 1u);
    const unsigned long long ignored = std::stoull(recorded->front(), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "ignored signals: " << recorded->front();
}

TEST(ExternalOpenerTest, AMissingOpenerIsAWarning)
{
    tovlin::test::TemporaryDirectory empty;
    tovlin::test::ScopedEnvironment environment;
    environment.set("PATH", empty.path().native());
    tovlin::test::TestLogger logger;
    EXPECT_FALSE(openUrl("https://example.com/"));
    EXPECT_FALSE(openPath(empty.path()));
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "xdg-open is not installed"), 2u);
}

} // namespace
