/*
 * Each folder is worked out anew on every call, from the environment and the user database, with
 * nothing cached. A request goes through userFolder to a helper that prefers an absolute variable
 * and, except for the runtime folder, then falls back on the home folder. Documents also needs the
 * configuration folder, because its setting is read from a file there. An empty path passed up
 * from a helper means that the folder is unknown.
 */
#include "platform/UserFolders.h"

#include "platform/linux/UserDirsFile.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velk::platform {

namespace {

namespace fs = std::filesystem;

/** The variable's value when it is an absolute path; the XDG rules ignore relative values. */
fs::path absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return fs::path(value);
}

fs::path passwdHome()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no size; the buffer then starts at 16384 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // ERANGE means the entry did not fit. Doubling from 16384 reaches the 1 MiB limit after six
    // steps, and that size is still tried once.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE
           && buffer.size() < 1024 * 1024)
        buffer.resize(buffer.size() * 2);
    // A user without an entry leaves the result null even though the call itself reports success.
    if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/')
        return {};
    return fs::path(result->pw_dir);
}

fs::path homeFolder()
{
    if (auto home = absoluteVariable("HOME"); !home.empty())
        return home;
    return passwdHome();
}

/** The variable, else the home folder's child; empty when neither is known. */
fs::path baseFolder(const char* variable, const char* homeChild)
{
    if (auto folder = absoluteVariable(variable); !folder.empty())
        return folder;
    const auto home = homeFolder();
    // Without the check, an empty home joined with ".config" would give the relative path
    // ".config", breaking the promise of an absolute one.
    return home.empty() ? fs::path{} : home / homeChild;
}

fs::path documentsFolder()
{
    const auto home = homeFolder();
    const auto config = baseFolder("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (auto folder = linux_details::findUserDir(text, "XDG_DOCUMENTS_DIR", home))
            return *folder;
    }
    return home.empty() ? fs::path{} : home / "Documents";
}

} // namespace

fs::path userFolder(UserFolder folder) noexcept
{
    try {
        switch (folder) {
        case UserFolder::kHome:
            return homeFolder();
        case UserFolder::kData:
            return baseFolder("XDG_DATA_HOME", ".local/share");
        case UserFolder::kConfig:
            return baseFolder("XDG_CONFIG_HOME", ".config");
        case UserFolder::kRuntime:
            return absoluteVariable("XDG_RUNTIME_DIR");
        case UserFolder::kDocuments:
            return documentsFolder();
        }
    } catch (const std::exception&) {
        // Out of memory while building a path: the folder is unknown.
    }
    return {};
}

} // namespace velk::platform
