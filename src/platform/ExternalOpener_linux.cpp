#include "platform/ExternalOpener.h"

#include "concurrency/TaskQueueThread.h"
#include "debug/Log.h"
#include "util/text/StringHelpers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace velk::platform {

namespace {

constexpr const char* kOpener = "xdg-open";
/** How often the reaper looks whether an opener it waits for has ended. */
constexpr auto kReapPause = std::chrono::milliseconds(500);

/** The one thread that reaps the openers this process started: each opener is a repeating job
    that looks without blocking, so an opener that lives on (a browser started in its place) holds
    up no other. Made at the first start; at the process's end openers still running are left to
    the system. */
concurrency::TaskQueueThread& openerReaper()
{
    static concurrency::TaskQueueThread reaper;
    return reaper;
}

/** Whether the child has not ended yet; reaps it when it has. */
bool isStillRunning(pid_t child)
{
    int status = 0;
    pid_t result = 0;
    while ((result = ::waitpid(child, &status, WNOHANG)) == -1 && errno == EINTR) {
    }
    return result == 0;
}

bool startOpener(const std::string& argument)
{
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return false;
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The program ignores SIGPIPE (platform/BrokenPipe.h); an ignored signal stays ignored across
    // exec, and the opener and what it starts expect the default.
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::string program = kOpener;
    std::string argumentCopy = argument;
    char* argv[] = {program.data(), argumentCopy.data(), nullptr};
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, kOpener, &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        if (error == ENOENT)
            quarn::debug::logWarn("Nothing was opened: {} is not installed", kOpener);
        else
            quarn::debug::logWarn("Nothing was opened: {} could not be started ({})", kOpener, std::strerror(error));
        return false;
    }
    try {
        openerReaper().postRepeating(kReapPause, [child] { return isStillRunning(child); });
    } catch (const std::system_error&) {
        // No thread for the wait: the finished child stays a zombie until the process ends.
        quarn::debug::logWarn("{} was started but cannot be waited for", kOpener);
    }
    return true;
}

bool hasHttpsScheme(std::string_view url) noexcept
{
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() && util::text::startsWithIgnoringCase(url, scheme);
}

} // namespace

bool openUrl(std::string_view url) noexcept
{
    if (!hasHttpsScheme(url) || url.find('\0') != std::string_view::npos) {
        quarn::debug::logWarn("An address was not opened: only https addresses are opened");
        return false;
    }
    try {
        return startOpener(std::string(url));
    } catch (const std::exception&) {
        return false;
    }
}

bool openPath(const std::filesystem::path& path) noexcept
{
    if (!path.is_absolute() || path.native().find('\0') != std::string::npos) {
        quarn::debug::logWarn("A path was not opened: it is not absolute");
        return false;
    }
    try {
        return startOpener(path.native());
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace velk::platform
