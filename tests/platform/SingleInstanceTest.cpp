#include "platform/SingleInstance.h"

#include "debug/Log.h"
#include "debug/RepeatedLineLimiter.h"

#include "support/ChildProcess.h"
#include "support/EnforcedPermissions.h"
#include "support/FileMode.h"
#include "support/JuceEnvironment.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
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

/** A user id that is not the test's, for folders and processes of another user. */
constexpr unsigned kOtherUser = 54321;

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
    {
        std::filesystem::permissions(m_runtime.path(), std::filesystem::perms(0755));
        m_environment.set("XDG_RUNTIME_DIR", m_runtime.path().string());
    }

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

// A flood of connections from the same user, each held open past the places the instance has
// or each announcing a text over the cap, gives each warning at most once per interval, with a
// count of those left out, instead of one line per connection.
TEST_F(SingleInstanceTest, AFloodOfConnectionsGivesOneWarningPerIntervalWithACount)
{
    struct Case {
        const char* name;
        bool announcesTooLong;
        const char* warning;
    };
    const Case cases[] = {
        {"connections that send nothing", false, "Single instance: dropped a connection"},
        {"texts over the cap", true, "Single instance: refused a text of"},
    };
    constexpr int kConnections = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tovlin::test::TestLogger log;
        const auto begin = std::chrono::steady_clock::now();
        {
            auto running = SingleInstance::claim("Tovlin", "own", [](std::string) {});
            ASSERT_TRUE(running.has_value());
            ASSERT_NE(running->instance, nullptr);
            std::vector<std::unique_ptr<InstanceConnection>> flood;
            for (int i = 0; i < kConnections; ++i) {
                auto connection = std::make_unique<InstanceConnection>(folder() / "instance.sock");
                ASSERT_TRUE(connection->isOpen());
                if (c.announcesTooLong) {
                    const auto length = static_cast<std::uint32_t>(velk::platform::kMaxInstanceMessageBytes + 1);
                    const std::array<char, 4> prefix{static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                                                     static_cast<char>((length >> 16) & 0xff), static_cast<char>(length >> 24)};
                    ASSERT_EQ(::send(connection->fd(), prefix.data(), prefix.size(), MSG_NOSIGNAL), 4);
                }
                flood.push_back(std::move(connection));
            }
            // A start after the flood is still served, once every connection before it was taken.
            const auto later = SingleInstance::claim("Tovlin", "later", {});
            ASSERT_TRUE(later.has_value()) << velk::platform::describe(later.error(), folder());
            EXPECT_EQ(later->instance, nullptr);
        }
        // The instance has gone and reported what it held back. At most one line per interval
        // begun, and one at the end.
        const auto intervals = static_cast<std::size_t>(
            (std::chrono::steady_clock::now() - begin) / quarn::debug::RepeatedLineLimiter::kDefaultInterval);
        std::size_t lines = 0;
        std::size_t counted = 0;
        for (const auto& line : log.lines()) {
            if (!line.text.starts_with(c.warning))
                continue;
            EXPECT_EQ(line.level, quarn::debug::kWarn);
            ++lines;
            const auto more = line.text.find("(and ");
            counted += 1 + (more == std::string::npos ? 0 : std::stoul(line.text.substr(more + 5)));
        }
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, 2 + intervals);
        if (c.announcesTooLong)
            EXPECT_EQ(counted, std::size_t{kConnections}) << "every refused text is counted";
        else
            EXPECT_LE(counted, std::size_t{kConnections});
    }
}

// An instance that is ending (its window gone, its files still being written) takes no text: it
// answers that it is ending, and a later start waits for its end, then runs as the instance
// itself, its own text unread, instead of giving up as unanswered and ending.
TEST_F(SingleInstanceTest, ALaterStartWaitsForAnEndingInstanceAndThenTakesItsPlace)
{
    std::vector<std::string> received;
    auto ending = SingleInstance::claim("Tovlin", "own", [&received](std::string text) {
        received.push_back(std::move(text));
    });
    ASSERT_TRUE(ending.has_value());
    ASSERT_NE(ending->instance, nullptr);
    ending->instance->announceEnding();

    InstanceConnection connection(folder() / "instance.sock");
    ASSERT_TRUE(connection.isOpen());
    ASSERT_TRUE(connection.send("taken while ending?"));
    EXPECT_EQ(connection.answer(), 'E');

    tovlin::test::TestLogger log;
    std::optional<std::expected<SingleInstance::Claim, SingleInstanceError>> later;
    std::thread start([&later] { later = SingleInstance::claim("Tovlin", "Korvelando-Tovlin://late", {}); });
    // The instance ends only once the later start has been told to wait (no timing).
    const bool waited = log.waitFor("Single instance: this start waits for the instance that is ending", kBound);
    EXPECT_TRUE(waited);
    ending->instance.reset();
    start.join();
    ASSERT_TRUE(later.has_value());
    ASSERT_TRUE(later->has_value()) << velk::platform::describe(later->error(), folder());
    EXPECT_NE((*later)->instance, nullptr) << "the later start runs as the instance once the ending one has gone";
    ASSERT_TRUE(tovlin::test::runQueuedMessages());
    EXPECT_TRUE(received.empty()) << "an ending instance takes no text";

    // The instance that took the place serves later starts as any first one.
    const auto next = SingleInstance::claim("Tovlin", "next", {});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->instance, nullptr);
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

// The lock a start makes is 0600 whatever the umask took off, so the next start takes it too.
TEST_F(SingleInstanceTest, TheLockMadeUnderAnyUmaskIsTakenAgain)
{
    for (const mode_t mask : {mode_t{0022}, mode_t{0077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove_all(folder());
        {
            const tovlin::test::ScopedUmask umask(mask);
            const auto first = SingleInstance::claim("Tovlin", "", {});
            ASSERT_TRUE(first.has_value()) << velk::platform::describe(first.error(), folder());
            ASSERT_NE(first->instance, nullptr);
        }
        EXPECT_EQ(tovlin::test::fileMode(folder() / "instance.lock"), 0600);
        const auto again = SingleInstance::claim("Tovlin", "", {});
        ASSERT_TRUE(again.has_value()) << velk::platform::describe(again.error(), folder());
        EXPECT_NE(again->instance, nullptr);
    }
}

// A lock of the user's that no one else could ever open, but whose mode is not 0600 (an earlier
// build made it 0400 under umask 0277), is taken back: the start holds the channel and a later
// start hands its text over, never running beside it. One the user cannot open at all is refused,
// the sentence saying so with its mode. Mode bits hold for the claims even when the tests run as root.
TEST_F(SingleInstanceTest, ALockOnlyTheUserCouldOpenIsTakenBackOneTheUserCannotOpenIsRefused)
{
    const struct {
        std::filesystem::perms mode;
        /** What the sentence says of a refused lock; taken back when null. */
        const char* refusal;
    } cases[] = {
        {std::filesystem::perms(0400), nullptr},
        {std::filesystem::perms(0700), nullptr},
        {std::filesystem::perms(0000), "which this user cannot open (its mode is 0000"},
        {std::filesystem::perms(0200), "which this user cannot open (its mode is 0200"},
    };
    for (const auto& lock : cases) {
        SCOPED_TRACE(static_cast<unsigned>(lock.mode));
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        std::filesystem::permissions(folder(), std::filesystem::perms(0700));
        const auto path = folder() / "instance.lock";
        const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(made, 0);
        ::close(made);
        std::filesystem::permissions(path, lock.mode);

        std::vector<std::string> received;
        const tovlin::test::ScopedPermissionsEnforced enforced;
        if (!enforced.isEnforced() && ::geteuid() == 0)
            GTEST_SKIP() << "the overrides of file permissions could not be dropped";
        auto first = SingleInstance::claim("Tovlin", "own",
                                           [&received](std::string text) { received.push_back(std::move(text)); });
        if (lock.refusal != nullptr) {
            ASSERT_FALSE(first.has_value()) << "claimed beside a lock of mode " << lock.refusal;
            EXPECT_EQ(first.error(), SingleInstanceError::kFolderUnusable);
            const std::string sentence = velk::platform::describe(first.error(), folder());
            EXPECT_NE(sentence.find("the folder " + folder().string() + " holds instance.lock, " + lock.refusal),
                      std::string::npos)
                << sentence;
            continue;
        }
        ASSERT_TRUE(first.has_value()) << velk::platform::describe(first.error(), folder());
        ASSERT_NE(first->instance, nullptr);
        EXPECT_EQ(tovlin::test::fileMode(path), 0600);
        const auto later = SingleInstance::claim("Tovlin", "later", {});
        ASSERT_TRUE(later.has_value()) << velk::platform::describe(later.error(), folder());
        EXPECT_EQ(later->instance, nullptr) << "two instances side by side";
        ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return !received.empty(); }));
        EXPECT_EQ(received, std::vector<std::string>{"later"});
    }
}

// Anything at the lock's name that is not a regular file is refused at once, the sentence naming
// what it is: a FIFO (whose open for reading would wait for a writer, for ever), a symbolic link,
// a folder, a socket. The claims run with mode bits enforced, as a user's start does, each on a
// thread of its own: a claim that waits past the bound is let go by a writer and fails the case.
TEST_F(SingleInstanceTest, AnythingButARegularFileAtTheLocksNameIsRefusedWithoutWaiting)
{
    enum class Kind { kFifo, kLink, kFolder, kSocket };
    const struct {
        Kind kind;
        std::filesystem::perms mode;
        const char* said;
    } cases[] = {
        {Kind::kFifo, std::filesystem::perms(0400), "which is a FIFO, not a regular file"},
        {Kind::kFifo, std::filesystem::perms(0600), "which is a FIFO, not a regular file"},
        {Kind::kLink, std::filesystem::perms(0600), "which is a symbolic link, not a regular file"},
        {Kind::kFolder, std::filesystem::perms(0700), "which is a folder, not a regular file"},
        {Kind::kSocket, std::filesystem::perms(0600), "which is a socket, not a regular file"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.said) + ", mode " + std::to_string(static_cast<unsigned>(entry.mode)));
        std::filesystem::remove_all(folder());
        std::filesystem::remove(m_runtime.path() / "target");
        std::filesystem::create_directory(folder());
        std::filesystem::permissions(folder(), std::filesystem::perms(0700));
        const auto path = folder() / "instance.lock";
        switch (entry.kind) {
        case Kind::kFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::kLink: {
            const auto target = m_runtime.path() / "target";
            const int made = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(made, 0);
            ::close(made);
            std::filesystem::create_symlink(target, path);
            break;
        }
        case Kind::kFolder:
            std::filesystem::create_directory(path);
            break;
        case Kind::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.string().size(), sizeof address.sun_path);
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(socket, 0);
            const int bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(socket);
            ASSERT_EQ(bound, 0);
            break;
        }
        }
        if (entry.kind != Kind::kLink)
            std::filesystem::permissions(path, entry.mode);

        std::promise<std::expected<SingleInstance::Claim, SingleInstanceError>> result;
        auto claimed = result.get_future();
        bool isEnforced = true;
        std::thread start([&] {
            const tovlin::test::ScopedPermissionsEnforced enforced;
            isEnforced = enforced.isEnforced() || ::geteuid() != 0;
            result.set_value(SingleInstance::claim("Tovlin", "own", {}));
        });
        const bool answered = claimed.wait_for(kBound) == std::future_status::ready;
        if (!answered && entry.kind == Kind::kFifo) {
            // Lets a claim waiting in an open of the FIFO go.
            std::filesystem::permissions(path, std::filesystem::perms(0600));
            const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            start.join();
            if (writer >= 0)
                ::close(writer);
        } else {
            start.join();
        }
        if (!isEnforced)
            GTEST_SKIP() << "the overrides of file permissions could not be dropped";
        EXPECT_TRUE(answered) << "the start waited on what stands at the lock's name";
        ASSERT_TRUE(claimed.valid());
        const auto outcome = claimed.get();
        ASSERT_FALSE(outcome.has_value()) << "claimed beside a lock that is not a regular file";
        EXPECT_EQ(outcome.error(), SingleInstanceError::kFolderUnusable)
            << velk::platform::describe(outcome.error(), folder());
        const std::string sentence = velk::platform::describe(outcome.error(), folder());
        EXPECT_NE(sentence.find("the folder " + folder().string() + " holds instance.lock, " + entry.said),
                  std::string::npos)
            << sentence;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "the entry is left as it is";
    }
}

namespace {

/** A folder given to another user (uid 54321) with the mode; false when this process may not
    give folders away (only the administrator may). */
bool makeForeignFolder(const std::filesystem::path& path, std::filesystem::perms mode)
{
    std::filesystem::create_directory(path);
    std::filesystem::permissions(path, mode);
    return ::chown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

} // namespace

// The channel lives in a folder only the user can make: the runtime folder when it is the
// user's and closed to others, else the data folder however long its path (the socket is
// reached through the open folder); never a shared folder such as /tmp.
TEST(SingleInstanceFolder, IsAlwaysAFolderOnlyTheUserCanMake)
{
    tovlin::test::TemporaryDirectory root;
    const auto runtime = root.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms(0700));
    const auto shared = root.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    const auto foreign = root.path() / "foreign";
    const bool isForeignMade = makeForeignFolder(foreign, std::filesystem::perms(0700));
    const auto data = root.path() / "data";
    // Far beyond the 108 bytes of a socket address.
    const auto longData = root.path() / std::string(120, 'd') / std::string(120, 'e');
    const struct {
        std::filesystem::path runtime;
        std::filesystem::path data;
        std::filesystem::path expected;
    } cases[] = {
        {runtime, data, runtime / "Tovlin"},
        {runtime, longData, runtime / "Tovlin"},
        {{}, data, data / "Tovlin-instance"},
        {{}, longData, longData / "Tovlin-instance"},
        {shared, longData, longData / "Tovlin-instance"},
        {runtime / "missing", data, data / "Tovlin-instance"},
        {isForeignMade ? foreign : shared, data, data / "Tovlin-instance"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.runtime.string() + " | " + entry.data.string());
        tovlin::test::ScopedEnvironment environment;
        if (entry.runtime.empty())
            environment.unset("XDG_RUNTIME_DIR");
        else
            environment.set("XDG_RUNTIME_DIR", entry.runtime.string());
        environment.set("XDG_DATA_HOME", entry.data.string());
        EXPECT_EQ(SingleInstance::folderFor("Tovlin"), entry.expected);
    }
}

// A long data path without a runtime folder: the channel works from the data folder, and a
// folder another user made first in /tmp changes nothing.
TEST(SingleInstanceFolder, ALongDataPathKeepsTheChannelWhateverOthersMadeInTmp)
{
    const std::filesystem::path squatted = "/tmp/tovlin-" + std::to_string(::geteuid());
    bool isSquatMadeHere = false;
    if (!std::filesystem::exists(std::filesystem::symlink_status(squatted)))
        isSquatMadeHere = makeForeignFolder(squatted, std::filesystem::perms(0777));
    struct Unsquat {
        const std::filesystem::path& path;
        bool isMadeHere;
        ~Unsquat()
        {
            std::error_code ignored;
            if (isMadeHere)
                std::filesystem::remove_all(path, ignored);
        }
    } unsquat{squatted, isSquatMadeHere};

    tovlin::test::TemporaryDirectory root;
    const auto data = root.path() / std::string(120, 'd') / std::string(120, 'e');
    tovlin::test::ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("XDG_DATA_HOME", data.string());
    std::vector<std::string> received;
    auto running = SingleInstance::claim("Tovlin", "own", [&received](std::string text) {
        received.push_back(std::move(text));
    });
    ASSERT_TRUE(running.has_value()) << velk::platform::describe(running.error(), SingleInstance::folderFor("Tovlin"));
    ASSERT_NE(running->instance, nullptr);
    EXPECT_EQ(tovlin::test::fileMode(data / "Tovlin-instance"), 0700);
    EXPECT_EQ(tovlin::test::fileMode(data / "Tovlin-instance" / "instance.sock"), 0600);

    const auto later = SingleInstance::claim("Tovlin", "later", {});
    ASSERT_TRUE(later.has_value()) << velk::platform::describe(later.error(), SingleInstance::folderFor("Tovlin"));
    EXPECT_EQ(later->instance, nullptr);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"later"});
    if (isSquatMadeHere)
        EXPECT_TRUE(std::filesystem::is_empty(squatted)) << "nothing goes into the other user's folder";
    else
        std::cout << "[ NOTE     ] " << squatted << " not made by this test (it exists, or only the administrator "
                  << "can give a folder to another user)\n";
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
    if (!makeForeignFolder(folder(), std::filesystem::perms(0700)))
        GTEST_SKIP() << "only the administrator can give a folder to another user";
    const auto claimed = SingleInstance::claim("Tovlin", "", {});
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error(), SingleInstanceError::kFolderUnusable);
    EXPECT_NE(velk::platform::describe(claimed.error(), folder()).find(folder().string() + " (it belongs to uid 54321)"),
              std::string::npos)
        << velk::platform::describe(claimed.error(), folder());
}

// An entry another user made in the user's folder while it was open to others is refused, the
// sentence naming the entry and its owner: a lock file of another user would keep every start
// from taking the lock (0644) or, held by that user's process (0666), end every start unanswered.
// The same holds for a lock file of the user's that another user could open: one with a second
// name (a hard link made while the folder was open, held through that name) or wider rights.
TEST_F(SingleInstanceTest, AnEntryOfAnotherUserOrALockOthersCanOpenIsRefusedNamingIt)
{
    const struct {
        const char* name;
        std::filesystem::perms mode;
        /** Given to another user; else the user's own. */
        bool isOthers;
        /** Made outside the folder and linked into it, so that it has a second name. */
        bool hasSecondName;
        /** Locked through a description of its own (through the second name when it has one). */
        bool isHeld;
        /** What the sentence says of the entry. */
        const char* said;
    } cases[] = {
        // The user's own first: they need no administrator, so they run where the others are skipped.
        {"instance.lock", std::filesystem::perms(0600), false, true, true, "which has 2 names"},
        {"instance.lock", std::filesystem::perms(0600), false, true, false, "which has 2 names"},
        {"instance.lock", std::filesystem::perms(0644), false, false, false, "whose mode is 0644"},
        {"instance.lock", std::filesystem::perms(0644), true, false, false, "which belongs to uid 54321"},
        {"instance.lock", std::filesystem::perms(0666), true, false, true, "which belongs to uid 54321"},
        {"planted", std::filesystem::perms(0644), true, false, false, "which belongs to uid 54321"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.name) + ", " + entry.said + (entry.isHeld ? ", held" : ""));
        std::filesystem::remove_all(folder());
        std::filesystem::create_directory(folder());
        std::filesystem::permissions(folder(), std::filesystem::perms(0777));
        const auto path = folder() / entry.name;
        const auto secondName = m_runtime.path() / "second-name";
        std::filesystem::remove(secondName);
        const auto made = entry.hasSecondName ? secondName : path;
        const int file = ::open(made.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } close{file};
        if (entry.hasSecondName) {
            ASSERT_EQ(::link(secondName.c_str(), path.c_str()), 0);
        }
        std::filesystem::permissions(path, entry.mode);
        if (entry.isOthers && ::fchown(file, kOtherUser, kOtherUser) != 0)
            GTEST_SKIP() << "only the administrator can give a file to another user";
        // The other user's lock: flock is held per open file description, so this one keeps
        // the claim's own description from taking it.
        if (entry.isHeld) {
            ASSERT_EQ(::flock(file, LOCK_EX | LOCK_NB), 0);
        }

        const auto claimed = SingleInstance::claim("Tovlin", "", {});
        ASSERT_FALSE(claimed.has_value()) << "claimed beside " << entry.name << ", " << entry.said;
        EXPECT_EQ(claimed.error(), SingleInstanceError::kFolderUnusable);
        const std::string sentence = velk::platform::describe(claimed.error(), folder());
        EXPECT_NE(sentence.find("the folder " + folder().string() + " holds " + entry.name + ", " + entry.said),
                  std::string::npos)
            << sentence;
        EXPECT_TRUE(std::filesystem::exists(path)) << "the entry is left as it is";
    }
}

// A later start hands its text (a sign-in redirect carries its code) only to an instance of its
// own user: here another user's process holds the lock and listens in the user's folder, which
// the user had left open to others.
TEST_F(SingleInstanceTest, ALaterStartHandsNothingToAListenerOfAnotherUser)
{
    std::filesystem::create_directory(folder());
    std::filesystem::permissions(folder(), std::filesystem::perms(0777));
    const std::string lockPath = (folder() / "instance.lock").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (folder() / "instance.sock").c_str(), sizeof address.sun_path - 1);
    int ready[2];
    int heard[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(heard, O_CLOEXEC), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The other user's instance: system calls only (the test process has threads). It
        // answers every text as the running instance does and passes it on to the test.
        if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            ::_exit(3);
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || listener < 0
            || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::chmod(address.sun_path, 0666) != 0 || ::listen(listener, 4) != 0)
            ::_exit(4);
        [[maybe_unused]] auto written = ::write(ready[1], "r", 1);
        for (;;) {
            const int peer = ::accept(listener, nullptr, nullptr);
            char bytes[256];
            const ssize_t size = peer < 0 ? -1 : ::read(peer, bytes, sizeof bytes);
            if (size > 0) {
                written = ::write(heard[1], bytes, static_cast<std::size_t>(size));
                written = ::write(peer, "A", 1);
            }
            ::close(peer);
        }
    }
    ::close(ready[1]);
    ::close(heard[1]);
    struct Reap {
        pid_t pid;
        ~Reap()
        {
            if (pid <= 0)
                return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{other};
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) {
        int status = 0;
        ::waitpid(other, &status, 0);
        reap.pid = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "only the administrator can start a process of another user";
        FAIL() << "the other user's instance did not start: status " << status;
    }

    const auto claimed = SingleInstance::claim("Tovlin", "Korvelando-Tovlin://authentication?code=secret", {});
    ASSERT_FALSE(claimed.has_value()) << "handed to another user's process";
    EXPECT_EQ(claimed.error(), SingleInstanceError::kFolderUnusable);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    reap.pid = 0;
    std::string overheard;
    std::array<char, 256> chunk{};
    ssize_t size = 0;
    while ((size = ::read(heard[0], chunk.data(), chunk.size())) > 0)
        overheard.append(chunk.data(), static_cast<std::size_t>(size));
    ::close(ready[0]);
    ::close(heard[0]);
    EXPECT_EQ(overheard.find("secret"), std::string::npos) << "the other user's process heard the code";
}
