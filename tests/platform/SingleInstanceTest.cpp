#include "platform/SingleInstance.h"

#include "support/ChildProcess.h"
#include "support/FileMode.h"
#include "support/JuceEnvironment.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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

/** A connection to the running instance's socket, made as a later start makes it; closed when
    destroyed unless closed before. */
class InstanceConnection {
public:
    explicit InstanceConnection(const std::filesystem::path& socketPath)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            close();
    }
    ~InstanceConnection() { close(); }
    InstanceConnection(const InstanceConnection&) = delete;
    InstanceConnection& operator=(const InstanceConnection&) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] int fd() const { return m_fd; }

    /** Whether the instance has closed the connection (without waiting). */
    [[nodiscard]] bool wasClosedByPeer() const
    {
        char byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }

    /** Sends the text as a later start does: its length in four bytes, least significant first,
        then the text. */
    bool send(const std::string& text) const
    {
        const auto length = static_cast<std::uint32_t>(text.size());
        const std::array<char, 4> prefix{static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                                         static_cast<char>((length >> 16) & 0xff), static_cast<char>(length >> 24)};
        const std::string message = std::string(prefix.data(), prefix.size()) + text;
        return ::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }

    /** The one byte the instance answers; 0 when none came. */
    [[nodiscard]] char answer() const
    {
        char byte = 0;
        return ::recv(m_fd, &byte, 1, 0) == 1 ? byte : 0;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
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

// The instance acknowledges each text; a start that hung up before the answer must not end the
// running instance (a write to a closed connection raises SIGPIPE).
TEST_F(SingleInstanceTest, AStartThatHungUpBeforeTheAnswerLeavesTheInstanceRunning)
{
    struct sigaction brokenPipe {};
    ::sigaction(SIGPIPE, nullptr, &brokenPipe);
    ASSERT_EQ(brokenPipe.sa_handler, SIG_DFL);
    std::vector<std::string> received;
    auto running = SingleInstance::claim("Tovlin", "own", [&received](std::string text) {
        received.push_back(std::move(text));
    });
    ASSERT_TRUE(running.has_value());
    ASSERT_NE(running->instance, nullptr);

    // The second start hands its text over and hangs up before the instance answers it.
    InstanceConnection waited(folder() / "instance.sock");
    InstanceConnection hungUp(folder() / "instance.sock");
    ASSERT_TRUE(waited.isOpen());
    ASSERT_TRUE(hungUp.isOpen());
    ASSERT_TRUE(hungUp.send("gone"));
    hungUp.close();
    ASSERT_TRUE(waited.send("held"));
    EXPECT_EQ(waited.answer(), 'A');

    // A later start is served after the one that hung up: the instance lives and listens.
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return received.size() == 2; }));
    const auto later = SingleInstance::claim("Tovlin", "later", {});
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->instance, nullptr);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return received.size() == 3; }));
    std::ranges::sort(received.begin(), received.begin() + 2);
    EXPECT_EQ(received, (std::vector<std::string>{"gone", "held", "later"}));
}

// A peer that sends its text one byte at a time, slower than ever to finish, holds neither a
// later start nor the instance: it is dropped once its time for the whole text has passed.
TEST_F(SingleInstanceTest, APeerThatTricklesItsTextHoldsNoOtherStart)
{
    std::vector<std::string> received;
    auto running = SingleInstance::claim("Tovlin", "own", [&received](std::string text) {
        received.push_back(std::move(text));
    });
    ASSERT_TRUE(running.has_value());
    ASSERT_NE(running->instance, nullptr);

    InstanceConnection trickling(folder() / "instance.sock");
    ASSERT_TRUE(trickling.isOpen());
    bool wasDropped = false;
    std::thread trickler([&] {
        // A text of a thousand bytes: at this pace it would take longer than the bound.
        const std::array<char, 4> length{static_cast<char>(1000 & 0xff), static_cast<char>(1000 >> 8), 0, 0};
        const auto bound = std::chrono::steady_clock::now() + kBound;
        for (std::size_t sent = 0; std::chrono::steady_clock::now() < bound; ++sent) {
            const char byte = sent < length.size() ? length[sent] : 'x';
            if (::send(trickling.fd(), &byte, 1, MSG_NOSIGNAL) != 1 || trickling.wasClosedByPeer()) {
                wasDropped = true;
                return;
            }
            // Waits for the instance to hang up, at most the pace of the trickle (each byte well
            // within any patience for the next one).
            pollfd hangUp{.fd = trickling.fd(), .events = POLLRDHUP, .revents = 0};
            if (::poll(&hangUp, 1, 100) == 1 && trickling.wasClosedByPeer()) {
                wasDropped = true;
                return;
            }
        }
    });

    const auto later = SingleInstance::claim("Tovlin", "later", {});
    trickler.join();
    ASSERT_TRUE(later.has_value()) << velk::platform::describe(later.error(), folder());
    EXPECT_EQ(later->instance, nullptr);
    EXPECT_TRUE(wasDropped) << "the trickling peer is dropped within its time for the whole text";
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return !received.empty(); }));
    ASSERT_TRUE(tovlin::test::runQueuedMessages());
    EXPECT_EQ(received, std::vector<std::string>{"later"});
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

// Without a runtime folder the channel lives where only the user can make it: in the data
// folder, or in /tmp (checked there) only when the socket's path would not fit an address.
TEST(SingleInstanceFolder, WithoutARuntimeFolderFallsBackToTheUsersDataFolder)
{
    const std::string tmpFolder = "/tmp/tovlin-" + std::to_string(::geteuid());
    // The socket's path (folder + "/instance.sock") must stay below the 108 bytes of an address.
    const std::string longest = "/" + std::string(108 - 1 - std::string("/Tovlin-instance/instance.sock").size() - 1, 'd');
    const struct {
        const char* runtime;
        std::string data;
        std::string expected;
    } cases[] = {
        {"/run/user/1000", "/home/someone/.local/share", "/run/user/1000/Tovlin"},
        {nullptr, "/home/someone/.local/share", "/home/someone/.local/share/Tovlin-instance"},
        {nullptr, longest, longest + "/Tovlin-instance"},
        {nullptr, longest + "d", tmpFolder},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.data);
        tovlin::test::ScopedEnvironment environment;
        if (entry.runtime != nullptr)
            environment.set("XDG_RUNTIME_DIR", entry.runtime);
        else
            environment.unset("XDG_RUNTIME_DIR");
        environment.set("XDG_DATA_HOME", entry.data);
        EXPECT_EQ(SingleInstance::folderFor("Tovlin"), entry.expected);
    }
}

TEST(SingleInstanceFolder, WithoutARuntimeFolderLaterStartsReachTheInstanceThroughTheDataFolder)
{
    tovlin::test::TemporaryDirectory data;
    tovlin::test::ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("XDG_DATA_HOME", (data.path() / "not" / "yet" / "made").string());
    std::vector<std::string> received;
    auto running = SingleInstance::claim("Tovlin", "own", [&received](std::string text) {
        received.push_back(std::move(text));
    });
    ASSERT_TRUE(running.has_value()) << velk::platform::describe(running.error(), SingleInstance::folderFor("Tovlin"));
    ASSERT_NE(running->instance, nullptr);
    const auto folder = data.path() / "not" / "yet" / "made" / "Tovlin-instance";
    EXPECT_EQ(tovlin::test::fileMode(folder), 0700);
    EXPECT_EQ(tovlin::test::fileMode(folder / "instance.sock"), 0600);

    const auto later = SingleInstance::claim("Tovlin", "later", {});
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->instance, nullptr);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"later"});
}

// A folder another user made in the channel's place is refused, and the sentence names its owner.
TEST_F(SingleInstanceTest, AFolderOfAnotherUserIsRefusedNamingItsOwner)
{
    std::filesystem::create_directory(folder());
    std::filesystem::permissions(folder(), std::filesystem::perms(0700));
    if (::chown(folder().c_str(), 54321, 54321) != 0)
        GTEST_SKIP() << "only the administrator can give a folder to another user";
    const auto claimed = SingleInstance::claim("Tovlin", "", {});
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error(), SingleInstanceError::kFolderUnusable);
    EXPECT_NE(velk::platform::describe(claimed.error(), folder()).find(folder().string() + " (it belongs to uid 54321)"),
              std::string::npos)
        << velk::platform::describe(claimed.error(), folder());
}
