// The user's folders a benchmark's program runs in, the sign-in stored there for it, and the
// answer of its layout probe.

#pragma once

#include "application/GenerateSettings.h"
#include "localbackend/LocalBackend.h"
#include "model/details/service/SettingsKeys.h"

#include "support/ChildProcess.h"

#include <juce_data_structures/juce_data_structures.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tovlin::bench {

/** Makes a folder from `pattern` (mkdtemp's, ending in XXXXXX) holding the user's folders (home,
    a private runtime folder, data, config, cache) and points the environment the program will
    get at them, at the X display, at the backend and at the layout probe's socket "probe.sock"
    in the folder. Returns the folder; empty when it could not be made. */
inline std::filesystem::path prepareProgramFolders(std::string pattern, const std::string& display,
                                                   const velk::localbackend::LocalBackend& backend)
{
    namespace fs = std::filesystem;
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    const fs::path work = pattern;
    for (const char* folder : {"home", "runtime", "data", "config", "cache"})
        fs::create_directories(work / folder);
    fs::permissions(work / "runtime", fs::perms::owner_all);
    const std::vector<std::pair<const char*, std::string>> variables{
        {"DISPLAY", display},
        {"HOME", (work / "home").string()},
        {"XDG_RUNTIME_DIR", (work / "runtime").string()},
        {"XDG_DATA_HOME", (work / "data").string()},
        {"XDG_CONFIG_HOME", (work / "config").string()},
        {"XDG_CACHE_HOME", (work / "cache").string()},
        {"TOVLIN_E2E_CONTENT_HOST", backend.baseUrl()},
        {"TOVLIN_E2E_CA_FILE", backend.caFile().string()},
        {"TOVLIN_E2E_PROBE", (work / "probe.sock").string()},
    };
    for (const auto& [name, value] : variables)
        ::setenv(name, value.c_str(), 1);
    return work;
}

/** Stores a sign-in of the backend's (a refresh token of its own) in the settings file of the
    folders `work` holds; whether it was written. */
inline bool storeSignIn(const std::filesystem::path& work, velk::localbackend::LocalBackend& backend)
{
    velk::application::Settings settings;
    settings.name = "Tovlin";
    juce::PropertiesFile file(velk::application::makePropertiesFileOptions(settings, work / "config"));
    const auto tokens = backend.identity().issueTokens();
    file.setValue(velk::model::details::service::kSettingRefreshToken, juce::String(tokens.refreshToken));
    file.setValue(velk::model::details::service::kSettingClientId, juce::String(tokens.clientId));
    return file.save();
}

/** What the layout probe listening at `socketPath` answers within `timeout` ("" when it does not
    answer). */
inline std::string askProbe(const std::filesystem::path& socketPath, std::chrono::seconds timeout)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string text;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[65536];
        while (tovlin::test::waitUntilReadable(fd, deadline)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0)
        ::close(fd);
    return text;
}

} // namespace tovlin::bench
