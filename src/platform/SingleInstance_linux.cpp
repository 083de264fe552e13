#include "platform/SingleInstance.h"

#include "debug/Log.h"
#include "debug/RepeatedLineLimiter.h"
#include "platform/UserFolders.h"

#include <juce_events/juce_events.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velk::platform {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kSocketMode = 0600;
constexpr mode_t kLockMode = 0600;
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
/** The one byte the running instance answers once it has taken a text. */
constexpr char kAcknowledgement = 'A';
/** The one byte an ending instance answers instead: the text is not taken, the lock is about to
    be free. */
constexpr char kEnding = 'E';
/** How long a later start waits for the running instance's next bytes, and how long the running
    instance gives a connected start for its whole text. */
constexpr std::chrono::milliseconds kTransferPatience{2000};
/** How many later starts the running instance serves at once. */
constexpr std::size_t kMaxPeers = 16;
constexpr std::size_t kLengthBytes = 4;
constexpr std::chrono::milliseconds kRetryPause{25};
/** The pause between looks at the lock while the instance holding it is ending. */
constexpr std::chrono::milliseconds kEndingRetryPause{100};

/** Owns one file descriptor. */
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool isOpen() const noexcept { return m_fd >= 0; }
    void reset() noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

/** Makes the folder (and its parents, which lie in the user's own place), opens it without
    following a link and checks it is the user's own; a wider mode is narrowed to 0700. What
    others made in it while it was wider is checked after. */
std::expected<Descriptor, SingleInstanceError> openPrivateFolder(const std::filesystem::path& folder)
{
    if (folder.empty())
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    std::error_code ignored;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!descriptor.isOpen() || ::fstat(descriptor.get(), &status) != 0 || status.st_uid != ::geteuid())
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    if ((status.st_mode & 07777) != kFolderMode && ::fchmod(descriptor.get(), kFolderMode) != 0)
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    return descriptor;
}

/** Whether the lock file's status is that of a lock only the user can open: a regular file of the
    user's with one name and mode 0600. */
bool isPrivateLock(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1
        && (status.st_mode & 07777) == kLockMode;
}

/** An entry of another user in the instance folder. */
struct ForeignEntry {
    std::string name;
    uid_t owner = 0;
};

/** The first entry of the open folder (links not followed) that belongs to another user, or
    nothing when every entry is the user's; kFolderUnusable when the folder cannot be listed to
    the end. */
std::expected<std::optional<ForeignEntry>, SingleInstanceError> findForeignEntry(const Descriptor& folder)
{
    // The listing's own descriptor: closedir closes it, the folder's stays open.
    const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* directory = listed < 0 ? nullptr : ::fdopendir(listed);
    if (directory == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    }
    ::rewinddir(directory);
    std::optional<ForeignEntry> foreign;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr)
            break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            break;
        }
        if (status.st_uid != ::geteuid()) {
            foreign = ForeignEntry{std::string(name), status.st_uid};
            errno = 0;
            break;
        }
    }
    const int failure = errno;
    ::closedir(directory);
    if (failure != 0)
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    return foreign;
}

/** Whether the lock file's status is that of a lock of the user's that only the user could ever
    open but whose mode is not 0600 (an earlier start made it under a umask that took the owner's
    write bit, say): a regular file of the user's with one name and no rights for anyone else. */
bool isNarrowedLock(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1
        && (status.st_mode & 077) == 0 && (status.st_mode & 07777) != kLockMode;
}

/** Opens the lock file in the open folder, making it when missing: a regular file of the user's,
    not a link, with one name and mode 0600. Another name (a hard link another user made while the
    folder was open to others) or wider rights would let another process hold the lock. One that
    only the user could ever open is set to 0600 through its handle; one the user cannot open
    either (no read or write right for the owner) is refused like a wider one, and so is anything
    at the name that is not a regular file (a FIFO, a link, a folder, a socket, a device). */
std::expected<Descriptor, SingleInstanceError> openLock(const Descriptor& folder)
{
    // No open may wait: one for reading only would wait for a writer of a FIFO at the name.
    constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Descriptor lock(::openat(folder.get(), kLockName, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kLockMode));
    // Made here: the umask may have taken bits off.
    if (lock.isOpen() && ::fchmod(lock.get(), kLockMode) != 0)
        return std::unexpected(SingleInstanceError::kSystemFailure);
    if (!lock.isOpen() && errno == EEXIST)
        lock = Descriptor(::openat(folder.get(), kLockName, O_RDWR | kOpenFlags));
    // flock needs no write right: a lock without one is opened for reading, to be taken back.
    if (!lock.isOpen() && errno == EACCES)
        lock = Descriptor(::openat(folder.get(), kLockName, O_RDONLY | kOpenFlags));
    if (!lock.isOpen()) {
        // A lock the user cannot open is theirs to mend, never a reason to run without the
        // channel; so is a link, a folder or a socket at the name, which the open refuses.
        const int failure = errno;
        struct stat status {};
        if (failure == EACCES
            || (::fstatat(folder.get(), kLockName, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode)))
            return std::unexpected(SingleInstanceError::kFolderUnusable);
        return std::unexpected(SingleInstanceError::kSystemFailure);
    }
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0)
        return std::unexpected(SingleInstanceError::kSystemFailure);
    if (isNarrowedLock(status)) {
        if (::fchmod(lock.get(), kLockMode) != 0 || ::fstat(lock.get(), &status) != 0)
            return std::unexpected(SingleInstanceError::kSystemFailure);
    }
    if (!isPrivateLock(status))
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    return lock;
}

/** The socket's address through the open folder, "/proc/self/fd/<n>/instance.sock": short
    whatever the folder's own path, and naming the very folder that was checked. */
sockaddr_un socketAddress(const Descriptor& folder)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + kSocketName;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void setTransferTimeouts(int fd)
{
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(kTransferPatience).count();
    const timeval limit{static_cast<time_t>(microseconds / 1000000), static_cast<suseconds_t>(microseconds % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t received = ::recv(fd, data, size, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        data += received;
        size -= static_cast<std::size_t>(received);
    }
    return true;
}

/** The length goes first as four bytes, least significant first. */
std::array<char, kLengthBytes> encodeLength(std::uint32_t length)
{
    return {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
        static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff)};
}

std::uint32_t decodeLength(const std::array<char, kLengthBytes>& bytes)
{
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return length;
}

/** Connects to a running instance's socket; an empty descriptor when nobody listens there. */
Descriptor connectTo(const sockaddr_un& address)
{
    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.isOpen()
        || ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return connection;
}

/** Whether the process listening at the other end of the connection runs as this user. */
bool isListenerOwn(const Descriptor& connection)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        && isPeerAllowed({credentials.pid, credentials.uid}, ::geteuid());
}

/** What the running instance answered a text. */
enum class HandOverAnswer {
    kTaken,
    /** The instance is ending: the text was not taken. */
    kEnding,
    /** No answer, or one that cannot be read. */
    kNone,
};

/** Sends the text over the connection and waits for the answer. */
HandOverAnswer handOver(const Descriptor& connection, std::string_view text)
{
    setTransferTimeouts(connection.get());
    const auto length = encodeLength(static_cast<std::uint32_t>(text.size()));
    char answer = 0;
    if (!sendAll(connection.get(), length.data(), length.size()) || !sendAll(connection.get(), text.data(), text.size())
        || !receiveAll(connection.get(), &answer, 1))
        return HandOverAnswer::kNone;
    if (answer == kAcknowledgement)
        return HandOverAnswer::kTaken;
    return answer == kEnding ? HandOverAnswer::kEnding : HandOverAnswer::kNone;
}

/** Whether the path is a real folder of the user's in which nobody else can make entries (not a
    link, owned by the user, not writable by group or others). */
bool isClosedToOthers(const std::filesystem::path& folder)
{
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/** runtime/<name> when the runtime folder is closed to others (one inherited from another user
    or shared does not count); else data/<name>"-instance", a place only the user can make it
    in, whatever the length of its path; empty when the system names neither. */
std::filesystem::path chooseFolder(std::string_view applicationName)
{
    if (const auto runtime = userFolder(UserFolder::kRuntime); !runtime.empty() && isClosedToOthers(runtime))
        return runtime / applicationName;
    if (const auto data = userFolder(UserFolder::kData); !data.empty())
        return data / (std::string(applicationName) + "-instance");
    return {};
}

/** "<user> (uid <n>)", or "uid <n>" for a user the system does not name. */
std::string userName(uid_t user)
{
    const std::string number = "uid " + std::to_string(user);
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

/** " (it belongs to <user>)" when the entry at the path is another user's; else empty. */
std::string foreignOwner(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid == ::geteuid())
        return {};
    return " (it belongs to " + userName(status.st_uid) + ")";
}

/** What stands at a name, for an entry that is not a regular file. */
std::string_view kindOfEntry(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a file";
}

/** The sentence for a folder of the user's that holds what keeps the channel from it: an entry of
    another user, naming it and its owner; a lock file that is not a regular file, naming what it
    is; a lock file others could open, naming its second name or its mode; or one the user cannot
    open, with its mode. Empty for any other folder. */
std::string refusedEntryIn(const std::filesystem::path& folder)
{
    const Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!opened.isOpen() || ::fstat(opened.get(), &status) != 0 || status.st_uid != ::geteuid())
        return {};
    const std::string holds = "the folder " + folder.string() + " holds ";
    const std::string_view notPrivate
        = " is not private to this user (it must be a folder of the user's, mode 0700, not a link, holding nothing "
          "of another user, its lock file of one name, mode 0600)";
    const std::string_view lockRule = "the lock file must be a regular file of the user's, of one name, mode 0600";
    if (const auto foreign = findForeignEntry(opened); foreign && *foreign)
        return fmt::format("{}{}, which belongs to {}, and{}", holds, (*foreign)->name, userName((*foreign)->owner),
                           notPrivate);
    struct stat lock {};
    if (::fstatat(opened.get(), kLockName, &lock, AT_SYMLINK_NOFOLLOW) != 0 || lock.st_uid != ::geteuid())
        return {};
    if (!S_ISREG(lock.st_mode))
        return fmt::format("{}{}, which is {}, not a regular file ({})", holds, kLockName, kindOfEntry(lock.st_mode),
                           lockRule);
    if (isPrivateLock(lock))
        return {};
    if (lock.st_nlink != 1)
        return fmt::format("{}{}, which has {} names, and{}", holds, kLockName, lock.st_nlink, notPrivate);
    // Closed to others and still refused: its owner may not read it, so no start can open it.
    if ((lock.st_mode & 077) == 0 && (lock.st_mode & S_IRUSR) == 0)
        return fmt::format("{}{}, which this user cannot open (its mode is {:04o}; {})", holds, kLockName,
                           lock.st_mode & 07777, lockRule);
    return fmt::format("{}{}, whose mode is {:04o}, and{}", holds, kLockName, lock.st_mode & 07777, notPrivate);
}

/** A connected later start whose text is still arriving. */
struct Peer {
    Descriptor connection;
    /** When the whole text must have arrived. */
    std::chrono::steady_clock::time_point deadline;
    /** The length's bytes, then the text's, as received so far. */
    std::string bytes;

    /** How many bytes the message holds once its length is known; the length's bytes till then. */
    [[nodiscard]] std::size_t wanted() const
    {
        if (bytes.size() < kLengthBytes)
            return kLengthBytes;
        std::array<char, kLengthBytes> lengthBytes{};
        std::copy_n(bytes.begin(), kLengthBytes, lengthBytes.begin());
        return kLengthBytes + decodeLength(lengthBytes);
    }
};

/** The listener's warnings: later starts can repeat each of them at will, so each kind gives at
    most one line per interval with a count. Listener thread (destroyed after it has ended). */
struct ListenerWarnings {
    quarn::debug::RepeatedLineLimiter otherUser{quarn::debug::kWarn};
    quarn::debug::RepeatedLineLimiter dropped{quarn::debug::kWarn};
    quarn::debug::RepeatedLineLimiter tooLong{quarn::debug::kWarn};

    [[nodiscard]] std::array<quarn::debug::RepeatedLineLimiter*, 3> all() { return {&otherUser, &dropped, &tooLong}; }
};

/** The handler as the message thread sees it; the instance's destructor (on the message thread
    too) empties it, so a text still queued then is dropped. */
struct Delivery {
    SingleInstance::TextHandler handler;
};

} // namespace

bool isPeerAllowed(const PeerCredentials& peer, std::uint32_t ownUserId) noexcept
{
    return peer.userId == ownUserId;
}

std::string describe(SingleInstanceError error, const std::filesystem::path& folder)
{
    switch (error) {
    case SingleInstanceError::kFolderUnusable:
        if (folder.empty())
            return "no folder for the single-instance channel is known (the system names neither a runtime nor a "
                   "home folder)";
        if (std::string refused = refusedEntryIn(folder); !refused.empty())
            return refused;
        return "the folder " + folder.string() + foreignOwner(folder)
            + " cannot be made or is not private to this user (it must be a folder of the user's, mode 0700, "
              "not a link)";
    case SingleInstanceError::kSystemFailure:
        return "the lock or the socket in " + folder.string() + " cannot be made";
    case SingleInstanceError::kRunningInstanceUnreachable:
        return "another instance is running but did not answer";
    case SingleInstanceError::kMessageTooLong:
        return "the command line is too long to hand to the running instance";
    case SingleInstanceError::kRunningInstanceEnding:
        return "another instance is still ending (writing its files) after "
            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kInstanceEndingPatience).count())
            + " s; start the program again once it has ended";
    }
    return "unknown single-instance error";
}

struct SingleInstance::PImpl {
    Descriptor folder;
    Descriptor lock;
    Descriptor listener;
    Descriptor stop;
    std::shared_ptr<Delivery> delivery;
    ListenerWarnings warnings;
    /** Set by announceEnding; read by the listener thread. */
    std::atomic<bool> ending = false;
    std::thread thread;

    ~PImpl()
    {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop.get(), &one, sizeof one);
            thread.join();
        }
        if (delivery)
            delivery->handler = nullptr;
        if (listener.isOpen())
            ::unlinkat(folder.get(), kSocketName, 0);
        // Closing the lock's descriptor releases the lock; the lock file stays (removing it
        // could let two starts lock two different files).
    }

    /** Takes a new connection: only a peer of the same user gets a place, and when every place is
        taken the peer that has waited longest loses its own. */
    void admit(std::vector<Peer>& peers)
    {
        Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.isOpen())
            return;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
            || !isPeerAllowed({credentials.pid, credentials.uid}, ::geteuid())) {
            warnings.otherUser.add("Single instance: refused a connection from another user");
            return;
        }
        if (peers.size() >= kMaxPeers) {
            warnings.dropped.add("Single instance: dropped a connection that did not finish its text in time");
            peers.erase(peers.begin());
        }
        peers.push_back(Peer{std::move(connection), std::chrono::steady_clock::now() + kTransferPatience, {}});
    }

    /** Reads what the peer has sent so far; true when the peer is done with (its text taken, or
        refused, or its connection ended). */
    bool readFrom(Peer& peer)
    {
        std::array<char, 4096> chunk{};
        for (;;) {
            const std::size_t wanted = peer.wanted();
            const ssize_t received
                = ::recv(peer.connection.get(), chunk.data(), std::min(chunk.size(), wanted - peer.bytes.size()), 0);
            if (received < 0 && errno == EINTR)
                continue;
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            if (received <= 0)
                return true;
            peer.bytes.append(chunk.data(), static_cast<std::size_t>(received));
            if (peer.bytes.size() == kLengthBytes && peer.wanted() - kLengthBytes > kMaxInstanceMessageBytes) {
                warnings.tooLong.add(
                    fmt::format("Single instance: refused a text of {} bytes", peer.wanted() - kLengthBytes));
                return true;
            }
            if (peer.bytes.size() == peer.wanted() && peer.bytes.size() >= kLengthBytes) {
                deliver(peer);
                return true;
            }
        }
    }

    /** Posts the peer's whole text to the message thread and acknowledges it; an ending
        instance (or one whose message loop takes nothing more, having been asked to quit) answers
        that it is ending instead. */
    void deliver(Peer& peer) const
    {
        bool posted = false;
        if (!ending) {
            std::string text = peer.bytes.substr(kLengthBytes);
            posted = juce::MessageManager::callAsync([delivery = delivery, text = std::move(text)]() mutable {
                if (delivery->handler)
                    delivery->handler(std::move(text));
            });
        }
        // One byte into the fresh connection's empty buffer: it never waits.
        ::send(peer.connection.get(), posted ? &kAcknowledgement : &kEnding, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    /** Serves every peer at once without blocking on any: each has `kTransferPatience` from its
        connection for its whole text, so one that trickles or stalls holds nobody else. Warnings
        held back are reported when due, flood or not. */
    void listen()
    {
        std::vector<Peer> peers;
        std::vector<pollfd> watched;
        for (;;) {
            for (auto* limiter : warnings.all())
                limiter->flush();
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(peers, [now](const Peer& peer) { return peer.deadline <= now; });
            watched.assign({pollfd{listener.get(), POLLIN, 0}, pollfd{stop.get(), POLLIN, 0}});
            auto firstDeadline = std::chrono::steady_clock::time_point::max();
            for (const Peer& peer : peers) {
                watched.push_back(pollfd{peer.connection.get(), POLLIN, 0});
                firstDeadline = std::min(firstDeadline, peer.deadline);
            }
            for (const auto* limiter : warnings.all())
                firstDeadline = std::min(firstDeadline, limiter->nextReport().value_or(firstDeadline));
            const int timeout = firstDeadline == std::chrono::steady_clock::time_point::max()
                ? -1
                : static_cast<int>(
                      std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(firstDeadline - now).count()));
            if (::poll(watched.data(), watched.size(), timeout) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            // Peers first: admitting may drop the oldest, which would shift their places.
            std::vector<bool> done(peers.size(), false);
            for (std::size_t i = 0; i < peers.size(); ++i)
                done[i] = watched[i + 2].revents != 0 && readFrom(peers[i]);
            std::size_t index = 0;
            std::erase_if(peers, [&](const Peer&) { return done[index++]; });
            if ((watched[0].revents & POLLIN) != 0)
                admit(peers);
        }
    }
};

SingleInstance::SingleInstance(std::unique_ptr<PImpl> pimpl) : m_pimpl(std::move(pimpl)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::announceEnding() noexcept
{
    m_pimpl->ending = true;
}

std::filesystem::path SingleInstance::folderFor(std::string_view applicationName)
{
    return chooseFolder(applicationName);
}

std::expected<SingleInstance::Claim, SingleInstanceError> SingleInstance::claim(
    std::string_view applicationName, std::string_view text, TextHandler handler)
{
    auto folder = openPrivateFolder(chooseFolder(applicationName));
    if (!folder)
        return std::unexpected(folder.error());
    // What another user made in the folder while it was open to others stays theirs: the
    // folder is refused, never used beside it (their lock file would hold every start).
    const auto foreign = findForeignEntry(*folder);
    if (!foreign)
        return std::unexpected(foreign.error());
    if (*foreign)
        return std::unexpected(SingleInstanceError::kFolderUnusable);
    const sockaddr_un address = socketAddress(*folder);
    auto opened = openLock(*folder);
    if (!opened)
        return std::unexpected(opened.error());
    Descriptor lock = std::move(*opened);

    auto deadline = std::chrono::steady_clock::now() + kInstanceConnectPatience;
    bool holderEnding = false;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
            break;
        if (text.size() > kMaxInstanceMessageBytes)
            return std::unexpected(SingleInstanceError::kMessageTooLong);
        // The lock's holder may still be starting, or just ended, or be ending: try again until
        // the patience runs out, taking the lock ourselves if it is freed meanwhile.
        if (const Descriptor connection = connectTo(address); connection.isOpen()) {
            // Only an instance of this user may hear the text (a redirect carries its code): a
            // listener of another user means the folder was open to others.
            if (!isListenerOwn(connection))
                return std::unexpected(SingleInstanceError::kFolderUnusable);
            const auto answer = handOver(connection, text);
            if (answer == HandOverAnswer::kTaken)
                return Claim{};
            // The holder still writes what it must before it lets the lock go: running beside it
            // would read those files half-written; this start waits and then runs alone.
            if (answer == HandOverAnswer::kEnding && !holderEnding) {
                holderEnding = true;
                deadline = std::chrono::steady_clock::now() + kInstanceEndingPatience;
                quarn::debug::logInfo("Single instance: this start waits for the instance that is ending");
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(holderEnding ? SingleInstanceError::kRunningInstanceEnding
                                                : SingleInstanceError::kRunningInstanceUnreachable);
        std::this_thread::sleep_for(holderEnding ? kEndingRetryPause : kRetryPause);
    }

    auto pimpl = std::make_unique<PImpl>();
    pimpl->folder = std::move(*folder);
    pimpl->lock = std::move(lock);
    // A socket still there was left by an instance that was killed: the lock is ours now.
    if (::unlinkat(pimpl->folder.get(), kSocketName, 0) != 0 && errno != ENOENT)
        return std::unexpected(SingleInstanceError::kSystemFailure);
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.isOpen() || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(SingleInstanceError::kSystemFailure);
    pimpl->listener = std::move(listener);
    if (::fchmodat(pimpl->folder.get(), kSocketName, kSocketMode, 0) != 0 || ::listen(pimpl->listener.get(), 16) != 0)
        return std::unexpected(SingleInstanceError::kSystemFailure);
    pimpl->stop = Descriptor(::eventfd(0, EFD_CLOEXEC));
    if (!pimpl->stop.isOpen())
        return std::unexpected(SingleInstanceError::kSystemFailure);
    pimpl->delivery = std::make_shared<Delivery>(Delivery{std::move(handler)});
    pimpl->thread = std::thread([raw = pimpl.get()] { raw->listen(); });
    return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(pimpl)))};
}

} // namespace velk::platform
