#include "platform/SingleInstance.h"

#include "support/ChildProcess.h"
#include "support/FileMode.h"
#include "support/JuceEnvironment.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using velk::platform::SingleInstance;
using velk::platform::SingleInstanceError;
using namespace std::chrono_literals;

namespace {

/** A generous bound on each wait for the helper (a deadlock guard, not a measurement: the
    helper itself gives up reaching a running instance after two seconds). */
constexpr auto kBound = 20s;

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() { m_environment.set("XDG_RUNTIME_DIR", m_runtime.path().string()); }

    [[nodiscard]] std::filesystem::path folder() const { return m_runtime.path() / "Tovlin"; }

    static tovlin::test::ChildProcess start(std::vector<std::string> arguments)
    {
        return tovlin::test::ChildProcess(TOVLIN_INSTANCE_HELPER, std::move(arguments));
    }

    /** A later start with the arguments: it must hand them over and exit with status 0. */
    static void handOver(std::vector<std::string> arguments)
    {
        auto later = start(std::move(arguments));
        ASSERT_TRUE(later.isRunning());
        EXPECT_EQ(later.waitForExit(kBound), 0) << "a later start runs no instance of its own";
    }

    /** Stops the running helper through the channel and returns what it printed from
        "listening" on (a debug build of the framework prints its version first). */
    static std::string stop(tovlin::test::ChildProcess& first)
    {
        handOver({"--stop"});
        EXPECT_TRUE(first.readUntil("stopped\n", kBound)) << first.output();
        EXPECT_EQ(first.waitForExit(kBound), 0);
        return first.output().substr(first.output().find("listening"));
    }

    tovlin::test::TemporaryDirectory m_runtime;
    tovlin::test::ScopedEnvironment m_environment;
};

} // namespace

TEST(SingleInstancePeer, ServesOnlyTheSameUser)
{
    EXPECT_TRUE(velk::platform::isPeerAllowed({1234, 1000}, 1000));
    EXPECT_FALSE(velk::platform::isPeerAllowed({1234, 1001}, 1000));
    EXPECT_FALSE(velk::platform::isPeerAllowed({1234, 0}, 1000)) << "not even the administrator";
    EXPECT_FALSE(velk::platform::isPeerAllowed({1234, 1000}, 0));
}

TEST_F(SingleInstanceTest, LaterStartHandsItsParametersOverExactlyOnceAndExits)
{
    auto first = start({"korvelando-tovlin://authentication?code=own"});
    ASSERT_TRUE(first.readUntil("listening\n", kBound)) << first.output();
    EXPECT_EQ(tovlin::test::fileMode(folder()), 0700);
    EXPECT_EQ(tovlin::test::fileMode(folder() / "instance.sock"), 0600);

    const std::string redirect = "Korvelando-Tovlin://authentication?code=abc%20d&kc_idp_hint=partner";
    handOver({redirect, "--second word"});

    const std::string parameters = redirect + " --second word";
    EXPECT_EQ(stop(first), "listening\nreceived " + std::to_string(parameters.size()) + ": " + parameters
                               + "\nreceived 6: --stop\nstopped\n")
        << "the running instance's own arguments are not handed to it";
    EXPECT_FALSE(std::filesystem::exists(folder() / "instance.sock")) << "the socket goes with the instance";
}

TEST_F(SingleInstanceTest, StartAfterAKilledInstanceReplacesItsSocket)
{
    {
        auto killed = start({});
        ASSERT_TRUE(killed.readUntil("listening\n", kBound)) << killed.output();
        killed.signal(SIGKILL);
        EXPECT_FALSE(killed.waitForExit(kBound).has_value()) << "killed, not exited";
    }
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder() / "instance.sock")));

    auto next = start({});
    ASSERT_TRUE(next.readUntil("listening\n", kBound)) << next.output();
    handOver({"after"});
    EXPECT_EQ(stop(next), "listening\nreceived 5: after\nreceived 6: --stop\nstopped\n");
}

TEST_F(SingleInstanceTest, TextsUpToTheCapArriveOnTheMessageThreadLongerOnesAreRefused)
{
    std::vector<std::string> received;
    auto running = SingleInstance::claim("Tovlin", "own", [&received](std::string text) {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        received.push_back(std::move(text));
    });
    ASSERT_TRUE(running.has_value());
    ASSERT_NE(running->instance, nullptr);

    const std::string largest(velk::platform::kMaxInstanceMessageBytes, 'x');
    const auto handedOver = SingleInstance::claim("Tovlin", largest, {});
    ASSERT_TRUE(handedOver.has_value());
    EXPECT_EQ(handedOver->instance, nullptr);
    const auto refused = SingleInstance::claim("Tovlin", largest + "x", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), SingleInstanceError::kMessageTooLong);

    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return !received.empty(); }));
    ASSERT_TRUE(tovlin::test::runQueuedMessages());
    EXPECT_EQ(received, std::vector<std::string>{largest});
}

TEST_F(SingleInstanceTest, RefusesAFolderThatIsALinkAndNarrowsAWideOne)
{
    const auto elsewhere = m_runtime.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder());
    const auto linked = SingleInstance::claim("Tovlin", "", {});
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), SingleInstanceError::kFolderUnusable);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "instance.lock"));

    std::filesystem::remove(folder());
    std::filesystem::create_directory(folder());
    std::filesystem::permissions(folder(), std::filesystem::perms(0755));
    const auto narrowed = SingleInstance::claim("Tovlin", "", {});
    ASSERT_TRUE(narrowed.has_value());
    EXPECT_NE(narrowed->instance, nullptr);
    EXPECT_EQ(tovlin::test::fileMode(folder()), 0700);
}

TEST(SingleInstanceFolder, FallsBackToAFolderOfTheUserInTmp)
{
    tovlin::test::ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::folderFor("Tovlin"), "/tmp/tovlin-" + std::to_string(::geteuid()));
}
