#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velk::platform {

/** The largest text one start hands to the running instance, in bytes. */
inline constexpr std::size_t kMaxInstanceMessageBytes = 64 * 1024;

/** How long a second start keeps trying to reach the running instance while that one starts. */
inline constexpr std::chrono::milliseconds kInstanceConnectPatience{2000};

/** How long a later start waits for a running instance that is ending (still writing its files)
    to end, before it gives up. */
inline constexpr std::chrono::milliseconds kInstanceEndingPatience{60000};

/** Who is at the other end of a local connection, as the system reports it. */
struct PeerCredentials {
    std::int64_t processId = 0;
    std::uint32_t userId = 0;
};

/** Whether the running instance serves a peer: only one running as the same user. Pure. */
[[nodiscard]] bool isPeerAllowed(const PeerCredentials& peer, std::uint32_t ownUserId) noexcept;

/** Why the single-instance channel could not be set up or used. */
enum class SingleInstanceError {
    /** The folder for the lock and the socket is unknown, cannot be made, or is not private to
        the user (a link, another owner, other permissions, an entry of another user in it such
        as their lock file, a lock file with a second name or wider than 0600, one the user
        cannot open, anything but a regular file at the lock file's name, another user's instance
        listening in it). */
    kFolderUnusable,
    /** The lock file or the socket could not be made (no space, no /proc, ...). */
    kSystemFailure,
    /** Another instance holds the lock but did not take the text within the patience time. */
    kRunningInstanceUnreachable,
    /** The text is longer than `kMaxInstanceMessageBytes`. */
    kMessageTooLong,
    /** The instance holding the lock is ending and did not end within `kInstanceEndingPatience`. */
    kRunningInstanceEnding,
};

/** A sentence for people: what failed, naming the folder where it helps, and for a refused
    folder another user who owns it or the first entry in it (with that entry's name), the lock
    file's second name or mode, that the user cannot open the lock file, or what stands at its
    name when that is not a regular file (a FIFO, a link, a folder, ...). */
[[nodiscard]] std::string describe(SingleInstanceError error, const std::filesystem::path& folder);

/** The one running instance of the program for the current user: holds a per-user lock and
    listens for the texts (command-line parameters) that later starts hand over.

    Linux: an flock'd "instance.lock" and a Unix socket "instance.sock" in the folder
    runtime/<application name> (0700, the socket 0600) when the runtime folder is the user's and
    closed to others; else data/<application name>"-instance", a place only the user can make it
    in, whatever the length of its path (the socket is reached as "/proc/self/fd/<n>/instance.sock"
    through the open folder, never through a shared folder such as /tmp). A folder that holds an
    entry of another user (made while it was open to others) is refused, never cleaned, and the
    lock file must be a regular file of the user's with one name and mode 0600 (no other process
    can hold it through another name or a description of its own); one that only the user could
    ever open (no rights for group or others, as an earlier start made it under a umask such as
    0277) is set to 0600 through its handle, one the user cannot open is refused, and so is
    anything else at its name (a FIFO, a link, a folder, a socket), which no open waits on. Only peers of
    the same user are served, several at once, each with two seconds for its whole text; a text
    is at most `kMaxInstanceMessageBytes` and is handed only to an instance of the same user. What
    the texts say is never logged: a sign-in redirect carries its code. A connection refused or
    dropped is a warning, each kind at most one line per interval with the count of those left
    out, however many connections come.

    An instance that is ending (`announceEnding`) takes no more texts: it answers each later
    start that it is ending, and that start waits until the lock is free and becomes the running
    instance itself (its own text then unread, as for any first start). */
class SingleInstance {
public:
    /** Receives each handed-over text once, on the message thread (juce's message manager must
        exist while the instance listens). */
    using TextHandler = std::function<void(std::string text)>;

    /** What `claim` did. */
    struct Claim {
        /** The running instance when this start took the lock; null when the text went to the
            instance that was running already (this start should end with status 0). */
        std::unique_ptr<SingleInstance> instance;
    };

    /** Becomes the running instance (taking the lock, replacing a socket left by an instance
        that was killed, and listening) or, when another one holds the lock, hands `text` to it
        and waits for its acknowledgement, retrying for `kInstanceConnectPatience` while it
        starts. When that instance answers that it is ending, waits up to
        `kInstanceEndingPatience` for its end and takes its place (saying so once in the log, at
        level info). The own text of a new running instance is not handed to `handler`. Message
        thread or any thread before the loop runs; blocks at most about the patience times. */
    [[nodiscard]] static std::expected<Claim, SingleInstanceError> claim(
        std::string_view applicationName, std::string_view text, TextHandler handler);

    /** The folder claim uses for the application: runtime/<name>, or data/<name>-instance when
        the runtime folder is missing or open to others; empty when the system names neither.
        Any thread. */
    [[nodiscard]] static std::filesystem::path folderFor(std::string_view applicationName);

    /** From now on later starts are told that this instance is ending: their texts are not taken
        and they wait for the lock. For the program's end, from the moment it is asked to quit
        until the lock goes with the instance. Any thread. */
    void announceEnding() noexcept;

    /** Stops listening, removes the socket and releases the lock; a handed-over text still
        queued for the message thread is dropped. Message thread. */
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    struct PImpl;
    explicit SingleInstance(std::unique_ptr<PImpl> pimpl);
    std::unique_ptr<PImpl> m_pimpl;
};

} // namespace velk::platform
