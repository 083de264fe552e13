#include "platform/ExternalOpener.h"

#include "debug/Log.h"
#include "platform/BrokenPipe.h"
#include "support/RecordingOpener.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

/** Whether the child has been reaped (it is no child of this process any more); waits up to 10 s
    for it, as the reaper looks at its openers every 500 ms. */
bool waitUntilReaped(pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: only looks, so the test never reaps a child itself.
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Openers that end are reaped, also while one started before them lives on.
TEST(ExternalOpenerTest, OpenersThatEndedAreReapedWhileAnEarlierOneLivesOn)
{
    tovlin::test::TemporaryDirectory folder;
    const auto release = folder.path() / "release";
    // Lets the lingering opener end, also when the test stops early.
    struct Release {
        std::filesystem::path file;
        ~Release() { std::ofstream(file) << "go"; }
    } releaseAtTheEnd{release};
    // Each opener records its process id.
    const auto openedPid = [](tovlin::test::RecordingOpener& opener) -> pid_t {
        const auto recorded = opener.next();
        return recorded && recorded->size() == 1 ? static_cast<pid_t>(std::stol(recorded->front())) : 0;
    };
    pid_t lingering = 0;
    {
        // The first opener records, then lives until the release file is there.
        tovlin::test::RecordingOpener opener("\"$$\" > \"$(dirname \"$0\")/record\"; while [ ! -e '" + release.native()
                                             + "' ]; do sleep 0.05; done; true");
        ASSERT_TRUE(openUrl("https://example.com/lingering"));
        lingering = openedPid(opener);
        ASSERT_NE(lingering, 0);
    }
    std::vector<pid_t> ended;
    {
        tovlin::test::RecordingOpener opener("\"$$\"");
        for (const std::string url : {"https://example.com/1", "https://example.com/2"}) {
            ASSERT_TRUE(openUrl(url));
            ended.push_back(openedPid(opener));
            ASSERT_NE(ended.back(), 0);
        }
    }
    for (const auto child : ended)
        EXPECT_TRUE(waitUntilReaped(child)) << child;
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(lingering), &info, WEXITED | WNOHANG | WNOWAIT), 0)
        << "the lingering opener is still a child";
    std::ofstream(release) << "go";
    EXPECT_TRUE(waitUntilReaped(lingering));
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
